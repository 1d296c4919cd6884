#pragma once

#include <string_view>

namespace portal {

// Writes UTF-8 text to standard error as it is. On Windows, when standard
// error is a console, the text goes through the console's wide-character
// output so that non-ASCII characters show whatever the code page.
void writeStandardError(std::string_view utf8);

// Whether standard error leads anywhere: false for a program that has no
// console and no redirection (on Windows a windowless program started by the
// system gets no standard handles at all; on POSIX descriptor 2 is closed).
bool standardErrorExists();

}  // namespace portal
