#pragma once

#include <string>
#include <string_view>

namespace portal {

// Conversions between UTF-8 and the UTF-16 that Windows speaks. Bytes that
// are not valid UTF-8 and unpaired surrogates become U+FFFD. Any thread.
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

#ifdef _WIN32
// The same for the system's wchar_t strings, which are UTF-16 on Windows.
std::wstring toWide(std::string_view utf8);
std::string fromWide(std::wstring_view wide);
#endif

}  // namespace portal
