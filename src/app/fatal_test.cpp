#include "app/fatal.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace portal {
namespace {

// Exit handlers and static destructors would run under threads the program
// leaves behind; a handler that changes the status shows whether any ran.
void exitHandlerThatMustNotRun() { std::_Exit(3); }

TEST(FatalDeathTest, LogsTheErrorAndExitsWithOneWithoutExitHandlers) {
  EXPECT_EXIT(
      {
        std::atexit(exitHandlerThatMustNotRun);
        fatal(Error::make("config broke"));
      },
      ::testing::ExitedWithCode(1),
      // A pattern both of GoogleTest's regex dialects read alike; the time
      // stamp's form is checked where the program's output is read whole.
      "^.+ FATAL: config broke\n$");
}

TEST(FatalDeathTest, SuccessExitsWithZeroWithoutExitHandlers) {
  EXPECT_EXIT(
      {
        std::atexit(exitHandlerThatMustNotRun);
        exitSuccess();
      },
      ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace portal
