#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace portal {

// The notification area's text fields hold a fixed number of UTF-16 units
// with their terminating zero: the tooltip 128, a balloon's title 64 and
// its text 256.
inline constexpr std::size_t kTrayTooltipUnits = 127;
inline constexpr std::size_t kTrayBalloonTitleUnits = 63;
inline constexpr std::size_t kTrayBalloonTextUnits = 255;

// `utf8` in UTF-16 when it fits in `maxUnits` units; else cut so that it
// ends with "…" within them. The cut falls between characters: never inside
// a surrogate pair, nor between a letter and the marks that follow it, and
// spaces before the "…" are dropped. Any thread.
std::u16string fitUtf16(std::string_view utf8, std::size_t maxUnits);

}  // namespace portal
