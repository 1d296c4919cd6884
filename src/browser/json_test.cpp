#include "browser/json.h"

#include <limits>

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace portal {
namespace {

TEST(WriteJsonTest, WritesNumbersInTheirShortestExactForm) {
  boost::json::object params;
  params["x"] = 1.5;
  params["y"] = 0.1;
  params["n"] = -3;
  params["big"] = 1e300;
  EXPECT_EQ(toJson(params), R"({"x":1.5,"y":0.1,"n":-3,"big":1e+300})");
}

// Found by fuzzing: a number too large for a double reads as infinity, and
// writing that as "inf" made text no JSON reader accepts.
TEST(WriteJsonTest, WritesNonFiniteNumbersAsNull) {
  const double inf = std::numeric_limits<double>::infinity();
  boost::json::array values{inf, -inf, std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ(toJson(values), "[null,null,null]");
  EXPECT_EQ(toJson(boost::json::parse(R"({"t":1e400})")), R"({"t":null})");
}

}  // namespace
}  // namespace portal
