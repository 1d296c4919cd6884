#include "platform/console_input.h"

#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdio>
#include <unistd.h>
#endif

namespace portal {
namespace {

// The prompt of the i-th question.
std::string question(std::size_t i) {
  std::string prompt = "Q";
  prompt += std::to_string(i);
  return prompt + ": ";
}

// For its life, standard input reads `input` from a pipe and standard output
// writes to another; `finish` puts both streams back and returns what was
// written, and what was left unread of the input. A thread of its own
// writes the input; the output fits in a pipe's buffer. The test's thread.
class PipedStandardStreams {
 public:
  explicit PipedStandardStreams(std::string_view input);
  PipedStandardStreams(const PipedStandardStreams&) = delete;
  PipedStandardStreams& operator=(const PipedStandardStreams&) = delete;
  struct Finished {
    std::string output;
    std::string unread;
  };
  Finished finish();

 private:
#ifdef _WIN32
  HANDLE savedInput_, savedOutput_, inputRead_, outputRead_, outputWrite_;
#else
  int savedInput_, savedOutput_, inputRead_, outputRead_;
#endif
  std::thread writer_;
};

#ifdef _WIN32
PipedStandardStreams::PipedStandardStreams(std::string_view input) {
  HANDLE inputWrite;
  CreatePipe(&inputRead_, &inputWrite, nullptr, 65536);
  writer_ = std::thread([inputWrite, input = std::string(input)] {
    DWORD written = 0;
    WriteFile(inputWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    CloseHandle(inputWrite);
  });
  CreatePipe(&outputRead_, &outputWrite_, nullptr, 65536);
  savedInput_ = GetStdHandle(STD_INPUT_HANDLE);
  savedOutput_ = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_INPUT_HANDLE, inputRead_);
  SetStdHandle(STD_OUTPUT_HANDLE, outputWrite_);
}

std::string readToTheEnd(HANDLE pipe) {
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(pipe);
  return bytes;
}

PipedStandardStreams::Finished PipedStandardStreams::finish() {
  SetStdHandle(STD_INPUT_HANDLE, savedInput_);
  SetStdHandle(STD_OUTPUT_HANDLE, savedOutput_);
  CloseHandle(std::exchange(outputWrite_, nullptr));
  Finished finished{readToTheEnd(std::exchange(outputRead_, nullptr)),
                    readToTheEnd(std::exchange(inputRead_, nullptr))};
  writer_.join();
  return finished;
}
#else
PipedStandardStreams::PipedStandardStreams(std::string_view input) {
  int inputPipe[2], outputPipe[2];
  EXPECT_EQ(::pipe(inputPipe), 0);
  EXPECT_EQ(::pipe(outputPipe), 0);
  writer_ = std::thread([inputWrite = inputPipe[1], input = std::string(input)] {
    EXPECT_EQ(::write(inputWrite, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(inputWrite);
  });
  std::fflush(stdout);
  savedInput_ = ::dup(STDIN_FILENO);
  savedOutput_ = ::dup(STDOUT_FILENO);
  ::dup2(inputPipe[0], STDIN_FILENO);
  ::dup2(outputPipe[1], STDOUT_FILENO);
  ::close(outputPipe[1]);
  inputRead_ = inputPipe[0];
  outputRead_ = outputPipe[0];
}

std::string readToTheEnd(int pipe) {
  std::string bytes;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(pipe, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe);
  return bytes;
}

PipedStandardStreams::Finished PipedStandardStreams::finish() {
  ::dup2(savedInput_, STDIN_FILENO);
  ::dup2(savedOutput_, STDOUT_FILENO);
  ::close(std::exchange(savedInput_, -1));
  ::close(std::exchange(savedOutput_, -1));
  Finished finished{readToTheEnd(std::exchange(outputRead_, -1)), readToTheEnd(std::exchange(inputRead_, -1))};
  writer_.join();
  return finished;
}
#endif

struct PipedCase {
  const char* name;
  std::string input;
  std::vector<std::string> lines;  // the answers before the end of input
};

TEST(AskFromAPipe, ReadsLinesUntilTheEndOfInput) {
  const PipedCase cases[] = {
      {"lines", "portal.example\njane\n", {"portal.example", "jane"}},
      {"Windows line ends", "jane\r\nsecret\r\n", {"jane", "secret"}},
      {"no final line end", "jane\nsecret", {"jane", "secret"}},
      {"empty input", "", {}},
      {"empty lines", "\n\r\n", {"", ""}},
      {"a lone carriage return is kept inside", "a\rb\n", {"a\rb"}},
      {"UTF-8 passes through",
       "J\xC3\xBCrgen \xF0\x9F\x94\x91\n\xFF\xFE\n",
       {"J\xC3\xBCrgen \xF0\x9F\x94\x91", "\xFF\xFE"}},
  };
  for (const PipedCase& c : cases) {
    SCOPED_TRACE(c.name);
    PipedStandardStreams streams(c.input);
    const bool terminal = inputIsTerminal();
    std::vector<Answer> answers;
    // One more question than there are lines, hidden or not alike: the last
    // one meets the end of input.
    for (std::size_t i = 0; i <= c.lines.size(); ++i) answers.push_back(ask(question(i), i % 2 == 1));
    const std::string output = streams.finish().output;

    EXPECT_FALSE(terminal);
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(answers[i].end, AnswerEnd::line) << i;
      EXPECT_EQ(answers[i].text, c.lines[i]) << i;
    }
    EXPECT_EQ(answers.back().end, AnswerEnd::endOfInput);
    EXPECT_EQ(answers.back().text, "");
    // The prompts and nothing else: no line ends of its own where nothing echoes.
    std::string prompts;
    for (std::size_t i = 0; i <= c.lines.size(); ++i) prompts += question(i);
    EXPECT_EQ(output, prompts);
  }
}

TEST(AskFromAPipe, TakesNothingFromTheStreamAfterTheLine) {
  PipedStandardStreams streams("jane\nfor another reader\n");
  const Answer answer = ask("User name: ", false);
  const PipedStandardStreams::Finished finished = streams.finish();
  EXPECT_EQ(answer.text, "jane");
  EXPECT_EQ(finished.unread, "for another reader\n");
}

TEST(AskFromAPipe, DropsALineLongerThanAnAnswerAndReadsTheNextOne) {
  const std::string longest(kLongestAnswer, 'x');
  const Answer tooLong{AnswerEnd::tooLong, {}};
  struct LongCase {
    const char* name;
    std::string input;
    std::vector<Answer> answers;  // those before the end of input
  };
  // Few and short: under Wine a pipe gives a byte in a tenth of a millisecond.
  const LongCase cases[] = {
      {"the longest answer, with a Windows line end",
       longest + "\r\nnext\n",
       {{AnswerEnd::line, longest}, {AnswerEnd::line, "next"}}},
      {"a byte longer", longest + "y\nnext\n", {tooLong, {AnswerEnd::line, "next"}}},
      {"too long at the end of input", longest + "y", {tooLong}},
  };
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.name);
    PipedStandardStreams streams(c.input);
    std::vector<Answer> answers;
    for (std::size_t i = 0; i <= c.answers.size(); ++i) answers.push_back(ask(question(i), false));
    streams.finish();

    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      EXPECT_EQ(answers[i].end, c.answers[i].end) << i;
      EXPECT_EQ(answers[i].text, c.answers[i].text) << i;
    }
    EXPECT_EQ(answers.back().end, AnswerEnd::endOfInput);
  }
}

}  // namespace
}  // namespace portal
