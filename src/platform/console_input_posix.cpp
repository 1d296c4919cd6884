#include "platform/console_input.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "platform/console.h"

namespace portal {

namespace {

std::atomic<bool> stopRequested{false};
std::atomic<pthread_t> askingThread{};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<pthread_t>::is_always_lock_free,
              "a signal handler uses them");

void onStopSignal(int signal) {
  stopRequested = true;
  // The system hands a signal sent to the process to any thread that does
  // not block it; the asking thread blocks it outside its wait, so it is
  // passed on to wake that wait.
  if (pthread_equal(pthread_self(), askingThread.load()) == 0) ::pthread_kill(askingThread.load(), signal);
}

// While it lives, Ctrl-C and SIGTERM only set stopRequested, and reach the
// asking thread nowhere but in waitForInput, which therefore sees each one:
// a signal that comes earlier stays pending until then. The previous
// handlers and mask come back when it goes. The asking thread.
class StopSignalsCaught {
 public:
  StopSignalsCaught() {
    stopRequested = false;
    askingThread = ::pthread_self();
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, &previousMask_);
    waitMask_ = previousMask_;
    sigdelset(&waitMask_, SIGINT);
    sigdelset(&waitMask_, SIGTERM);
    // Without SA_RESTART, so the wait returns when a signal comes.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    action.sa_mask = stopSignals;
    ::sigaction(SIGINT, &action, &previousInterrupt_);
    ::sigaction(SIGTERM, &action, &previousTerminate_);
  }
  StopSignalsCaught(const StopSignalsCaught&) = delete;
  StopSignalsCaught& operator=(const StopSignalsCaught&) = delete;
  ~StopSignalsCaught() {
    // The mask first: a signal still pending meets this handler, not the
    // previous one.
    ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    ::sigaction(SIGINT, &previousInterrupt_, nullptr);
    ::sigaction(SIGTERM, &previousTerminate_, nullptr);
  }

  // Waits until standard input has something to read (or has ended);
  // false when a stop signal came first.
  bool waitForInput() const {
    for (;;) {
      if (stopRequested) return false;
      pollfd input{STDIN_FILENO, POLLIN, 0};
      if (::ppoll(&input, 1, nullptr, &waitMask_) >= 0 || errno != EINTR) return !stopRequested;
    }
  }

 private:
  sigset_t previousMask_{};
  sigset_t waitMask_{};
  struct sigaction previousInterrupt_ {};
  struct sigaction previousTerminate_ {};
};

// Turns the terminal's echo off while it lives (line editing stays), and
// restores the terminal's mode as it found it. The asking thread.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &previous_) != 0) return;
    termios quiet = previous_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSANOW, &previous_);
  }

 private:
  termios previous_{};
  bool active_ = false;
};

// One line, a byte at a time, so that nothing after it is taken from the
// stream (a terminal hands out a line at most, but a pipe or a file would
// give more). `lineEnd` tells whether the line ended with its line end
// rather than with the input.
Answer readLine(const StopSignalsCaught& signals, bool& lineEnd) {
  lineEnd = false;
  std::string text;
  for (;;) {
    if (!signals.waitForInput()) return {AnswerEnd::interrupted, {}};
    char byte;
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      if (text.empty()) return {AnswerEnd::endOfInput, {}};
      break;  // the last line of an input without a final line end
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

bool inputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

Answer ask(std::string_view prompt, bool hidden) {
  const bool terminal = inputIsTerminal();
  Answer answer;
  bool lineEnd = false;
  {
    // The prompt comes once echo is off, so whoever waits for it types
    // into a terminal that no longer shows the keys.
    const StopSignalsCaught signals;
    std::optional<EchoOff> echoOff;
    if (hidden && terminal) echoOff.emplace();
    writeStandardOutput(prompt);
    answer = readLine(signals, lineEnd);
  }
  // The terminal echoed the line end of a shown answer, and nothing else
  // moves to a new line.
  if (terminal && (hidden || !lineEnd)) writeStandardOutput("\n");
  return answer;
}

}  // namespace portal
