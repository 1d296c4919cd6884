#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/value.hpp>

#include "core/error.h"

namespace portal {

// Writes JSON without white space, members in their stored order. Doubles
// are written in their shortest exact form ("1.5", not "1.5E0"), so a
// coordinate keeps its full value without looking odd on the wire.
// Infinities and NaN, which JSON cannot hold, are written as null.
void writeJson(const boost::json::value& value, std::string& out);
std::string toJson(const boost::json::value& value);

// The member `key` of an object; null when the value is no object or the
// member is absent or null, since the browser's null means absent.
const boost::json::value* memberOf(const boost::json::value& object, std::string_view key);

// A whole number that fits in 64 signed bits, or nothing.
std::optional<std::int64_t> asInteger(const boost::json::value& value);

// "cannot decode <where>: expected <want>", the text of every member of the
// wrong kind.
Error cannotDecode(std::string_view where, std::string_view want);

// Reads the members of one JSON object into typed fields, the way every
// reply and event of the browser is read: a null member counts as absent,
// an absent member leaves its field as it is, and the first member of the
// wrong kind is the error, named by its path from `where`. A value that is
// not an object reads as one without members, unless expectObject() says
// otherwise. Nested readers share the first error. One thread at a time.
class JsonReader {
 public:
  JsonReader(const boost::json::value& value, std::string where, Error& firstError);

  // Records "expected object" for a value that is neither an object nor null.
  void expectObject();

  // The member, or null when it is absent or null.
  const boost::json::value* find(std::string_view key) const;

  void text(std::string_view key, std::string& out);
  // `want` names the kind in the error text.
  void integer(std::string_view key, std::int64_t& out, std::string_view want = "integer");

  // The same for a member already found, `value` being the member `key`.
  void read(std::string_view key, const boost::json::value& value, std::string& out);
  void read(std::string_view key, const boost::json::value& value, std::int64_t& out,
            std::string_view want = "integer");
  void read(std::string_view key, const boost::json::value& value, double& out);
  void read(std::string_view key, const boost::json::value& value, bool& out);

  // The object read, or null when the value is not an object.
  const boost::json::object* members() const { return value_->if_object(); }

  // A reader of the member, named <where>.<key>; absent reads as empty.
  JsonReader member(std::string_view key) const;
  // The same for a member already found, `value` being the member `key`.
  JsonReader member(std::string_view key, const boost::json::value& value) const;

  // Calls `item` with each element of the member, which must be an array.
  template <class Item>
  void each(std::string_view key, Item&& item) {
    if (const boost::json::value* v = find(key)) each(key, *v, item);
  }
  // The same for a member already found, `value` being the member `key`.
  template <class Item>
  void each(std::string_view key, const boost::json::value& value, Item&& item) {
    if (!value.is_array()) return fail(key, "array");
    for (const boost::json::value& element : value.get_array()) item(element);
  }

  // Records "cannot decode <where>.<key>: expected <want>" (the object
  // itself for an empty key), unless an error came first.
  void fail(std::string_view key, std::string_view want);
  // Records `error` unless one came first.
  void fail(const Error& error);

 private:
  std::string where_;
  Error& error_;
  const boost::json::value* value_;
};

// Runs `read` on a reader of `value` and returns the first error it met.
template <class Read>
Error readJson(const boost::json::value& value, std::string where, Read&& read) {
  Error error;
  JsonReader reader(value, std::move(where), error);
  read(reader);
  return error;
}

}  // namespace portal
