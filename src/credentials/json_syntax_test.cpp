#include "credentials/json_syntax.h"

#include <string>

#include <gtest/gtest.h>

#include "credentials/json_syntax_cases.h"

namespace portal {
namespace {

void expectSyntax(const SyntaxCase& c) {
  SCOPED_TRACE("input: " + c.input);
  EXPECT_EQ(checkJsonSyntax(c.input).text(), c.error);
}

TEST(JsonSyntaxTest, AcceptsWellFormedValues) {
  for (const auto& c : kWellFormedJson) expectSyntax(c);
}

TEST(JsonSyntaxTest, TruncatedInputIsUnexpectedEnd) {
  for (const auto& c : kTruncatedJson) expectSyntax(c);
}

TEST(JsonSyntaxTest, NamesTheOffendingByteAndItsPlace) {
  for (const auto& c : kMisplacedBytes) expectSyntax(c);
}

TEST(JsonSyntaxTest, ShowsTheOffendingByteReadably) {
  for (const auto& c : kUnprintableBytes) expectSyntax(c);
}

TEST(JsonSyntaxTest, NestingDeeperThanTheLimitFails) {
  EXPECT_TRUE(checkJsonSyntax(nestedArrays(kMaxJsonNesting)).ok());
  EXPECT_TRUE(checkJsonSyntax(nestedObjects(kMaxJsonNesting)).ok());
  EXPECT_EQ(checkJsonSyntax(nestedArrays(kMaxJsonNesting + 1)).text(), "invalid character '[' exceeded max depth");
  EXPECT_EQ(checkJsonSyntax(nestedObjects(kMaxJsonNesting + 1)).text(), "invalid character '{' exceeded max depth");
  // Depth counts open containers, not how many were ever opened.
  std::string wide;
  for (int i = 0; i < 3; ++i) wide += nestedArrays(kMaxJsonNesting - 1) + ",";
  EXPECT_TRUE(checkJsonSyntax("[" + wide + "1]").ok());
}

TEST(JsonSyntaxTest, ReportsTheFirstErrorOnly) {
  // The scan stops at the first bad byte even when later bytes are also bad
  // and the input is cut short.
  EXPECT_EQ(checkJsonSyntax("[1,x,y").text(), "invalid character 'x' looking for beginning of value");
}

}  // namespace
}  // namespace portal
