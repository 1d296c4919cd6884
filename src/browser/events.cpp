#include "browser/events.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/describe/members.hpp>
#include <boost/json.hpp>
#include <boost/mp11/algorithm.hpp>
#include <boost/mp11/list.hpp>

#include "browser/json.h"
#include "core/format.h"

namespace portal {

namespace json = boost::json;

namespace {

constexpr std::string_view kEventNames[] = {
#include "browser/event_names.inc"
};

// Every record's method is one the protocol defines (a misspelt one would
// never be decoded).
static_assert([]<class... Records>(std::variant<OtherEvent, Records...>*) {
  return (std::ranges::binary_search(kEventNames, Records::kMethod) && ...);
}(static_cast<EventRecord*>(nullptr)));

template <class T>
constexpr bool kIsDescribed = boost::describe::has_describe_members<T>::value;

template <class T>
void readRecord(JsonReader& reader, T& out);

// One member, `value` being the member `key` of the reader's object, read by
// the kind of its field. Nodes are decoded whole, under their own name;
// lists of backend nodes keep the list's path.
template <class T>
requires requires(JsonReader& r, const json::value& value, T& out) { r.read("", value, out); }
void readField(JsonReader& r, std::string_view key, const json::value& value, T& out) { r.read(key, value, out); }
void readField(JsonReader&, std::string_view, const json::value& value, json::value& out) { out = value; }
void readField(JsonReader& r, std::string_view key, const json::value& value, SparseText& out) {
  std::string text;
  r.read(key, value, text);
  out = text;
}

void readField(JsonReader& r, std::string_view, const json::value& value, DomNodePtr& out) {
  auto decoded = decodeNode(value);
  if (!decoded.ok()) return r.fail(decoded.error());
  out = std::move(decoded.value());
}

void readField(JsonReader& r, std::string_view key, const json::value& value, std::vector<std::string>& out) {
  r.each(key, value, [&](const json::value& item) {
    if (item.is_string()) {
      out.emplace_back(item.get_string());
    } else if (item.is_null()) {
      out.emplace_back();
    } else {
      r.fail(key, "list of strings");
    }
  });
}

void readField(JsonReader& r, std::string_view key, const json::value& value, std::vector<std::int64_t>& out) {
  r.each(key, value, [&](const json::value& item) {
    if (!item.is_int64()) return r.fail(key, "list of integers");
    out.push_back(item.get_int64());
  });
}

template <class T>
requires kIsDescribed<T>
void readField(JsonReader& r, std::string_view key, const json::value& value, T& out) {
  JsonReader inner = r.member(key, value);
  inner.expectObject();
  readRecord(inner, out);
}

template <class T>
requires kIsDescribed<T>
void readField(JsonReader& r, std::string_view key, const json::value& value, std::unique_ptr<T>& out) {
  out = std::make_unique<T>();
  readField(r, key, value, *out);
}

// Lists of nodes or of records: each element read as a member of the list's name.
template <class T>
requires kIsDescribed<T> || std::is_same_v<T, DomNodePtr>
void readField(JsonReader& r, std::string_view key, const json::value& value, std::vector<T>& out) {
  if (value.is_array()) out.reserve(value.get_array().size());
  r.each(key, value, [&](const json::value& item) { readField(r, key, item, out.emplace_back()); });
}

template <class T>
using MembersOf = boost::describe::describe_members<T, boost::describe::mod_public>;

// One member the decoder reads, by its name in the object: a member of the
// record itself (no Group), or of the sparse record Group, which is made
// only when the object has one of its members.
template <class Group, class Member>
struct Field {
  static constexpr std::string_view kName = Member::name;
  template <class T>
  static auto& in(T& out) {
    if constexpr (std::is_void_v<Group>) {
      return out.*Member::pointer;
    } else {
      return (out.*Group::pointer).make().*Member::pointer;
    }
  }
};

template <class Member, class Type>
struct FieldsOfMember {
  using type = boost::mp11::mp_list<Field<void, Member>>;
};
template <class Group, class Record>
struct FieldsOfMember<Group, SparseRecord<Record>> {
  template <class Member>
  using GroupField = Field<Group, Member>;
  using type = boost::mp11::mp_rename<boost::mp11::mp_transform<GroupField, MembersOf<Record>>, boost::mp11::mp_list>;
};
template <class Type, class Record>
Type typeOfMember(Type Record::*);
template <class Member>
using FieldsOf = typename FieldsOfMember<Member, decltype(typeOfMember(Member::pointer))>::type;

// The fields of T in the order of its description, a sparse record's in its place.
template <class T>
using Fields = boost::mp11::mp_apply<boost::mp11::mp_append, boost::mp11::mp_transform<FieldsOf, MembersOf<T>>>;

// The positions of T's fields by name.
template <class T>
const std::unordered_map<std::string_view, std::size_t>& fieldPositions() {
  static const auto positions = [] {
    std::unordered_map<std::string_view, std::size_t> byName;
    std::size_t position = 0;
    boost::mp11::mp_for_each<Fields<T>>([&](auto field) { byName.emplace(field.kName, position++); });
    return byName;
  }();
  return positions;
}

// Reads every field of `out` in the order of its description, so that the
// first member of the wrong kind in that order is the error. A node has
// some thirty fields of which the browser sends a few, so the object is
// walked once rather than searched for each of them.
template <class T>
void readRecord(JsonReader& reader, T& out) {
  using Members = Fields<T>;
  const json::object* object = reader.members();
  if (!object) return;
  const auto& positions = fieldPositions<T>();
  std::array<const json::value*, boost::mp11::mp_size<Members>::value> found{};
  for (const auto& member : *object) {
    if (member.value().is_null()) continue;
    if (auto at = positions.find(member.key()); at != positions.end()) found[at->second] = &member.value();
  }
  boost::mp11::mp_for_each<boost::mp11::mp_iota<boost::mp11::mp_size<Members>>>([&](auto i) {
    if (const json::value* value = found[i]) {
      using FieldAt = boost::mp11::mp_at_c<Members, i>;
      readField(reader, FieldAt::kName, *value, FieldAt::in(out));
    }
  });
}

using Decoder = EventRecord (*)(JsonReader&);

template <class Record>
EventRecord decodeRecord(JsonReader& reader) {
  EventRecord record(std::in_place_type<Record>);
  readRecord(reader, std::get<Record>(record));
  return record;
}

// The decoder of every record kind, by its method.
const std::unordered_map<std::string_view, Decoder>& decoders() {
  static const auto table = [] {
    std::unordered_map<std::string_view, Decoder> byMethod;
    boost::mp11::mp_for_each<boost::mp11::mp_rest<EventRecord>>(
        [&](auto record) { byMethod.emplace(decltype(record)::kMethod, &decodeRecord<decltype(record)>); });
    return byMethod;
  }();
  return table;
}

}  // namespace

bool isKnownEvent(std::string_view method) { return std::ranges::binary_search(kEventNames, method); }

Result<Event> decodeEvent(const std::string& method, const json::value& params) {
  if (!isKnownEvent(method)) return Error::make("unknown command or event " + quote(method));
  Error error;
  JsonReader reader(params, method, error);
  reader.expectObject();
  auto found = decoders().find(method);
  EventRecord record = found == decoders().end() ? EventRecord(OtherEvent{params}) : found->second(reader);
  if (error) return error;
  return Event{method, std::move(record)};
}

Result<Event> decodeEventMessage(ProtocolMessage message) {
  const std::string& method = message.method;
  if (!isKnownEvent(method)) return Error::make("unknown command or event " + quote(method));
  if (message.params.is_null() && message.result.is_null()) return Error::make("msg missing params or result");
  auto event = decodeEvent(method, message.params.is_null() ? message.result : message.params);
  auto* set = event.ok() ? std::get_if<SetChildNodes>(&event.value().record) : nullptr;
  if (set && message.nodes) {
    if (!message.nodes->ok()) return message.nodes->error();
    set->nodes = std::move(message.nodes->value());
  }
  return event;
}

Result<DomNodePtr> decodeNode(const json::value& value) {
  auto node = std::make_shared<DomNode>();
  Error error = readJson(value, "DOM.Node", [&](JsonReader& reader) {
    reader.expectObject();
    readRecord(reader, *node);
  });
  if (error) return error;
  return node;
}

}  // namespace portal
