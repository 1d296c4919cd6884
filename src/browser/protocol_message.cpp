#include "browser/protocol_message.h"

#include <cstddef>
#include <mutex>
#include <utility>

#include <boost/json.hpp>

#include "browser/json.h"
#include "core/format.h"

namespace portal {

namespace json = boost::json;

namespace {

Result<json::value> parseJsonInto(std::string_view text, json::storage_ptr storage) {
  json::parse_options options;
  // The parser recurses per level, so the limit also bounds the stack a
  // message can take on the reading thread (Windows gives threads 1 MB).
  options.max_depth = kMaxJsonDepth;
  boost::system::error_code ec;
  json::value value = json::parse(json::string_view(text.data(), text.size()), ec, std::move(storage), options);
  if (ec) return Error::make(ec.message());
  return value;
}

// The JSON of one message lives in an arena of its own: parsing takes no
// allocation of its own per value, and the whole tree goes at once with the
// message's last value. A page's node lists come as messages of megabytes,
// which would otherwise cost as much time and memory in the allocator as in
// parsing. Nothing is freed in it before the end. Whoever copies one of the
// message's values, on whatever thread, copies into the arena, so it takes
// a lock once the message is handed out; the parse itself, which makes
// nearly all of the arena's allocations, runs on one thread before anyone
// else can see the tree, and takes none. Called by the decoding thread until
// share(), then by any thread.
class MessageArena final : public json::memory_resource {
 public:
  // `self` learns where the arena is: the shared owner made by
  // json::make_shared_resource holds it as a member, out of reach otherwise.
  MessageArena(std::size_t firstBlock, MessageArena*& self) : arena_(firstBlock) { self = this; }

  // From now on other threads may allocate. Called before the message
  // leaves the decoding thread, so the hand-over orders it before their use.
  void share() { shared_ = true; }

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (!shared_) return arena_.allocate(bytes, alignment);
    std::lock_guard lock(mutex_);
    return arena_.allocate(bytes, alignment);
  }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const json::memory_resource& other) const noexcept override { return this == &other; }

  std::mutex mutex_;
  json::monotonic_resource arena_;
  bool shared_ = false;
};

Error wrongKind(std::string_view member, std::string_view want) {
  return cannotDecode("message member " + std::string(member), want);
}

// A member that must be a whole number of 64 bits.
bool readInteger(const json::value& v, std::int64_t& out) {
  auto n = asInteger(v);
  if (n) out = *n;
  return n.has_value();
}

}  // namespace

Result<json::value> parseJson(std::string_view text) { return parseJsonInto(text, {}); }

std::string encodeMessage(const ProtocolMessage& message) {
  json::object out;
  if (message.id != 0) out["id"] = message.id;
  if (!message.sessionId.empty()) out["sessionId"] = message.sessionId;
  if (!message.method.empty()) out["method"] = message.method;
  if (!message.params.is_null()) out["params"] = message.params;
  if (!message.result.is_null()) out["result"] = message.result;
  if (message.error) out["error"] = json::object{{"code", message.error->code}, {"message", message.error->message}};
  return toJson(out);
}

Result<ProtocolMessage> decodeMessage(std::string_view text) {
  MessageArena* arenaItself = nullptr;
  // A parsed tree takes about three times its text; room the tree does not
  // use is never touched, so it costs no memory.
  json::storage_ptr arena = json::make_shared_resource<MessageArena>(4 * text.size() + 256, arenaItself);
  auto parsed = parseJsonInto(text, arena);
  if (!parsed.ok()) return parsed.error();
  json::value& root = parsed.value();
  if (!root.is_object()) return Error::make("cannot decode message: not a JSON object");
  // In the arena too, so that params and result move in rather than copy.
  ProtocolMessage message{.id = 0,
                          .sessionId = {},
                          .method = {},
                          .params = json::value(arena),
                          .result = json::value(arena),
                          .error = std::nullopt};
  for (auto& member : root.get_object()) {
    json::value& v = member.value();
    if (v.is_null()) continue;
    std::string_view name = member.key();
    if (name == "id") {
      if (!readInteger(v, message.id)) return wrongKind(name, "integer");
    } else if (name == "sessionId") {
      if (!v.is_string()) return wrongKind(name, "string");
      message.sessionId = v.get_string();
    } else if (name == "method") {
      if (!v.is_string()) return wrongKind(name, "string");
      message.method = v.get_string();
    } else if (name == "params") {
      message.params = std::move(v);
    } else if (name == "result") {
      message.result = std::move(v);
    } else if (name == "error") {
      if (!v.is_object()) return wrongKind(name, "object");
      ProtocolError error;
      for (auto& field : v.get_object()) {
        if (field.value().is_null()) continue;
        if (field.key() == "code") {
          if (!readInteger(field.value(), error.code)) return wrongKind("error.code", "integer");
        } else if (field.key() == "message") {
          if (!field.value().is_string()) return wrongKind("error.message", "string");
          error.message = field.value().get_string();
        }
      }
      message.error = std::move(error);
    }
  }
  arenaItself->share();
  return message;
}

std::string describeMessage(const ProtocolMessage& message) {
  const std::string error = message.error ? "{Code:" + std::to_string(message.error->code) +
                                                ", Message:" + quote(message.error->message) + "}"
                                          : "nil";
  return "ProtocolMessage{ID:" + std::to_string(message.id) + ", SessionID:" + quote(message.sessionId) +
         ", Method:" + quote(message.method) +
         ", Params:" + (message.params.is_null() ? std::string() : toJson(message.params)) +
         ", Result:" + (message.result.is_null() ? std::string() : toJson(message.result)) + ", Error:" + error + "}";
}

Error toError(const ProtocolError& error) { return Error::protocol(error.code, error.message); }

}  // namespace portal
