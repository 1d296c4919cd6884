#include "platform/console_input.h"

#include <windows.h>

#include <atomic>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/answer_line_rules.h"
#include "platform/console.h"
#include "platform/console_control_win32.h"
#include "platform/utf16.h"

namespace portal {

namespace {

// How long a read that Ctrl-C or Ctrl-Break cut short waits for the console
// to call the handler (on a thread of its own), so that the handler is
// still there to take the key when it comes.
constexpr DWORD kHandlerWaitMs = 2000;

std::atomic<bool> stopRequested{false};

// Set when the handler has taken a Ctrl-C or Ctrl-Break. It lives as long
// as the process: the console may still be calling the handler when a
// question is over.
HANDLE stopSeen() {
  static HANDLE const event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// The console input whose echo a hidden question turned off, and its mode
// before, which the asking thread puts back when the question is over, or
// the handler when the console closes first.
std::mutex echoLock;
HANDLE echoedOff = nullptr;
DWORD modeBefore = 0;

void restoreEcho() {
  const std::lock_guard lock(echoLock);
  if (echoedOff != nullptr) SetConsoleMode(std::exchange(echoedOff, nullptr), modeBefore);
}

BOOL WINAPI onControl(DWORD event) { return takeQuestionControlEvent(event) ? TRUE : FALSE; }

// While it lives, Ctrl-C and Ctrl-Break only set stopRequested, and the
// console's closing restores its echo. The asking thread.
class StopKeysCaught {
 public:
  StopKeysCaught() {
    stopRequested = false;
    ResetEvent(stopSeen());
    SetConsoleCtrlHandler(onControl, TRUE);
  }
  StopKeysCaught(const StopKeysCaught&) = delete;
  StopKeysCaught& operator=(const StopKeysCaught&) = delete;
  ~StopKeysCaught() { SetConsoleCtrlHandler(onControl, FALSE); }

  // After a read that the console cut short: whether that was Ctrl-C or
  // Ctrl-Break.
  bool waitForHandler() const { return WaitForSingleObject(stopSeen(), kHandlerWaitMs) == WAIT_OBJECT_0; }
};

// Turns the console's echo off while it lives (line editing stays), and
// restores the mode as it found it. The asking thread.
class EchoOff {
 public:
  explicit EchoOff(HANDLE input) {
    const std::lock_guard lock(echoLock);
    DWORD mode = 0;
    if (GetConsoleMode(input, &mode) && SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT))) {
      echoedOff = input;
      modeBefore = mode;
    }
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() { restoreEcho(); }
};

// Whether `c` is the first half of a character outside the Basic
// Multilingual Plane, whose second half may come with the next read.
bool opensAPair(wchar_t c) { return c >= 0xD800 && c < 0xDC00; }

// A line from the console, typed in wide characters, so that any letter
// arrives whatever the console's code page, and taken as UTF-8 a read at a
// time. Ctrl-Z at the start of the line (then Enter) is the console's end
// of input. Ctrl-C and Ctrl-Break end the read at once (Wine's console goes
// on until Enter; the answer is still interrupted).
Answer readConsoleLine(HANDLE input, const StopKeysCaught& stopKeys, bool& lineEnd) {
  AnswerLine line;
  // What was read and not yet taken: half a pair at most.
  std::wstring unread;
  bool endOfInputKey = false;
  bool first = true;
  while (!lineEnd) {
    wchar_t buffer[256];
    DWORD got = 0;
    SetLastError(ERROR_SUCCESS);
    const BOOL read = ReadConsoleW(input, buffer, static_cast<DWORD>(std::size(buffer)), &got, nullptr);
    const DWORD code = GetLastError();
    if (stopRequested) return {AnswerEnd::interrupted, {}};
    if (!read || got == 0) {
      if (code == ERROR_OPERATION_ABORTED && stopKeys.waitForHandler()) return {AnswerEnd::interrupted, {}};
      break;
    }
    if (first) endOfInputKey = buffer[0] == L'\x1A';
    first = false;
    unread.append(buffer, got);
    const std::size_t whole = unread.size() - (opensAPair(unread.back()) ? 1 : 0);
    lineEnd = line.takeUpToLineEnd(fromWide(std::wstring_view(unread).substr(0, whole)));
    unread.erase(0, whole);
  }
  if (!lineEnd) line.takeUpToLineEnd(fromWide(unread));
  if (endOfInputKey) return {AnswerEnd::endOfInput, {}};
  return std::move(line).finish();
}

// A line of bytes, one at a time, so that nothing after it is taken from
// the pipe or file. A Ctrl-C is seen once the next byte or the end comes.
Answer readByteLine(HANDLE input, bool& lineEnd) {
  AnswerLine line;
  while (!lineEnd) {
    char byte;
    DWORD got = 0;
    const BOOL read = ReadFile(input, &byte, 1, &got, nullptr);
    if (stopRequested) return {AnswerEnd::interrupted, {}};
    if (!read || got == 0) break;
    lineEnd = line.take(byte);
  }
  return std::move(line).finish();
}

}  // namespace

bool takeQuestionControlEvent(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      stopRequested = true;
      SetEvent(stopSeen());
      return true;  // no handler installed before this one runs
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: restoreEcho(); return false;
    default: return false;
  }
}

bool inputIsTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

Answer ask(std::string_view prompt, bool hidden) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const bool console = inputIsTerminal();
  Answer answer;
  bool lineEnd = false;
  {
    // The prompt comes once echo is off, so whoever waits for it types
    // into a console that no longer shows the keys.
    const StopKeysCaught stopKeys;
    std::optional<EchoOff> echoOff;
    if (hidden && console) echoOff.emplace(input);
    writeStandardOutput(prompt);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) {
      answer = {AnswerEnd::endOfInput, {}};
    } else {
      answer = console ? readConsoleLine(input, stopKeys, lineEnd) : readByteLine(input, lineEnd);
    }
  }
  // The console echoed the line end of a shown answer, and nothing else
  // moves to a new line.
  if (console && (hidden || !lineEnd)) writeStandardOutput("\n");
  return answer;
}

}  // namespace portal
