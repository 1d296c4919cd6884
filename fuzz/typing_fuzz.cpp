// Typing's walk over arbitrary bytes: the code points a value types as, and
// the key events for each. Besides crashes it catches more than one code
// point per byte, a walk that loses valid text, anything but two or three
// key events per code point or in the wrong order, and event texts that are
// not UTF-8 or whose parameters do not make valid JSON.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "browser/json.h"
#include "browser/key_events.h"
#include "core/format.h"
#include "core/utf8.h"
#include "fuzz_checks.h"

namespace portal {
namespace {

void checkEvents(std::string_view input, char32_t codePoint) {
  const std::vector<KeyEvent> events = keyEventsFor(codePoint);
  const std::string which = " for U+" + std::to_string(static_cast<std::uint32_t>(codePoint));
  if (events.size() != 2 && events.size() != 3) fail(input, std::to_string(events.size()) + " key events" + which);
  if (events.front().type != "keyDown" || events.back().type != "keyUp" ||
      (events.size() == 3 && events[1].type != "char")) {
    fail(input, "key events out of order" + which);
  }
  for (const KeyEvent& event : events) {
    for (const std::string* text : {&event.text, &event.unmodifiedText, &event.key, &event.code}) {
      if (!isValidUtf8(*text)) fail(input, "key event text is not UTF-8" + which);
    }
    if ((event.type == "char") == event.text.empty()) fail(input, "text on the wrong key event" + which);
    const std::string params = toJson(keyEventParams(event));
    boost::system::error_code ec;
    boost::json::parse(params, ec);
    if (ec) fail(input, "key event parameters are not JSON: " + params);
  }
}

void checkInput(std::string_view input) {
  const std::vector<char32_t> codePoints = codePointsOf(input);
  if (codePoints.size() > input.size()) fail(input, "more code points than bytes");
  std::string retyped;
  for (char32_t codePoint : codePoints) {
    appendUtf8(retyped, codePoint);
    checkEvents(input, codePoint);
  }
  if (isValidUtf8(input) && retyped != input) fail(input, "valid UTF-8 walks to other text: " + quote(retyped));

  // keyEventsFor takes any 32-bit value, not only those a walk yields.
  if (input.size() >= 4) {
    std::uint32_t raw;
    std::memcpy(&raw, input.data(), 4);
    checkEvents(input, static_cast<char32_t>(raw));
  }
}

}  // namespace
}  // namespace portal

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  portal::checkInput(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
