// The one translation unit that compiles Boost.JSON's implementation.
#include <boost/json/src.hpp>

#include "browser/json.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace portal {

void writeJson(const boost::json::value& value, std::string& out) {
  switch (value.kind()) {
    case boost::json::kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& member : value.get_object()) {
        if (!first) out.push_back(',');
        first = false;
        out += boost::json::serialize(boost::json::string_view(member.key()));
        out.push_back(':');
        writeJson(member.value(), out);
      }
      out.push_back('}');
      return;
    }
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        writeJson(item, out);
      }
      out.push_back(']');
      return;
    }
    case boost::json::kind::double_: {
      // JSON has no infinity (a number such as 1e400 in a browser's reply
      // reads as one); like JavaScript's JSON.stringify, write null.
      if (!std::isfinite(value.get_double())) {
        out += "null";
        return;
      }
      char buf[32];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value.get_double());
      out.append(buf, end);
      return;
    }
    default: out += boost::json::serialize(value); return;
  }
}

std::string toJson(const boost::json::value& value) {
  std::string out;
  writeJson(value, out);
  return out;
}

const boost::json::value* memberOf(const boost::json::value& object, std::string_view key) {
  const boost::json::object* members = object.if_object();
  if (!members) return nullptr;
  const boost::json::value* v = members->if_contains(boost::json::string_view(key.data(), key.size()));
  return (v && !v->is_null()) ? v : nullptr;
}

std::optional<std::int64_t> asInteger(const boost::json::value& value) {
  if (value.is_int64()) return value.get_int64();
  if (value.is_uint64() && value.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value.get_uint64());
  }
  return std::nullopt;
}

Error cannotDecode(std::string_view where, std::string_view want) {
  return Error::make("cannot decode " + std::string(where) + ": expected " + std::string(want));
}

JsonReader::JsonReader(const boost::json::value& value, std::string where, Error& firstError)
    : where_(std::move(where)), error_(firstError), value_(&value) {}

void JsonReader::expectObject() {
  if (!value_->is_object() && !value_->is_null()) fail("", "object");
}

const boost::json::value* JsonReader::find(std::string_view key) const { return memberOf(*value_, key); }

void JsonReader::text(std::string_view key, std::string& out) {
  if (const boost::json::value* v = find(key)) read(key, *v, out);
}

void JsonReader::integer(std::string_view key, std::int64_t& out, std::string_view want) {
  if (const boost::json::value* v = find(key)) read(key, *v, out, want);
}

void JsonReader::read(std::string_view key, const boost::json::value& value, std::string& out) {
  if (!value.is_string()) return fail(key, "string");
  out = value.get_string();
}

void JsonReader::read(std::string_view key, const boost::json::value& value, std::int64_t& out, std::string_view want) {
  auto n = asInteger(value);
  if (!n) return fail(key, want);
  out = *n;
}

void JsonReader::read(std::string_view key, const boost::json::value& value, double& out) {
  if (!value.is_number()) return fail(key, "number");
  out = value.to_number<double>();
}

void JsonReader::read(std::string_view key, const boost::json::value& value, bool& out) {
  if (!value.is_bool()) return fail(key, "boolean");
  out = value.get_bool();
}

JsonReader JsonReader::member(std::string_view key) const {
  static const boost::json::value absent;
  const boost::json::value* v = find(key);
  return member(key, v ? *v : absent);
}

JsonReader JsonReader::member(std::string_view key, const boost::json::value& value) const {
  return JsonReader(value, where_ + "." + std::string(key), error_);
}

void JsonReader::fail(std::string_view key, std::string_view want) {
  if (!error_) error_ = cannotDecode(key.empty() ? where_ : where_ + "." + std::string(key), want);
}

void JsonReader::fail(const Error& error) {
  if (!error_) error_ = error;
}

}  // namespace portal
