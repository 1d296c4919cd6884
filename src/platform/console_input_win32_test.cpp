// The pseudo console arrived with Windows 10 1809; the headers declare it
// from that version on.
#define NTDDI_VERSION 0x0A000006
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "platform/console_control_win32.h"
#include "platform/console_input.h"
#include "platform/environment.h"
#include "platform/executable_path.h"
#include "platform/utf16.h"
#include "platform/windows_command_line.h"
#include "testsupport/question_report.h"

namespace portal {
namespace {

using std::chrono::seconds;

// Generous: the child is this test program starting up on a loaded machine.
constexpr seconds kShowTimeout(30);

const wchar_t* const kQuestionsVariable = L"PORTAL_TEST_QUESTIONS";
// "break" or "close": what the child's console does once a hidden question
// waits (Ctrl-Break, or the console closing).
const wchar_t* const kControlVariable = L"PORTAL_TEST_CONTROL";

// The console's input or output, open for as long as the process runs.
HANDLE openForTheProcess(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

// The program in the console: this test program, which asks the questions
// that PORTAL_TEST_QUESTIONS lists ('s' shown, 'h' hidden) and reports each
// answer on the console; it does not run otherwise.
TEST(WindowsAskOnAConsoleChild, DISABLED_AsksTheListedQuestions) {
  const std::optional<std::string> questions = environmentVariable(fromWide(kQuestionsVariable));
  ASSERT_TRUE(questions);
  // Wine hands a program in a pseudo console its parent's standard handles
  // rather than the console's; the console's own are taken then.
  if (!inputIsTerminal()) {
    // cppcheck-suppress leakNoVarFunctionCall ; the console's handles are kept for the process's life
    SetStdHandle(STD_INPUT_HANDLE, openForTheProcess(L"CONIN$"));
    // cppcheck-suppress leakNoVarFunctionCall ; the console's handles are kept for the process's life
    SetStdHandle(STD_OUTPUT_HANDLE, openForTheProcess(L"CONOUT$"));
  }
  // The test types UTF-8, as a terminal sends it; Wine's pseudo console
  // turns typed bytes into characters by the input code page.
  SetConsoleCP(CP_UTF8);
  auto say = [](const std::string& line) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  };
  say(std::string("[console ") + (inputIsTerminal() ? "yes" : "no") + "]\r\n");
  // Wine's console sends no Ctrl-Break (nor a closing) to a program, so the
  // child calls the question's handler as the console would.
  const std::optional<std::string> control = environmentVariable(fromWide(kControlVariable));
  if (control) {
    std::thread([control = *control, say] {
      HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
      DWORD mode = ENABLE_ECHO_INPUT;
      while (GetConsoleMode(input, &mode) && (mode & ENABLE_ECHO_INPUT) != 0) Sleep(10);
      const bool closing = control == "close";
      const bool taken = takeQuestionControlEvent(closing ? CTRL_CLOSE_EVENT : CTRL_BREAK_EVENT);
      GetConsoleMode(input, &mode);
      say(std::string("[") + (closing ? "closing" : "Ctrl-Break") + ": " + (taken ? "taken" : "passed on") + ", echo " +
          ((mode & ENABLE_ECHO_INPUT) != 0 ? "on" : "off") + "]\r\n");
      // The handlers before the question's end the process.
      if (closing) ExitProcess(3);
    }).detach();
  }
  for (std::size_t i = 0; i < questions->size(); ++i) {
    say(answerReport(i + 1, ask(questionPrompt(i + 1), (*questions)[i] == 'h')) + "\r\n");
  }
}

// What a console shows, as the escape sequences that a pseudo console writes
// say it, with the sequences themselves left out (cursor moves and colours;
// the blank after a prompt may become a cursor move).
std::string withoutEscapes(std::string_view shown) {
  std::string text;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\x1b' || i + 1 == shown.size()) {
      text += shown[i];
    } else if (shown[i + 1] == '[') {
      i += 2;
      while (i < shown.size() && (shown[i] < '@' || shown[i] > '~')) ++i;
    } else if (shown[i + 1] == ']') {
      while (i < shown.size() && shown[i] != '\a') ++i;
    } else {
      ++i;
    }
  }
  return text;
}

// This test program asking questions in a pseudo console of its own, whose
// output a thread reads. The test's thread.
class AskInAConsole {
 public:
  explicit AskInAConsole(const std::string& questions, const std::string& control = "") {
    HANDLE inputRead, outputWrite;
    CreatePipe(&inputRead, &input_, nullptr, 0);
    CreatePipe(&output_, &outputWrite, nullptr, 0);
    const HRESULT made = CreatePseudoConsole({1024, 25}, inputRead, outputWrite, 0, &console_);
    CloseHandle(inputRead);
    CloseHandle(outputWrite);
    if (FAILED(made)) return;
    reader_ = std::thread([this] {
      char buffer[4096];
      DWORD got = 0;
      while (ReadFile(output_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        const std::lock_guard lock(mutex_);
        shown_.append(buffer, got);
        grown_.notify_all();
      }
    });

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string attributes(size, '\0');
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    InitializeProcThreadAttributeList(list, 1, 0, &size);
    UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console_, sizeof console_, nullptr,
                              nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = list;
    const std::string self = executablePath().value();
    std::wstring commandLine = toWide(
        windowsCommandLine(self, {"--gtest_also_run_disabled_tests", "--gtest_filter=WindowsAskOnAConsoleChild.*"}));
    SetEnvironmentVariableW(kQuestionsVariable, toWide(questions).c_str());
    if (!control.empty()) SetEnvironmentVariableW(kControlVariable, toWide(control).c_str());
    PROCESS_INFORMATION started{};
    if (CreateProcessW(toWide(self).c_str(), commandLine.data(), nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT,
                       nullptr, nullptr, &startup.StartupInfo, &started)) {
      CloseHandle(started.hThread);
      process_ = started.hProcess;
    }
    SetEnvironmentVariableW(kQuestionsVariable, nullptr);
    SetEnvironmentVariableW(kControlVariable, nullptr);
    DeleteProcThreadAttributeList(list);
  }
  AskInAConsole(const AskInAConsole&) = delete;
  AskInAConsole& operator=(const AskInAConsole&) = delete;
  ~AskInAConsole() {
    if (process_ != nullptr) {
      TerminateProcess(process_, 1);
      CloseHandle(process_);
    }
    // Closing the console ends its output, and with it the reader.
    if (console_ != nullptr) ClosePseudoConsole(console_);
    if (reader_.joinable()) reader_.join();
    CloseHandle(input_);
    CloseHandle(output_);
  }

  bool started() const { return process_ != nullptr; }

  // Keys as a terminal sends them: "\r" is Enter, "\x1a" Ctrl-Z.
  void type(std::string_view keys) {
    DWORD written = 0;
    WriteFile(input_, keys.data(), static_cast<DWORD>(keys.size()), &written, nullptr);
  }

  // Whether `text` shows, escape sequences aside, after what the last
  // successful wait found.
  bool waitFor(std::string_view text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return grown_.wait_for(lock, timeout, [&] {
      const std::string seen = withoutEscapes(shown_);
      const std::size_t at = seen.find(text, awaitedUpTo_);
      if (at == std::string::npos) return false;
      awaitedUpTo_ = at + text.size();
      return true;
    });
  }

  std::string shown() {
    const std::lock_guard lock(mutex_);
    return shown_;
  }

  // The exit status, or nothing when the child still runs after `timeout`.
  std::optional<DWORD> wait(std::chrono::milliseconds timeout) {
    if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD status = 0;
    GetExitCodeProcess(process_, &status);
    CloseHandle(process_);
    process_ = nullptr;
    return status;
  }

 private:
  HANDLE input_ = nullptr, output_ = nullptr, process_ = nullptr;
  HPCON console_ = nullptr;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable grown_;
  std::string shown_;
  std::size_t awaitedUpTo_ = 0;
};

TEST(WindowsAskOnAConsole, ShowsAShownAnswerAndNotAHiddenOneAndKeepsTextExactly) {
  AskInAConsole console("shsss");
  ASSERT_TRUE(console.started());
  // A key whose two halves fall into two reads of the console.
  const std::string hidden = std::string(255, 'x') + "\xF0\x9F\x94\x91 s3cret p\xC3\xA4ss";
  const std::string nonAscii = "J\xC3\xBCrgen \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";

  ASSERT_TRUE(console.waitFor("[console yes]", kShowTimeout)) << console.shown();
  // The prompt's blank may show as a cursor move; the rest is text.
  ASSERT_TRUE(console.waitFor("Question 1:", kShowTimeout)) << console.shown();
  console.type("jane\r");
  EXPECT_TRUE(console.waitFor("jane", kShowTimeout)) << console.shown();
  EXPECT_TRUE(console.waitFor(answerReport(1, {AnswerEnd::line, "jane"}), kShowTimeout)) << console.shown();

  ASSERT_TRUE(console.waitFor("Question 2:", kShowTimeout)) << console.shown();
  console.type(hidden + "\r");
  EXPECT_TRUE(console.waitFor(answerReport(2, {AnswerEnd::line, hidden}), kShowTimeout)) << console.shown();

  // Echo is back on.
  ASSERT_TRUE(console.waitFor("Question 3:", kShowTimeout)) << console.shown();
  console.type(nonAscii + "\r");
  EXPECT_TRUE(console.waitFor(answerReport(3, {AnswerEnd::line, nonAscii}), kShowTimeout)) << console.shown();
  ASSERT_TRUE(console.waitFor("Question 4:", kShowTimeout)) << console.shown();
  console.type("shown again\r");
  EXPECT_TRUE(console.waitFor("shown again", kShowTimeout)) << console.shown();
  EXPECT_TRUE(console.waitFor(answerReport(4, {AnswerEnd::line, "shown again"}), kShowTimeout)) << console.shown();

  // Ctrl-Z, then Enter, at the start of a line ends the input.
  ASSERT_TRUE(console.waitFor("Question 5:", kShowTimeout)) << console.shown();
  console.type("\x1a\r");
  EXPECT_TRUE(console.waitFor(answerReport(5, {AnswerEnd::endOfInput, ""}), kShowTimeout)) << console.shown();

  EXPECT_EQ(console.wait(kShowTimeout), 0u);
  EXPECT_EQ(console.shown().find("s3cret"), std::string::npos) << console.shown();
}

TEST(WindowsAskOnAConsole, CtrlBreakEndsAHiddenQuestionAndDropsWhatWasTyped) {
  AskInAConsole console("hs", "break");
  ASSERT_TRUE(console.started());
  ASSERT_TRUE(console.waitFor("Question 1:", kShowTimeout)) << console.shown();
  console.type("half typed");
  // Echo stays off until the question is over.
  ASSERT_TRUE(console.waitFor("[Ctrl-Break: taken, echo off]", kShowTimeout)) << console.shown();
  // The console was not told, so its read goes on until Enter.
  console.type("\r");
  EXPECT_TRUE(console.waitFor(answerReport(1, {AnswerEnd::interrupted, ""}), kShowTimeout)) << console.shown();
  ASSERT_TRUE(console.waitFor("Question 2:", kShowTimeout)) << console.shown();
  console.type("shown\r");
  EXPECT_TRUE(console.waitFor("shown", kShowTimeout)) << console.shown();
  EXPECT_TRUE(console.waitFor(answerReport(2, {AnswerEnd::line, "shown"}), kShowTimeout)) << console.shown();
  EXPECT_EQ(console.wait(kShowTimeout), 0u);
  EXPECT_EQ(console.shown().find("half"), std::string::npos) << console.shown();
}

TEST(WindowsAskOnAConsole, TheConsoleClosingDuringAHiddenQuestionGetsItsEchoBack) {
  AskInAConsole console("h", "close");
  ASSERT_TRUE(console.started());
  ASSERT_TRUE(console.waitFor("Question 1:", kShowTimeout)) << console.shown();
  EXPECT_TRUE(console.waitFor("[closing: passed on, echo on]", kShowTimeout)) << console.shown();
  EXPECT_EQ(console.wait(kShowTimeout), 3u);
}

}  // namespace
}  // namespace portal
