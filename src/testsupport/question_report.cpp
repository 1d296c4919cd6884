#include "testsupport/question_report.h"

namespace portal {

std::string questionPrompt(std::size_t number) {
  std::string prompt = "Question ";
  return prompt.append(std::to_string(number)).append(": ");
}

std::string answerReport(std::size_t number, const Answer& answer) {
  static const char* const ends[] = {"line", "end of input", "interrupted", "too long"};
  static const char digits[] = "0123456789abcdef";
  std::string report = "[answer ";
  report.append(std::to_string(number)).append(": ").append(ends[static_cast<int>(answer.end)]).append(" ");
  for (const unsigned char byte : answer.text) {
    report += digits[byte >> 4];
    report += digits[byte & 0xF];
  }
  return report.append("]");
}

}  // namespace portal
