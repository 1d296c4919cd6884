#include "browser/protocol_message.h"

#include <boost/json.hpp>

#include "browser/json.h"
#include "core/format.h"

namespace portal {

namespace json = boost::json;

Result<json::value> parseJson(std::string_view text) {
  json::parse_options options;
  // The parser recurses per level, so the limit also bounds the stack a
  // message can take on the reading thread (Windows gives threads 1 MB).
  options.max_depth = kMaxJsonDepth;
  boost::system::error_code ec;
  json::value value = json::parse(json::string_view(text.data(), text.size()), ec, {}, options);
  if (ec) return Error::make(ec.message());
  return value;
}

std::string encodeMessage(const ProtocolMessage& message) {
  std::string out;
  out.reserve(128);
  out.push_back('{');
  bool first = true;
  auto key = [&](std::string_view name) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out.append(name);
    out += "\":";
  };
  if (message.id != 0) {
    key("id");
    out += std::to_string(message.id);
  }
  if (!message.sessionId.empty()) {
    key("sessionId");
    out += json::serialize(json::string_view(message.sessionId));
  }
  if (!message.method.empty()) {
    key("method");
    out += json::serialize(json::string_view(message.method));
  }
  if (!message.params.is_null()) {
    key("params");
    writeJson(message.params, out);
  }
  if (!message.result.is_null()) {
    key("result");
    writeJson(message.result, out);
  }
  if (message.error) {
    key("error");
    out += "{\"code\":" + std::to_string(message.error->code) +
           ",\"message\":" + json::serialize(json::string_view(message.error->message)) + "}";
  }
  out.push_back('}');
  return out;
}

namespace {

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

Result<ProtocolMessage> decodeMessage(std::string_view text) {
  auto parsed = parseJson(text);
  if (!parsed.ok()) return parsed.error();
  json::value& root = parsed.value();
  if (!root.is_object()) return Error::make("cannot decode message: not a JSON object");
  ProtocolMessage message;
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
  return message;
}

std::string describeMessage(const ProtocolMessage& message) {
  std::string out = "ProtocolMessage{ID:" + std::to_string(message.id) + ", SessionID:" + quote(message.sessionId) +
                    ", Method:" + quote(message.method) +
                    ", Params:" + (message.params.is_null() ? std::string() : toJson(message.params)) +
                    ", Result:" + (message.result.is_null() ? std::string() : toJson(message.result)) + ", Error:";
  if (message.error) {
    out += "{Code:" + std::to_string(message.error->code) + ", Message:" + quote(message.error->message) + "}";
  } else {
    out += "nil";
  }
  out += "}";
  return out;
}

Error toError(const ProtocolError& error) { return Error::protocol(error.code, error.message); }

}  // namespace portal
