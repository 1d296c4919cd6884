#include "platform/tray_icon_rules.h"

#include "core/unicode_category.h"
#include "core/utf8.h"
#include "platform/utf16.h"

namespace portal {

namespace {

constexpr char16_t kEllipsis = u'\u2026';

std::size_t utf16Units(char32_t rune) { return rune < 0x10000 ? 1 : 2; }

}  // namespace

std::u16string fitUtf16(std::string_view utf8, std::size_t maxUnits) {
  std::u16string whole = utf8ToUtf16(utf8);
  if (whole.size() <= maxUnits) return whole;
  if (maxUnits == 0) return {};

  // The text is longer than `maxUnits`, so the walk stops at the first
  // character that leaves no unit for the "…"; `cut` only ever lands in
  // front of a character that is not a mark.
  std::size_t units = 0;
  std::size_t cut = 0;
  while (!utf8.empty()) {
    const DecodedRune decoded = decodeRune(utf8);
    if (majorCategory(decoded.rune) != 'M') cut = units;
    units += utf16Units(decoded.rune);
    if (units > maxUnits - 1) break;
    utf8.remove_prefix(decoded.width);
  }
  while (cut > 0 && whole[cut - 1] == u' ') --cut;
  whole.resize(cut);
  whole.push_back(kEllipsis);
  return whole;
}

}  // namespace portal
