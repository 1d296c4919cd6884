#include "core/unicode_category.h"

#include <gtest/gtest.h>

namespace portal {
namespace {

// A portable spot check; the full comparison runs against ICU where it is
// available.
TEST(UnicodeCategory, MajorCategoryAndPrintable) {
  struct Case {
    char32_t c;
    char major;
    bool printable;
  };
  const Case cases[] = {
      {U'\0', 'C', false},  {U' ', 'Z', true},      {U'A', 'L', true},      {U'~', 'S', true},
      {0x7F, 'C', false},   {0xA0, 'Z', false},     {0xAD, 'C', false},     {0x301, 'M', true},
      {0x3000, 'Z', false}, {0x2028, 'Z', false},   {0x4E00, 'L', true},    {0x9FFF, 'L', true},
      {0xD800, 'C', false}, {0xE000, 'C', false},   {0xFFFD, 'S', true},    {0xFFFF, 'C', false},
      {0x1F600, 'S', true}, {0x1FAF8, 'S', true},   {0x1FAF9, 'C', false},  {0x323AF, 'L', true},
      {0xE01EF, 'M', true}, {0x10FFFF, 'C', false}, {0x110000, 'C', false}, {0xFFFFFFFF, 'C', false},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(majorCategory(tc.c), tc.major) << std::hex << "U+" << static_cast<std::uint32_t>(tc.c);
    EXPECT_EQ(isPrintable(tc.c), tc.printable) << std::hex << "U+" << static_cast<std::uint32_t>(tc.c);
  }
}

}  // namespace
}  // namespace portal
