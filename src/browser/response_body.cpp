#include "browser/response_body.h"

#include <boost/json.hpp>

#include "browser/json.h"
#include "browser/session.h"

namespace portal {

namespace json = boost::json;

namespace {

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Result<std::string> responseBody(const Context& run, const std::string& requestId) {
  json::value reply;
  if (Error err = sendCommand(run, "Network.getResponseBody", json::object{{"requestId", requestId}}, &reply)) {
    return err;
  }
  std::string body;
  bool base64 = false;
  if (Error unreadable = readJson(reply, "Network.getResponseBody", [&](JsonReader& r) {
        r.text("body", body);
        if (const json::value* flag = r.find("base64Encoded")) r.read("base64Encoded", *flag, base64);
      })) {
    return unreadable;
  }
  if (base64) return decodeBase64(body);
  return body;
}

Result<std::string> decodeBase64(std::string_view text) {
  std::string bytes;
  unsigned bits = 0;
  int pending = 0;
  std::size_t padding = 0;
  for (char c : text) {
    if (c == '=') {
      ++padding;
      continue;
    }
    const int value = base64Value(c);
    if (value < 0 || padding > 0) return Error::make("malformed base64 body");
    bits = (bits << 6) | static_cast<unsigned>(value);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      bytes.push_back(static_cast<char>((bits >> pending) & 0xFF));
    }
  }
  if (padding > 2 || (text.size() % 4) != 0) return Error::make("malformed base64 body");
  return bytes;
}

}  // namespace portal
