#pragma once

#include <string_view>

namespace portal {

// Writes UTF-8 text to standard error as it is. On Windows, when standard
// error is a console, the text goes through the console's wide-character
// output so that non-ASCII characters show whatever the code page.
void writeStandardError(std::string_view utf8);

}  // namespace portal
