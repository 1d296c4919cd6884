#include "platform/console_input.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <optional>
#include <string>

#include "platform/answer_line_rules.h"
#include "platform/console.h"

namespace portal {

namespace {

// The signals a question catches. SIGINT and SIGTERM end the question;
// SIGQUIT and SIGHUP end it and then go on as they would have without it;
// SIGTSTP stops the program, the terminal as it was, and asks again once
// the program continues.
constexpr int kCaught[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGTSTP};

constexpr unsigned bit(int signal) { return 1U << static_cast<unsigned>(signal); }
static_assert(SIGINT < 32 && SIGTERM < 32 && SIGQUIT < 32 && SIGHUP < 32 && SIGTSTP < 32, "one bit each");

// The caught signals that came and were not yet acted on, a bit each.
std::atomic<unsigned> arrived{0};
std::atomic<pthread_t> askingThread{};
static_assert(std::atomic<unsigned>::is_always_lock_free && std::atomic<pthread_t>::is_always_lock_free,
              "a signal handler uses them");

void onSignal(int signal) {
  arrived.fetch_or(bit(signal));
  // The system hands a signal sent to the process to any thread that does
  // not block it; the asking thread blocks it outside its wait, so it is
  // passed on to wake that wait.
  if (pthread_equal(pthread_self(), askingThread.load()) == 0) ::pthread_kill(askingThread.load(), signal);
}

// While it lives, the caught signals only mark `arrived`, and reach the
// asking thread nowhere but in waitForInput, which therefore sees each one:
// a signal that comes earlier stays pending until then. A signal that the
// program ignored before (SIGHUP under nohup, say) stays ignored, except
// SIGINT and SIGTERM, which always end the question. The previous handlers
// and mask come back when it goes. The asking thread.
class QuestionSignals {
 public:
  QuestionSignals() {
    arrived = 0;
    askingThread = ::pthread_self();
    sigemptyset(&caught_);
    for (std::size_t i = 0; i < std::size(kCaught); ++i) {
      ::sigaction(kCaught[i], nullptr, &previous_[i]);
      const bool endsTheQuestion = kCaught[i] == SIGINT || kCaught[i] == SIGTERM;
      if (endsTheQuestion || previous_[i].sa_handler != SIG_IGN) sigaddset(&caught_, kCaught[i]);
    }
    ::pthread_sigmask(SIG_BLOCK, &caught_, &previousMask_);
    waitMask_ = previousMask_;
    // Without SA_RESTART, so the wait returns when a signal comes.
    ours_.sa_handler = onSignal;
    ours_.sa_mask = caught_;
    for (const int signal : kCaught) {
      if (sigismember(&caught_, signal) == 1) {
        sigdelset(&waitMask_, signal);
        ::sigaction(signal, &ours_, nullptr);
      }
    }
  }
  QuestionSignals(const QuestionSignals&) = delete;
  QuestionSignals& operator=(const QuestionSignals&) = delete;
  ~QuestionSignals() {
    // The mask first: a signal still pending meets this handler, not the
    // previous one.
    ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    for (std::size_t i = 0; i < std::size(kCaught); ++i) {
      if (sigismember(&caught_, kCaught[i]) == 1) ::sigaction(kCaught[i], &previous_[i], nullptr);
    }
  }

  // Waits until standard input has something to read (or has ended):
  // nothing then, else the signals that came first.
  unsigned waitForInput() const {
    for (;;) {
      if (const unsigned came = arrived.exchange(0)) return came;
      pollfd input{STDIN_FILENO, POLLIN, 0};
      if (::ppoll(&input, 1, nullptr, &waitMask_) >= 0 || errno != EINTR) return arrived.exchange(0);
    }
  }

  // Delivers `signal` again as it would have been delivered without the
  // question (SIGQUIT and SIGHUP end the program, SIGTSTP stops it until it
  // continues), then catches it again: it returns only where the program
  // goes on.
  void passOn(int signal) const {
    for (std::size_t i = 0; i < std::size(kCaught); ++i) {
      if (kCaught[i] == signal) ::sigaction(signal, &previous_[i], nullptr);
    }
    ::raise(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    // Delivered before the unblocking returns.
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::pthread_sigmask(SIG_BLOCK, &only, nullptr);
    ::sigaction(signal, &ours_, nullptr);
  }

 private:
  sigset_t caught_{};
  sigset_t previousMask_{};
  sigset_t waitMask_{};
  struct sigaction ours_ {};
  struct sigaction previous_[std::size(kCaught)]{};
};

// The terminal's mode during a question, set on top of the mode it had:
// no echo for a hidden answer (line editing stays), and Ctrl-C, Ctrl-Z and
// Ctrl-\ no longer drop the line typed so far, so that the question decides
// what becomes of it: kept across a stop, dropped otherwise. The asking
// thread.
class QuestionMode {
 public:
  explicit QuestionMode(bool hidden) : hidden_(hidden) { enter(); }
  QuestionMode(const QuestionMode&) = delete;
  QuestionMode& operator=(const QuestionMode&) = delete;
  ~QuestionMode() { leave(); }

  // Sets the question's mode, on top of the terminal's mode as it is now.
  void enter() {
    if (::tcgetattr(STDIN_FILENO, &previous_) != 0) return;
    question_ = previous_;
    question_.c_lflag |= NOFLSH;
    if (hidden_) question_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &question_) == 0;
  }

  // Puts the terminal's mode back as enter found it.
  void leave() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSANOW, &previous_);
    active_ = false;
  }

  // What was typed of the line and not yet read. The terminal gives a line
  // only once it ends, but without line editing it gives what it holds.
  std::string takeTyped() {
    std::string typed;
    termios draining = question_;
    draining.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    draining.c_cc[VMIN] = 0;
    draining.c_cc[VTIME] = 0;
    if (!active_ || ::tcsetattr(STDIN_FILENO, TCSANOW, &draining) != 0) return typed;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0) typed.append(buffer, static_cast<std::size_t>(got));
    ::tcsetattr(STDIN_FILENO, TCSANOW, &question_);
    return typed;
  }

  // Drops what was typed and not yet read, so that neither the next
  // question nor the shell after the program gets it.
  void dropTyped() const {
    if (active_) ::tcflush(STDIN_FILENO, TCIFLUSH);
  }

 private:
  bool hidden_;
  termios previous_{};
  termios question_{};
  bool active_ = false;
};

}  // namespace

bool inputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

Answer ask(std::string_view prompt, bool hidden) {
  const bool terminal = inputIsTerminal();
  AnswerLine line;
  bool lineEnd = false;
  bool interrupted = false;
  {
    const QuestionSignals signals;
    // The prompt comes once echo is off, so whoever waits for it types
    // into a terminal that no longer shows the keys.
    std::optional<QuestionMode> mode;
    if (terminal) mode.emplace(hidden);
    writeStandardOutput(prompt);
    // One byte at a time, so that nothing after the line is taken from the
    // stream (a terminal hands out a line at most, but a pipe or a file
    // would give more).
    while (!lineEnd) {
      const unsigned came = signals.waitForInput();
      if (came == 0) {
        char byte;
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) break;
        lineEnd = line.take(byte);
      } else if ((came & (bit(SIGQUIT) | bit(SIGHUP))) != 0) {
        if (mode) {
          mode->dropTyped();
          mode->leave();
          writeStandardOutput("\n");
        }
        signals.passOn((came & bit(SIGQUIT)) != 0 ? SIGQUIT : SIGHUP);
        // The program handles the signal and goes on.
        return {AnswerEnd::interrupted, {}};
      } else if ((came & (bit(SIGINT) | bit(SIGTERM))) != 0) {
        if (mode) mode->dropTyped();
        interrupted = true;
        break;
      } else {
        // Ctrl-Z: whoever has the terminal meanwhile finds it as it was, and
        // what was typed so far stays part of the answer.
        std::string typed;
        if (mode) {
          typed = mode->takeTyped();
          mode->leave();
          writeStandardOutput("\n");
        }
        signals.passOn(SIGTSTP);
        // What follows a line end among them goes, as the terminal itself
        // drops what was typed at Ctrl-Z.
        lineEnd = line.takeUpToLineEnd(typed);
        if (!mode || lineEnd) continue;
        mode->enter();
        // The shell wrote over the question; a shown answer shows what was
        // typed before.
        std::string again(prompt);
        if (!hidden) again += line.text();
        writeStandardOutput(again);
      }
    }
  }
  // The terminal echoed the line end of a shown answer, and nothing else
  // moves to a new line.
  if (terminal && (hidden || !lineEnd)) writeStandardOutput("\n");
  if (interrupted) return {AnswerEnd::interrupted, {}};
  return std::move(line).finish();
}

}  // namespace portal
