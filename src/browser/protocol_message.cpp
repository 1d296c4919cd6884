#include "browser/protocol_message.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include "browser/events.h"
#include "browser/json.h"
#include "core/format.h"

namespace portal {

namespace json = boost::json;

namespace {

using error_code = boost::system::error_code;

// Builds a message's tree as the parser walks its text, except for the
// node list of a DOM.setChildNodes event, which a big page sends as
// megabytes of nodes that would take several times their text as a tree.
// Each element of that list is built alone, in an arena of its own on room
// that the elements share, and decoded into a node as soon as it is
// complete; the list stays empty in the tree. The list is known by its
// path, params.nodes, once the method has named the event; a later list or
// params replaces it, as a later member does in the tree.
class MessageBuilder {
 public:
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  explicit MessageBuilder(bool streamNodes) : streamNodes_(streamNodes) { tree.reset(); }

  json::value_stack tree;
  std::optional<Result<std::vector<DomNodePtr>>> nodes;
  // A name or text of the envelope or of params came in pieces (around
  // escapes, which no browser writes there), so the path was not followed.
  bool pathUnsure = false;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return open(false); }
  bool on_array_begin(error_code&) { return open(true); }
  bool on_object_end(std::size_t n, error_code&) { return close(n, false); }
  bool on_array_end(std::size_t n, error_code&) { return close(n, true); }
  bool on_key_part(json::string_view s, std::size_t, error_code&) { return piece(s); }
  bool on_key(json::string_view s, std::size_t, error_code&) {
    if (depth_ == 1) envelopeKey_ = s;
    if (depth_ == 2) paramsKey_ = s;
    if (depth_ == 1 && s == "params") nodes.reset();
    target().push_key(s);
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, error_code&) { return piece(s); }
  bool on_string(json::string_view s, std::size_t, error_code&) {
    if (depth_ == 1 && envelopeKey_ == "method") method_ = s;
    return scalar(&json::value_stack::push_string, s);
  }
  bool on_number_part(json::string_view, error_code&) { return true; }
  bool on_int64(std::int64_t i, json::string_view, error_code&) { return scalar(&json::value_stack::push_int64, i); }
  bool on_uint64(std::uint64_t u, json::string_view, error_code&) { return scalar(&json::value_stack::push_uint64, u); }
  bool on_double(double d, json::string_view, error_code&) { return scalar(&json::value_stack::push_double, d); }
  bool on_bool(bool b, error_code&) { return scalar(&json::value_stack::push_bool, b); }
  bool on_null(error_code&) { return scalar(&json::value_stack::push_null); }
  bool on_comment_part(json::string_view, error_code&) { return true; }
  bool on_comment(json::string_view, error_code&) { return true; }

 private:
  bool piece(json::string_view s) {
    pathUnsure = pathUnsure || depth_ <= 2;
    target().push_chars(s);
    return true;
  }

  // Where the next value goes: the list element it belongs to, which its
  // first piece starts, or else the tree.
  json::value_stack& target() {
    if (listDepth_ != 0 && depth_ == listDepth_ && !inElement_) {
      element_.reset(&elementArena_.emplace(elementRoom_.data(), elementRoom_.size()));
      inElement_ = true;
    }
    return inElement_ ? element_ : tree;
  }

  bool open(bool array) {
    if (array && streamNodes_ && depth_ == 2 && envelopeKey_ == "params" && paramsKey_ == "nodes" &&
        method_ == "DOM.setChildNodes") {
      listDepth_ = depth_ + 1;
      nodes.emplace(std::vector<DomNodePtr>());
    } else {
      target();
    }
    ++depth_;
    return true;
  }

  bool close(std::size_t n, bool array) {
    --depth_;
    if (depth_ + 1 == listDepth_) {
      listDepth_ = 0;
      tree.push_array(0);
      return true;
    }
    json::value_stack& to = target();
    array ? to.push_array(n) : to.push_object(n);
    finishElement();
    return true;
  }

  template <class... Args>
  bool scalar(void (json::value_stack::*push)(Args...), Args... args) {
    (target().*push)(args...);
    finishElement();
    return true;
  }

  // Decodes the element just completed, unless an earlier one failed, and
  // frees its tree for the next.
  void finishElement() {
    if (!inElement_ || depth_ != listDepth_) return;
    inElement_ = false;
    if (nodes->ok()) {
      auto node = decodeNode(element_.release());
      if (node.ok()) {
        nodes->value().push_back(std::move(node).value());
      } else {
        *nodes = node.error();
      }
    }
    element_.reset();
    elementArena_.reset();
  }

  bool streamNodes_;
  json::value_stack element_;
  // Room for an element's tree, which a bigger one outgrows into blocks
  // that go with its arena.
  std::array<unsigned char, 4096> elementRoom_;
  std::optional<json::monotonic_resource> elementArena_;
  // Open objects and arrays; 1 inside the envelope.
  int depth_ = 0;
  // Depth inside the streamed list, or 0.
  int listDepth_ = 0;
  bool inElement_ = false;
  std::string envelopeKey_;
  std::string paramsKey_;
  std::string method_;
};

// Parses the whole text as one JSON value; `nodes` gets the streamed list.
Result<json::value> parseMessage(std::string_view text, bool streamNodes,
                                 std::optional<Result<std::vector<DomNodePtr>>>& nodes) {
  json::parse_options options;
  // The parser recurses per level, so the limit also bounds the stack a
  // message can take on the reading thread (Windows gives threads 1 MB).
  options.max_depth = kMaxJsonDepth;
  json::basic_parser<MessageBuilder> parser(options, streamNodes);
  error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && used < text.size()) ec = json::error::extra_data;
  if (ec) return Error::make(ec.message());
  json::value root = parser.handler().tree.release();
  // A second method, or names written in pieces, which no browser sends,
  // leave the list to the tree.
  const json::value* method = memberOf(root, "method");
  const bool named = method && method->is_string() && method->get_string() == "DOM.setChildNodes";
  nodes = std::move(parser.handler().nodes);
  if (nodes && (parser.handler().pathUnsure || !named)) {
    return parseMessage(text, false, nodes);
  }
  return root;
}

}  // namespace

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
  ProtocolMessage message;
  auto parsed = parseMessage(text, true, message.nodes);
  if (!parsed.ok()) return parsed.error();
  json::value& root = parsed.value();
  if (!root.is_object()) return Error::make("cannot decode message: not a JSON object");
  Error error = readJson(root, "message", [&message](JsonReader& r) {
    r.integer("id", message.id);
    r.text("sessionId", message.sessionId);
    r.text("method", message.method);
    if (const json::value* v = r.find("error")) {
      JsonReader fields = r.member("error", *v);
      fields.expectObject();
      fields.integer("code", message.error.emplace().code);
      fields.text("message", message.error->message);
    }
  });
  if (error) return error;
  // Moved, not copied: params and result can be large.
  auto take = [&root](json::string_view key, json::value& into) {
    json::value* v = root.get_object().if_contains(key);
    if (v && !v->is_null()) into = std::move(*v);
  };
  take("params", message.params);
  take("result", message.result);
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
