#pragma once

#include <string_view>

namespace portal {

// Writes UTF-8 text to standard error as it is. On Windows, when standard
// error is a console, the text goes through the console's wide-character
// output so that non-ASCII characters show whatever the code page.
void writeStandardError(std::string_view utf8);

// The same for standard output, where questions and their answers go.
void writeStandardOutput(std::string_view utf8);

// Whether standard output is a terminal (on Windows a console), whose
// lines a program keeps within its width.
bool outputIsTerminal();

// Whether standard error is a terminal (on Windows a console): a person
// reads what goes there.
bool errorIsTerminal();

// Whether standard error led anywhere when the program started: false for a
// program that has no console and no redirection (on Windows a windowless
// program started by the system gets no standard handles at all; on POSIX
// descriptor 2 is closed). On POSIX it then opens the null device on each of
// descriptors 0, 1 and 2 that is closed, so that no file, pipe or socket
// opened later takes its number and gets what is meant for the stream.
// Main thread, once, before anything opens a file.
bool settleStandardStreams();

}  // namespace portal
