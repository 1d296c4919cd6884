#include "platform/system_message.h"

#include <gtest/gtest.h>

namespace portal {
namespace {

TEST(WindowsSystemMessage, HasNoLineBreakAndFallsBackToTheNumber) {
  const std::string fileNotFound = systemMessage(2);  // the wording is the system's own
  ASSERT_FALSE(fileNotFound.empty());
  EXPECT_EQ(fileNotFound.find_first_of("\r\n"), std::string::npos) << fileNotFound;
  EXPECT_EQ(systemMessage(0x2000FFFF), "winapi error #536936447");
}

}  // namespace
}  // namespace portal
