#include <termios.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/console_input.h"
#include "platform/environment.h"
#include "platform/executable_path.h"
#include "testsupport/pty_program_posix.h"

namespace portal {
namespace {

using std::chrono::seconds;

// Generous: the child is this test program starting up on a loaded machine.
constexpr seconds kShowTimeout(30);

const char* const kQuestionsVariable = "PORTAL_TEST_QUESTIONS";

// How the child reports an answer on the terminal: the text in hex, so that
// a hidden answer the report repeats never shows as typed.
std::string report(std::size_t number, const Answer& answer) {
  static const char* const ends[] = {"line", "end of input", "interrupted"};
  std::string hex;
  for (const unsigned char byte : answer.text) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[byte >> 4];
    hex += digits[byte & 0xF];
  }
  return "[answer " + std::to_string(number) + ": " + ends[static_cast<int>(answer.end)] + " " + hex + "]";
}

std::string prompt(std::size_t number) { return "Question " + std::to_string(number) + ": "; }

// The program on the terminal: this test program, which asks the questions
// that PORTAL_TEST_QUESTIONS lists ('s' shown, 'h' hidden) and reports each
// answer; it does not run otherwise.
TEST(AskOnATerminalChild, DISABLED_AsksTheListedQuestions) {
  const std::optional<std::string> questions = environmentVariable(kQuestionsVariable);
  ASSERT_TRUE(questions);
  std::printf("[terminal %s]\n", inputIsTerminal() ? "yes" : "no");
  std::fflush(stdout);
  for (std::size_t i = 0; i < questions->size(); ++i) {
    const Answer answer = ask(prompt(i + 1), (*questions)[i] == 'h');
    std::printf("%s\n", report(i + 1, answer).c_str());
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
  ASSERT_TRUE(terminal.waitFor(prompt(1), kShowTimeout)) << terminal.shown();
  EXPECT_TRUE(echoes(terminal));
  EXPECT_FALSE(terminal.type("jane\r"));
  EXPECT_TRUE(terminal.waitFor("jane\r\n" + report(1, {AnswerEnd::line, "jane"}), kShowTimeout)) << terminal.shown();

  ASSERT_TRUE(terminal.waitFor(prompt(2), kShowTimeout)) << terminal.shown();
  EXPECT_FALSE(echoes(terminal));
  EXPECT_FALSE(terminal.type(hidden + "\r"));
  // The line end the terminal did not echo is written instead.
  EXPECT_TRUE(terminal.waitFor("\r\n" + report(2, {AnswerEnd::line, hidden}), kShowTimeout)) << terminal.shown();

  ASSERT_TRUE(terminal.waitFor(prompt(3), kShowTimeout)) << terminal.shown();
  EXPECT_TRUE(echoes(terminal));
  EXPECT_FALSE(terminal.type(nonAscii + "\r"));
  EXPECT_TRUE(terminal.waitFor(nonAscii + "\r\n" + report(3, {AnswerEnd::line, nonAscii}), kShowTimeout))
      << terminal.shown();

  EXPECT_EQ(terminal.wait(kShowTimeout), 0) << terminal.shown();
  EXPECT_EQ(terminal.shown().find("s3cret"), std::string::npos) << terminal.shown();
}

TEST(AskOnATerminal, CtrlDEndsTheInputAndCtrlCEndsAHiddenQuestionWithEchoBackOn) {
  PtyProgram terminal = askOnATerminal("shs");

  ASSERT_TRUE(terminal.waitFor(prompt(1), kShowTimeout)) << terminal.shown();
  EXPECT_FALSE(terminal.type("\x04"));
  EXPECT_TRUE(terminal.waitFor("\r\n" + report(1, {AnswerEnd::endOfInput, ""}), kShowTimeout)) << terminal.shown();

  ASSERT_TRUE(terminal.waitFor(prompt(2), kShowTimeout)) << terminal.shown();
  EXPECT_FALSE(terminal.type("half typed"));
  EXPECT_FALSE(terminal.type("\x03"));
  // The program goes on (Ctrl-C did not end it), on a line of its own.
  EXPECT_TRUE(terminal.waitFor("\r\n" + report(2, {AnswerEnd::interrupted, ""}), kShowTimeout)) << terminal.shown();

  ASSERT_TRUE(terminal.waitFor(prompt(3), kShowTimeout)) << terminal.shown();
  EXPECT_TRUE(echoes(terminal));
  EXPECT_FALSE(terminal.type("shown again\r"));
  EXPECT_TRUE(terminal.waitFor("shown again\r\n" + report(3, {AnswerEnd::line, "shown again"}), kShowTimeout))
      << terminal.shown();

  EXPECT_EQ(terminal.wait(kShowTimeout), 0) << terminal.shown();
  EXPECT_EQ(terminal.shown().find("half typed"), std::string::npos) << terminal.shown();
}

}  // namespace
}  // namespace portal
