#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace portal {

// One key of the US keyboard that typing imitates.
struct KeyDefinition {
  std::string code;            // the physical key ("KeyA", "Digit1", "Enter")
  std::string key;             // what it means with this row's Shift state ("a", "!", "Enter")
  std::string text;            // what it types; empty for a key that types nothing
  std::string unmodifiedText;  // what the same key types without Shift
  std::int64_t nativeVirtualKeyCode = 0;
  std::int64_t windowsVirtualKeyCode = 0;
  bool shifted = false;    // its events carry the Shift modifier
  bool printable = false;  // a char event goes between keyDown and keyUp
};

// The keyboard table by code point: the printable ASCII characters, six
// control and extra keys, and named keys without text at code points from
// U+0102 to U+1001. A line feed has no row. Built during start-up and
// read-only afterwards, so any thread may read it without a lock.
const std::unordered_map<std::int32_t, KeyDefinition>& keyTable();

}  // namespace portal
