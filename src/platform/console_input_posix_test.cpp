#include <csignal>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/console_input.h"
#include "platform/environment.h"
#include "platform/executable_path.h"
#include "testsupport/pty_program_posix.h"
#include "testsupport/question_report.h"

namespace portal {
namespace {

using std::chrono::seconds;

// Generous: the child is this test program starting up on a loaded machine.
constexpr seconds kShowTimeout(30);

const char* const kQuestionsVariable = "PORTAL_TEST_QUESTIONS";

// The program on the terminal: this test program, which asks the questions
// that PORTAL_TEST_QUESTIONS lists ('s' shown, 'h' hidden) and reports each
// answer; it does not run otherwise.
TEST(AskOnATerminalChild, DISABLED_AsksTheListedQuestions) {
  const std::optional<std::string> questions = environmentVariable(kQuestionsVariable);
  ASSERT_TRUE(questions);
  std::printf("[terminal %s]\n[pid %ld]\n", inputIsTerminal() ? "yes" : "no", static_cast<long>(::getpid()));
  std::fflush(stdout);
  for (std::size_t i = 0; i < questions->size(); ++i) {
    const Answer answer = ask(questionPrompt(i + 1), (*questions)[i] == 'h');
    std::printf("%s\n", answerReport(i + 1, answer).c_str());
    std::fflush(stdout);
  }
}

PtyProgram askOnATerminal(const std::string& questions) {
  Result<std::string> self = executablePath();
  EXPECT_TRUE(self.ok()) << self.error().text();
  Result<PtyProgram> child =
      PtyProgram::start(self.value(), {"--gtest_also_run_disabled_tests", "--gtest_filter=AskOnATerminalChild.*"},
                        {{kQuestionsVariable, questions}});
  EXPECT_TRUE(child.ok()) << child.error().text();
  return std::move(child).value();
}

bool echoes(const PtyProgram& terminal) {
  Result<termios> modes = terminal.modes();
  EXPECT_TRUE(modes.ok()) << modes.error().text();
  EXPECT_NE(modes.value().c_lflag & ICANON, 0u) << "line editing stays on";
  return (modes.value().c_lflag & ECHO) != 0;
}

TEST(AskOnATerminal, ShowsAShownAnswerAndNotAHiddenOneAndKeepsTextExactly) {
  PtyProgram terminal = askOnATerminal("shs");
  const std::string hidden = "s3cret p\xC3\xA4ss \xF0\x9F\x94\x91";
  const std::string nonAscii = "J\xC3\xBCrgen \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";

  ASSERT_TRUE(terminal.waitFor("[terminal yes]", kShowTimeout)) << terminal.shown();
  ASSERT_TRUE(terminal.waitFor(questionPrompt(1), kShowTimeout)) << terminal.shown();
  EXPECT_TRUE(echoes(terminal));
  EXPECT_FALSE(terminal.type("jane\r"));
  EXPECT_TRUE(terminal.waitFor("jane\r\n" + answerReport(1, {AnswerEnd::line, "jane"}), kShowTimeout))
      << terminal.shown();

  ASSERT_TRUE(terminal.waitFor(questionPrompt(2), kShowTimeout)) << terminal.shown();
  EXPECT_FALSE(echoes(terminal));
  EXPECT_FALSE(terminal.type(hidden + "\r"));
  // The line end the terminal did not echo is written instead.
  EXPECT_TRUE(terminal.waitFor("\r\n" + answerReport(2, {AnswerEnd::line, hidden}), kShowTimeout)) << terminal.shown();

  ASSERT_TRUE(terminal.waitFor(questionPrompt(3), kShowTimeout)) << terminal.shown();
  EXPECT_TRUE(echoes(terminal));
  EXPECT_FALSE(terminal.type(nonAscii + "\r"));
  EXPECT_TRUE(terminal.waitFor(nonAscii + "\r\n" + answerReport(3, {AnswerEnd::line, nonAscii}), kShowTimeout))
      << terminal.shown();

  EXPECT_EQ(terminal.wait(kShowTimeout), 0) << terminal.shown();
  EXPECT_EQ(terminal.shown().find("s3cret"), std::string::npos) << terminal.shown();
}

TEST(AskOnATerminal, CtrlDEndsTheInputAndCtrlCEndsAHiddenQuestionWithEchoBackOn) {
  PtyProgram terminal = askOnATerminal("shs");

  ASSERT_TRUE(terminal.waitFor(questionPrompt(1), kShowTimeout)) << terminal.shown();
  EXPECT_FALSE(terminal.type("\x04"));
  EXPECT_TRUE(terminal.waitFor("\r\n" + answerReport(1, {AnswerEnd::endOfInput, ""}), kShowTimeout))
      << terminal.shown();

  ASSERT_TRUE(terminal.waitFor(questionPrompt(2), kShowTimeout)) << terminal.shown();
  EXPECT_FALSE(terminal.type("half typed"));
  EXPECT_FALSE(terminal.type("\x03"));
  // The program goes on (Ctrl-C did not end it), on a line of its own.
  EXPECT_TRUE(terminal.waitFor("\r\n" + answerReport(2, {AnswerEnd::interrupted, ""}), kShowTimeout))
      << terminal.shown();

  ASSERT_TRUE(terminal.waitFor(questionPrompt(3), kShowTimeout)) << terminal.shown();
  EXPECT_TRUE(echoes(terminal));
  EXPECT_FALSE(terminal.type("shown again\r"));
  EXPECT_TRUE(terminal.waitFor("shown again\r\n" + answerReport(3, {AnswerEnd::line, "shown again"}), kShowTimeout))
      << terminal.shown();

  EXPECT_EQ(terminal.wait(kShowTimeout), 0) << terminal.shown();
  EXPECT_EQ(terminal.shown().find("half typed"), std::string::npos) << terminal.shown();
}

// A shell with job control on a terminal of its own, as a terminal window
// runs one, from which the test starts the child that asks the questions.
// The test's thread.
class QuestionsFromAShell {
 public:
  static constexpr const char* kShellPrompt = "shell$ ";

  explicit QuestionsFromAShell(const std::string& questions) {
    Result<PtyProgram> shell =
        PtyProgram::start("/bin/sh", {"-i"}, {{"PS1", kShellPrompt}, {"ENV", ""}, {kQuestionsVariable, questions}});
    EXPECT_TRUE(shell.ok()) << shell.error().text();
    shell_.emplace(std::move(shell).value());
    EXPECT_TRUE(shell_->waitFor(kShellPrompt, kShowTimeout)) << shell_->shown();
    // No core file from the child that SIGQUIT ends.
    EXPECT_FALSE(shell_->type("ulimit -c 0\r"));
    EXPECT_TRUE(shell_->waitFor(kShellPrompt, kShowTimeout)) << shell_->shown();
    Result<termios> modes = shell_->modes();
    EXPECT_TRUE(modes.ok()) << modes.error().text();
    shellModes_ = modes.value();
    Result<std::string> self = executablePath();
    EXPECT_TRUE(self.ok()) << self.error().text();
    EXPECT_FALSE(
        shell_->type("'" + self.value() + "' --gtest_also_run_disabled_tests --gtest_filter=AskOnATerminalChild.*\r"));
    EXPECT_TRUE(shell_->waitFor("[terminal yes]", kShowTimeout)) << shell_->shown();
    EXPECT_TRUE(shell_->waitFor("[pid ", kShowTimeout)) << shell_->shown();
    const std::string& shown = shell_->shown();
    child_ = static_cast<pid_t>(std::atol(shown.c_str() + shown.rfind("[pid ") + 5));
  }

  PtyProgram& terminal() { return *shell_; }
  pid_t child() const { return child_; }

  // Whether the shell has its prompt back and the terminal's mode is as
  // the shell had it before the child started.
  bool shellHasTheTerminalAsBefore() {
    if (!shell_->waitFor(kShellPrompt, kShowTimeout)) return false;
    Result<termios> modes = shell_->modes();
    return modes.ok() && modes.value().c_lflag == shellModes_.c_lflag && modes.value().c_iflag == shellModes_.c_iflag &&
           modes.value().c_oflag == shellModes_.c_oflag;
  }

 private:
  std::optional<PtyProgram> shell_;
  termios shellModes_{};
  pid_t child_ = -1;
};

TEST(AskOnATerminal, CtrlZStopsWithTheTerminalAsItWasAndFgAsksAgainKeepingWhatWasTyped) {
  struct Case {
    const char* name;
    const char* questions;
    bool hidden;
  };
  for (const Case& c : {Case{"hidden", "h", true}, Case{"shown", "s", false}}) {
    SCOPED_TRACE(c.name);
    QuestionsFromAShell shell(c.questions);
    PtyProgram& terminal = shell.terminal();
    ASSERT_TRUE(terminal.waitFor(questionPrompt(1), kShowTimeout)) << terminal.shown();
    EXPECT_EQ(echoes(terminal), !c.hidden);
    // Line editing (three Backspaces) still works on what the stop keeps.
    EXPECT_FALSE(terminal.type("bef\177\177\177before "));
    EXPECT_FALSE(terminal.type("\x1a"));

    // Stopped: the shell has the terminal back as it had it.
    EXPECT_TRUE(terminal.waitFor("Stopped", kShowTimeout)) << terminal.shown();
    EXPECT_TRUE(shell.shellHasTheTerminalAsBefore()) << terminal.shown();
    EXPECT_FALSE(terminal.type("fg\r"));
    // The question again, on a terminal in the question's mode; a shown
    // answer shows what was typed.
    ASSERT_TRUE(terminal.waitFor(questionPrompt(1) + (c.hidden ? "" : "before "), kShowTimeout)) << terminal.shown();
    EXPECT_EQ(echoes(terminal), !c.hidden);
    EXPECT_FALSE(terminal.type("and after\r"));
    EXPECT_TRUE(terminal.waitFor(answerReport(1, {AnswerEnd::line, "before and after"}), kShowTimeout))
        << terminal.shown();
    EXPECT_TRUE(shell.shellHasTheTerminalAsBefore()) << terminal.shown();
    if (c.hidden) {
      EXPECT_EQ(terminal.shown().find("before"), std::string::npos) << terminal.shown();
      EXPECT_EQ(terminal.shown().find("after"), std::string::npos) << terminal.shown();
    }
  }
}

TEST(AskOnATerminal, SignalsThatEndTheQuestionLeaveTheTerminalAsItWasAndDropWhatWasTyped) {
  struct Case {
    const char* name;
    std::function<void(QuestionsFromAShell&)> send;
    bool childGoesOn;
  };
  const Case cases[] = {
      {"Ctrl-\\ (SIGQUIT)", [](QuestionsFromAShell& shell) { EXPECT_FALSE(shell.terminal().type("\x1c")); }, false},
      {"SIGHUP", [](QuestionsFromAShell& shell) { EXPECT_EQ(::kill(shell.child(), SIGHUP), 0); }, false},
      {"SIGTERM", [](QuestionsFromAShell& shell) { EXPECT_EQ(::kill(shell.child(), SIGTERM), 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuestionsFromAShell shell("hs");
    PtyProgram& terminal = shell.terminal();
    ASSERT_TRUE(terminal.waitFor(questionPrompt(1), kShowTimeout)) << terminal.shown();
    EXPECT_FALSE(echoes(terminal));
    EXPECT_FALSE(terminal.type("half typed"));
    // The keys have reached the terminal's line before the signal comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c.send(shell);
    if (c.childGoesOn) {
      EXPECT_TRUE(terminal.waitFor(answerReport(1, {AnswerEnd::interrupted, ""}), kShowTimeout)) << terminal.shown();
      ASSERT_TRUE(terminal.waitFor(questionPrompt(2), kShowTimeout)) << terminal.shown();
      EXPECT_TRUE(echoes(terminal));
      EXPECT_FALSE(terminal.type("next\r"));
      EXPECT_TRUE(terminal.waitFor(answerReport(2, {AnswerEnd::line, "next"}), kShowTimeout)) << terminal.shown();
    }
    EXPECT_TRUE(shell.shellHasTheTerminalAsBefore()) << terminal.shown();
    // Nothing typed reaches the shell.
    EXPECT_FALSE(terminal.type("echo shell \"$((6 * 7))\"\r"));
    EXPECT_TRUE(terminal.waitFor("shell 42\r\n" + std::string(QuestionsFromAShell::kShellPrompt), kShowTimeout))
        << terminal.shown();
    EXPECT_EQ(terminal.shown().find("half"), std::string::npos) << terminal.shown();
  }
}

// The peak of this process's resident memory, in KiB, since the last reset.
long peakMemoryKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

TEST(AskFromAPipe, ReadsAVeryLongLineInBoundedMemory) {
  constexpr std::size_t kLineBytes = 4 << 20;
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  std::thread writer([in = pipeEnds[1]] {
    const std::string chunk(4096, 'x');
    for (std::size_t sent = 0; sent < kLineBytes; sent += chunk.size()) {
      EXPECT_EQ(::write(in, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    }
    EXPECT_EQ(::write(in, "\nnext\n", 6), 6);
    ::close(in);
  });
  const int savedInput = ::dup(STDIN_FILENO);
  ::dup2(pipeEnds[0], STDIN_FILENO);
  ::close(pipeEnds[0]);

  resetPeakMemory();
  const long before = peakMemoryKib();
  const Answer tooLong = ask("", false);
  const long grown = peakMemoryKib() - before;
  const Answer next = ask("", false);
  ::dup2(savedInput, STDIN_FILENO);
  ::close(savedInput);
  writer.join();

  EXPECT_EQ(tooLong.end, AnswerEnd::tooLong);
  EXPECT_EQ(tooLong.text, "");
  EXPECT_EQ(next.end, AnswerEnd::line);
  EXPECT_EQ(next.text, "next");
  ASSERT_GE(before, 0) << "no peak memory in /proc/self/status";
  // Far less than the line, which would take twice its size while it grew.
  EXPECT_LT(grown, static_cast<long>(kLineBytes / 1024 / 2)) << grown << " KiB";
}

}  // namespace
}  // namespace portal
