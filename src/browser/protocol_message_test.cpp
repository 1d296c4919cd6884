#include "browser/protocol_message.h"

#include <string>

#include <gtest/gtest.h>

namespace portal {
namespace {

std::string nestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A peer could otherwise nest a message deep enough to overflow the
// reading thread's stack.
TEST(ParseJsonTest, NestingIsBoundedWellAboveRealMessages) {
  EXPECT_TRUE(parseJson(nestedArrays(kMaxJsonDepth)).ok());
  EXPECT_FALSE(parseJson(nestedArrays(kMaxJsonDepth + 1)).ok());
  EXPECT_FALSE(decodeMessage(R"({"method":"X.y","params":{"a":)" + nestedArrays(100000) + "}}").ok());
}

}  // namespace
}  // namespace portal
