#pragma once

#include <string>

#include <boost/json/value.hpp>

namespace portal {

// Writes JSON without white space, members in their stored order. Doubles
// are written in their shortest exact form ("1.5", not "1.5E0"), so a
// coordinate keeps its full value without looking odd on the wire.
// Infinities and NaN, which JSON cannot hold, are written as null.
void writeJson(const boost::json::value& value, std::string& out);
std::string toJson(const boost::json::value& value);

}  // namespace portal
