#include "core/unicode_category.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace portal {
namespace {

// ICU is an independent reading of the same Unicode data; comparing every
// code point catches a bad range join or a lookup off by one anywhere.
TEST(UnicodeCategoryIcu, MatchesIcuForEveryCodePoint) {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  if (version[0] != 15 || version[1] != 0) {
    GTEST_SKIP() << "ICU carries Unicode " << int(version[0]) << "." << int(version[1]) << ", not 15.0";
  }
  int mismatches = 0;
  for (UChar32 c = 0; c <= 0x10FFFF && mismatches < 10; ++c) {
    const char* icuName = u_getPropertyValueName(UCHAR_GENERAL_CATEGORY, u_charType(c), U_SHORT_PROPERTY_NAME);
    ASSERT_NE(icuName, nullptr);
    const char icuMajor = icuName[0];
    const bool icuPrintable = c == 0x20 || std::string("LMNPS").find(icuMajor) != std::string::npos;
    const auto ours = static_cast<char32_t>(c);
    if (majorCategory(ours) != icuMajor || isPrintable(ours) != icuPrintable) {
      ++mismatches;
      ADD_FAILURE() << std::hex << "U+" << c << ": ours " << majorCategory(ours) << "/" << isPrintable(ours) << ", ICU "
                    << icuName << "/" << icuPrintable;
    }
  }
}

}  // namespace
}  // namespace portal
