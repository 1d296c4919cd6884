/*
 * Plain decisions on names, lock targets and change times, with no state shared between them. The
 * name check and the lock parser both rest on one digits-only test. The age check takes the
 * current time from its caller.
 */
#include "platform/leftover_rules.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace portal {

namespace {

bool allDigits(std::string_view text) {
  // all_of is true for an empty range, so empty text has to be refused first.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool isLeftoverName(std::string_view name, std::string_view prefix) {
  // The prefix test must come first: substr throws when the name is shorter than the prefix.
  return name.starts_with(prefix) && allDigits(name.substr(prefix.size()));
}

std::optional<LockOwner> parseLockOwner(std::string_view target) {
  const auto dash = target.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view digits = target.substr(dash + 1);
  if (!allDigits(digits)) return std::nullopt;
  std::int32_t pid = 0;
  // The text is all digits by now, so an error means overflow: 2147483648 is one past the 32-bit
  // limit and gives nothing.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // Zero and negative ids would address process groups, never one process.
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return LockOwner{std::string(target.substr(0, dash)), pid};
}

bool untouchedFor(std::chrono::system_clock::time_point changed, std::chrono::system_clock::time_point now,
                  std::chrono::system_clock::duration quiet) {
  return changed <= now && now - changed >= quiet;
}

}  // namespace portal
