#pragma once

#include <string>
#include <string_view>

namespace portal {

// How a question's answer ended.
enum class AnswerEnd {
  line,        // a whole line, or the last one of an input without a final line end
  endOfInput,  // Ctrl-D on an empty line (Ctrl-Z and Enter on Windows), the end of a pipe or file
  interrupted  // Ctrl-C while the question waited
};

struct Answer {
  AnswerEnd end;
  std::string text;  // UTF-8, without the line end; empty unless the end is a line
};

// Writes `prompt` (UTF-8) to standard output and reads one line from
// standard input.
//
// On a terminal (a console on Windows) a `hidden` answer is not shown as it
// is typed; the terminal's mode is restored afterwards, whatever ended the
// answer. Where the terminal did not echo the end of the answer (a hidden
// answer, end of input, Ctrl-C) a line end is written, so that what follows
// starts on a line of its own. Input that is not a terminal is read as UTF-8
// lines, one byte at a time so that nothing after the line is taken from the
// stream; a "\r" before the line end is dropped, so files written on
// Windows work.
//
// While the question waits, Ctrl-C (and on POSIX SIGTERM) only ends the
// question with AnswerEnd::interrupted: handlers the program installed
// before do not run. On Windows a Ctrl-C while standard input is a pipe is
// seen once the pipe gives a byte or ends.
//
// The main thread.
Answer ask(std::string_view prompt, bool hidden);

// Whether standard input is a terminal (on Windows a console).
bool inputIsTerminal();

}  // namespace portal
