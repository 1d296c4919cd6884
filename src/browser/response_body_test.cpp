#include "browser/response_body.h"

#include <string>

#include <gtest/gtest.h>

namespace portal {
namespace {

TEST(ResponseBody, DecodesABase64Body) {
  const struct {
    const char* text;
    const char* bytes;  // null: malformed
  } cases[] = {
      {"", ""},         {"TElWRQ==", "LIVE"}, {"PGFjaz5uYWNrPC9hY2s+", "<ack>nack</ack>"},
      {"YQ==", "a"},    {"YWI=", "ab"},       {"YWJj", "abc"},
      {"YWJ", nullptr}, {"YQ=a", nullptr},    {"Y!==", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::string> decoded = decodeBase64(c.text);
    if (c.bytes == nullptr) {
      EXPECT_FALSE(decoded.ok());
    } else {
      ASSERT_TRUE(decoded.ok()) << decoded.error().text();
      EXPECT_EQ(decoded.value(), c.bytes);
    }
  }
}

}  // namespace
}  // namespace portal
