#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "browser/dom_node.h"
#include "core/error.h"

namespace portal {

// The error object of a reply.
struct ProtocolError {
  std::int64_t code = 0;
  std::string message;
};

// The envelope of every DevTools message in both directions. A null params
// or result means the member is absent.
struct ProtocolMessage {
  std::int64_t id = 0;
  std::string sessionId;
  std::string method;
  boost::json::value params;
  boost::json::value result;
  std::optional<ProtocolError> error;
  // A DOM.setChildNodes event's node list, decoded node by node while the
  // message was parsed, or the first node's error; the list itself stays
  // empty in params. Absent for every other message.
  std::optional<Result<std::vector<DomNodePtr>>> nodes;
};

// A command as its sender gives it: the method and its params (null for
// none); the connection adds the id and the session id.
struct CommandCall {
  std::string method;
  boost::json::value params;
};

// One JSON object without white space, members in the order id, sessionId,
// method, params, result, error, each only when set.
std::string encodeMessage(const ProtocolMessage& message);

// Members may come in any order; unknown members and null values are
// skipped. Malformed JSON or a member of the wrong kind is an error. The
// node list of a DOM.setChildNodes event whose method comes before its
// params, as the browser sends them, is decoded into `nodes` as it is
// parsed: the page's biggest messages never stand as one tree.
Result<ProtocolMessage> decodeMessage(std::string_view text);

// A dump of the record with its field names and values, for log lines.
std::string describeMessage(const ProtocolMessage& message);

// The error value for a reply's error object: "message (code)".
Error toError(const ProtocolError& error);

// Nesting that any real message stays well within: the browser's deepest,
// chained asynchronous stack traces, take a few dozen levels. A message
// nested deeper is malformed.
inline constexpr int kMaxJsonDepth = 1000;

}  // namespace portal
