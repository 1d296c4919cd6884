#include <regex>
#include <sstream>

#include "testsupport/run_program.h"

namespace portal {

std::vector<std::string> lineMessages(const std::string& err) {
  static const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*))");
  std::vector<std::string> messages;
  std::istringstream text(err);
  for (std::string entry; std::getline(text, entry);) {
    std::smatch m;
    messages.push_back(std::regex_match(entry, m, line) ? m[1].str() : "<no time stamp: " + entry + ">");
  }
  return messages;
}

}  // namespace portal
