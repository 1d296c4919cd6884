// The one translation unit that compiles Boost.JSON's implementation.
#include <boost/json/src.hpp>

#include "browser/json.h"

#include <charconv>
#include <cmath>

namespace portal {

void writeJson(const boost::json::value& value, std::string& out) {
  switch (value.kind()) {
    case boost::json::kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& member : value.get_object()) {
        if (!first) out.push_back(',');
        first = false;
        out += boost::json::serialize(boost::json::string_view(member.key()));
        out.push_back(':');
        writeJson(member.value(), out);
      }
      out.push_back('}');
      return;
    }
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        writeJson(item, out);
      }
      out.push_back(']');
      return;
    }
    case boost::json::kind::double_: {
      // JSON has no infinity (a number such as 1e400 in a browser's reply
      // reads as one); like JavaScript's JSON.stringify, write null.
      if (!std::isfinite(value.get_double())) {
        out += "null";
        return;
      }
      char buf[32];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value.get_double());
      out.append(buf, end);
      return;
    }
    default: out += boost::json::serialize(value); return;
  }
}

std::string toJson(const boost::json::value& value) {
  std::string out;
  writeJson(value, out);
  return out;
}

}  // namespace portal
