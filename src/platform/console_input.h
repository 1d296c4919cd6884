#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace portal {

// How a question's answer ended.
enum class AnswerEnd {
  line,         // a whole line, or the last one of an input without a final line end
  endOfInput,   // Ctrl-D on an empty line (Ctrl-Z and Enter on Windows), the end of a pipe or file
  interrupted,  // Ctrl-C (or another request to stop, see ask) while the question waited
  tooLong       // a line longer than kLongestAnswer, which was read to its end and dropped
};

// The longest answer kept, in bytes of UTF-8: a longer line is read to its
// end without being kept, so that a stream without line ends cannot fill
// the memory.
constexpr std::size_t kLongestAnswer = std::size_t{64} * 1024;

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
// Windows work. A line longer than kLongestAnswer is read to its end and
// dropped: the answer is AnswerEnd::tooLong, and the next question reads
// the next line.
//
// While the question waits, Ctrl-C (on Windows Ctrl-Break too, on POSIX
// SIGTERM too) only ends the question with AnswerEnd::interrupted: handlers
// the program installed before do not run. What was typed of the answer is
// dropped, so neither the next question nor the shell gets it. On Windows a
// Ctrl-C while standard input is a pipe is seen once the pipe gives a byte
// or ends.
//
// On POSIX the terminal's mode is put back before any other signal from the
// terminal takes its course. Ctrl-Z stops the program with the terminal as
// it was; once the program continues (fg), the question's mode is set again
// and the prompt shown again, with what was typed of a shown answer, and
// the keys typed before and after the stop make the answer. SIGQUIT (the
// Ctrl-\ key) and SIGHUP drop what was typed and then take their course as
// they would without the question (by default they end the program); when
// the program goes on, the answer is AnswerEnd::interrupted. Of these three
// signals, one that the program ignored stays ignored. A program in the
// background stops rather than change the terminal's mode (SIGTTOU, as
// usual). On Windows a closed console (and a logoff or shutdown) gets its
// input mode back before the process ends.
//
// The main thread.
Answer ask(std::string_view prompt, bool hidden);

// Whether standard input is a terminal (on Windows a console).
bool inputIsTerminal();

}  // namespace portal
