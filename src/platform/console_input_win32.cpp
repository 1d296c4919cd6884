#include "platform/console_input.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "platform/console.h"
#include "platform/utf16.h"

namespace portal {

namespace {

// How long a read that Ctrl-C cut short waits for the console to call the
// handler (on a thread of its own), so that the handler is still there to
// take the Ctrl-C when it comes.
constexpr DWORD kHandlerWaitMs = 2000;

std::atomic<bool> stopRequested{false};

// Set when the handler has taken a Ctrl-C. It lives as long as the process:
// the console may still be calling the handler when a question is over.
HANDLE stopSeen() {
  static HANDLE const event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI onControl(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;
  stopRequested = true;
  SetEvent(stopSeen());
  return TRUE;  // handled: no handler installed before this one runs
}

// While it lives, Ctrl-C only sets stopRequested. The asking thread.
class CtrlCCaught {
 public:
  CtrlCCaught() {
    stopRequested = false;
    ResetEvent(stopSeen());
    SetConsoleCtrlHandler(onControl, TRUE);
  }
  CtrlCCaught(const CtrlCCaught&) = delete;
  CtrlCCaught& operator=(const CtrlCCaught&) = delete;
  ~CtrlCCaught() { SetConsoleCtrlHandler(onControl, FALSE); }

  // After a read that the console cut short: whether that was Ctrl-C.
  bool waitForHandler() const { return WaitForSingleObject(stopSeen(), kHandlerWaitMs) == WAIT_OBJECT_0; }
};

// Turns the console's echo off while it lives (line editing stays), and
// restores the mode as it found it. The asking thread.
class EchoOff {
 public:
  explicit EchoOff(HANDLE input) : input_(input) {
    if (GetConsoleMode(input_, &previous_)) {
      active_ = SetConsoleMode(input_, previous_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
    }
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() {
    if (active_) SetConsoleMode(input_, previous_);
  }

 private:
  HANDLE input_;
  DWORD previous_ = 0;
  bool active_ = false;
};

// A line from the console, typed in wide characters, so that any letter
// arrives whatever the console's code page. Ctrl-Z at the start of the line
// (then Enter) is the console's end of input. Ctrl-C ends the read at once
// (Wine's console goes on until Enter; the answer is still interrupted).
Answer readConsoleLine(HANDLE input, const CtrlCCaught& ctrlC, bool& lineEnd) {
  std::wstring text;
  for (;;) {
    wchar_t buffer[256];
    DWORD got = 0;
    SetLastError(ERROR_SUCCESS);
    const BOOL read = ReadConsoleW(input, buffer, static_cast<DWORD>(std::size(buffer)), &got, nullptr);
    const DWORD code = GetLastError();
    if (stopRequested) return {AnswerEnd::interrupted, {}};
    if (!read || got == 0) {
      if (code == ERROR_OPERATION_ABORTED && ctrlC.waitForHandler()) return {AnswerEnd::interrupted, {}};
      if (text.empty()) return {AnswerEnd::endOfInput, {}};
      break;
    }
    text.append(buffer, got);
    if (text.back() == L'\n') {
      lineEnd = true;
      text.pop_back();
      break;
    }
  }
  if (!text.empty() && text.front() == L'\x1A') return {AnswerEnd::endOfInput, {}};
  if (!text.empty() && text.back() == L'\r') text.pop_back();
  return {AnswerEnd::line, fromWide(text)};
}

// A line of bytes, one at a time, so that nothing after it is taken from
// the pipe or file. A Ctrl-C is seen once the next byte or the end comes.
Answer readByteLine(HANDLE input, bool& lineEnd) {
  std::string text;
  for (;;) {
    char byte;
    DWORD got = 0;
    const BOOL read = ReadFile(input, &byte, 1, &got, nullptr);
    if (stopRequested) return {AnswerEnd::interrupted, {}};
    if (!read || got == 0) {
      if (text.empty()) return {AnswerEnd::endOfInput, {}};
      break;
    }
    if (byte == '\n') {
      lineEnd = true;
      break;
    }
    text.push_back(byte);
  }
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return {AnswerEnd::line, std::move(text)};
}

}  // namespace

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
    const CtrlCCaught ctrlC;
    std::optional<EchoOff> echoOff;
    if (hidden && console) echoOff.emplace(input);
    writeStandardOutput(prompt);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) {
      answer = {AnswerEnd::endOfInput, {}};
    } else {
      answer = console ? readConsoleLine(input, ctrlC, lineEnd) : readByteLine(input, lineEnd);
    }
  }
  // The console echoed the line end of a shown answer, and nothing else
  // moves to a new line.
  if (console && (hidden || !lineEnd)) writeStandardOutput("\n");
  return answer;
}

}  // namespace portal
