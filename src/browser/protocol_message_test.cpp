#include "browser/protocol_message.h"

#include <string>

#include <gtest/gtest.h>

namespace portal {
namespace {

std::string nestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A peer could otherwise nest a message deep enough to overflow the
// reading thread's stack.
TEST(DecodeMessageTest, NestingIsBoundedWellAboveRealMessages) {
  auto nestedParams = [](int depth) { return R"({"method":"X.y","params":)" + nestedArrays(depth - 1) + "}"; };
  EXPECT_TRUE(decodeMessage(nestedParams(kMaxJsonDepth)).ok());
  EXPECT_FALSE(decodeMessage(nestedParams(kMaxJsonDepth + 1)).ok());
  EXPECT_FALSE(decodeMessage(nestedParams(100000)).ok());
}

}  // namespace
}  // namespace portal
