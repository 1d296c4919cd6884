// checkJsonSyntax's verdicts held against Boost.JSON's parser, over the
// syntax check's own table and the places where the two are known to need
// evening out.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "credentials/json_syntax.h"
#include "credentials/json_syntax_cases.h"
#include "testsupport/json_syntax_reference.h"

namespace portal {
namespace {

void expectAgreement(const std::string& input) {
  SCOPED_TRACE("input: " + input.substr(0, 80));
  EXPECT_EQ(syntaxVerdictDisagreement(input), "");
}

TEST(JsonSyntaxDifferentialTest, AgreesOnTheSyntaxTable) {
  for (const SyntaxCase& c : kWellFormedJson) expectAgreement(c.input);
  for (const SyntaxCase& c : kTruncatedJson) expectAgreement(c.input);
  for (const SyntaxCase& c : kMisplacedBytes) expectAgreement(c.input);
  for (const SyntaxCase& c : kUnprintableBytes) expectAgreement(c.input);
  for (std::size_t depth : {kMaxJsonNesting, kMaxJsonNesting + 1}) {
    expectAgreement(nestedArrays(depth));
    expectAgreement(nestedObjects(depth));
  }
}

TEST(JsonSyntaxDifferentialTest, AgreesWhereTheRulesNeedEveningOut) {
  const std::string cases[] = {
      // Bytes that are not UTF-8, in values and keys, and outside strings.
      "\"\xff\"", "{\"\xc0\xaf\":\"\xed\xa0\x80\"}", "[\xff]", "\xf4\x90\x80\x80",
      // Surrogate escapes, paired or not, and a backslash that only looks
      // like the start of one.
      R"("\ud800")", R"("\uDC00\uD800")", R"("\ud83d\ude00")", R"("\\ud800")", R"("\ud80")", R"(\ud800)",
      // Numbers of any size.
      "1e400", "-1e-400", "1e9999999999", "1E+00000000000000000001", "123456789012345678901234567890",
      "0.00000000000000000000000000000000000000000001e-99999999999", "[01234567890123]", R"("\u12345678901234")",
      // Duplicate keys are fine; comments and trailing commas are not.
      R"({"a":1,"a":2})", "[1]//", "/* x */ 1", "[1,]", R"({"a":1,})"};
  for (const std::string& input : cases) expectAgreement(input);
}

TEST(JsonSyntaxDifferentialTest, EveningOutChangesOnlySurrogateEscapesAndLongDigitRuns) {
  const struct {
    std::string input;
    std::string evened;
  } cases[] = {
      {R"(["\uD800","\udfff","\ud7ff","\ue000"])", R"(["\u0041","\u0041","\ud7ff","\ue000"])"},
      {R"("\\uD800")", R"("\\u0041")"},
      {"1e12345678901", "1e123456789"},
      {"[1234567890,-0.0000000001]", "[123456789,-0.000000000]"},
      {"\"\xff\"", "\"\xff\""},
  };
  for (const auto& c : cases) EXPECT_EQ(evenedOutForReference(c.input), c.evened) << c.input;
}

}  // namespace
}  // namespace portal
