// DevTools messages from the browser over arbitrary text: the envelope,
// then the event record its method selects. Besides crashes and hangs it
// catches error texts outside the documented forms, envelopes that do not
// survive being written out and read again, and node lists decoded while
// parsed that differ from those decoded from the whole tree.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "browser/events.h"
#include "browser/json.h"
#include "browser/protocol_message.h"
#include "core/format.h"
#include "fuzz_checks.h"

namespace portal {
namespace {

namespace json = boost::json;

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Boost.JSON 1.81 reads decimal text to the nearest double or one next to
// it, so a double written out exactly may read back a step or two away.
bool closeDoubles(double a, double b) {
  return a == b ||
         std::fabs(a - b) <= 4 * std::numeric_limits<double>::epsilon() * std::fmax(std::fabs(a), std::fabs(b));
}

// Equal as JSON: numbers by value, whatever their stored kind, since the
// writer puts 1.0 as 1, which reads back as an integer; an infinity (read
// from a number too large for a double) is written as null.
bool sameJson(const json::value& a, const json::value& b) {
  if (a.is_double() && !std::isfinite(a.get_double())) return b.is_null();
  if (b.is_double() && !std::isfinite(b.get_double())) return a.is_null();
  if (a.is_number() && b.is_number()) {
    if (a.is_double() || b.is_double()) return closeDoubles(a.to_number<double>(), b.to_number<double>());
    return a == b;
  }
  if (a.kind() != b.kind()) return false;
  if (a.is_object()) {
    const json::object& x = a.get_object();
    const json::object& y = b.get_object();
    if (x.size() != y.size()) return false;
    for (const auto& member : x) {
      const json::value* other = y.if_contains(member.key());
      if (other == nullptr || !sameJson(member.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    const json::array& x = a.get_array();
    const json::array& y = b.get_array();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!sameJson(x[i], y[i])) return false;
    }
    return true;
  }
  return a == b;
}

// "cannot decode <where>: expected <kind>" for a member of the wrong kind.
bool isMemberError(std::string_view text) {
  return startsWith(text, "cannot decode ") && text.find(": expected ") != std::string_view::npos;
}

void checkEvent(std::string_view input, const ProtocolMessage& message) {
  const Result<Event> event = decodeEventMessage(message);
  if (!event.ok()) {
    const std::string& text = event.error().text();
    if (text != "unknown command or event " + quote(message.method) && text != "msg missing params or result" &&
        !isMemberError(text)) {
      fail(input, "undocumented event error " + quote(text));
    }
    if (isKnownEvent(message.method) == startsWith(text, "unknown command or event ")) {
      fail(input, "known-event verdict and error disagree: " + quote(text));
    }
    return;
  }
  if (event.value().method != message.method) fail(input, "event decoded under another method");
}

// Node ids and names with their subtrees.
std::string outline(const std::vector<DomNodePtr>& nodes) {
  std::string out;
  for (const DomNodePtr& node : nodes) {
    out += std::to_string(node->nodeId) + ":" + quote(node->nodeName) + "(" + outline(node->children) + ")";
  }
  return out;
}

// Params without their node list.
json::value withoutNodeList(json::value params) {
  if (json::object* members = params.if_object()) members->erase("nodes");
  return params;
}

// A node list decoded while its message is parsed comes out as the one
// decoded from the message's whole tree.
void checkNodeList(std::string_view input, const ProtocolMessage& message) {
  if (!message.nodes) return;
  json::parse_options options;
  options.max_depth = kMaxJsonDepth;
  const json::value tree = json::parse(json::string_view(input.data(), input.size()), {}, options);
  const Result<Event> streamed = decodeEventMessage(message);
  const Result<Event> whole = decodeEvent(message.method, tree.at("params"));
  if (streamed.ok() != whole.ok()) fail(input, "streamed node list and tree disagree on success");
  if (!whole.ok()) {
    if (streamed.error().text() != whole.error().text()) {
      fail(input, "streamed node list fails with " + quote(streamed.error().text()) + ", the tree with " +
                      quote(whole.error().text()));
    }
    return;
  }
  const auto* fromTree = whole.value().as<SetChildNodes>();
  const auto* fromText = streamed.value().as<SetChildNodes>();
  if (!fromTree || !fromText) fail(input, "node list read for an event that is no DOM.setChildNodes");
  if (fromText->parentId != fromTree->parentId || outline(fromText->nodes) != outline(fromTree->nodes)) {
    fail(input, "streamed node list differs from the tree's");
  }
}

void checkInput(std::string_view input) {
  const Result<ProtocolMessage> decoded = decodeMessage(input);
  if (!decoded.ok()) return;
  const ProtocolMessage& message = decoded.value();
  describeMessage(message);
  if (!message.method.empty()) checkEvent(input, message);
  checkNodeList(input, message);

  const std::string written = encodeMessage(message);
  const Result<ProtocolMessage> reread = decodeMessage(written);
  if (!reread.ok()) fail(input, "written out as " + quote(written) + " it does not read: " + reread.error().text());
  const ProtocolMessage& again = reread.value();
  checkNodeList(written, again);
  // Names written in pieces keep a node list in the tree; written out
  // plainly, the list is read while parsed and leaves an empty one there.
  const bool sameParams = again.nodes.has_value() == message.nodes.has_value()
                              ? sameJson(again.params, message.params)
                              : sameJson(withoutNodeList(again.params), withoutNodeList(message.params));
  const bool same =
      again.id == message.id && again.sessionId == message.sessionId && again.method == message.method && sameParams &&
      sameJson(again.result, message.result) && again.error.has_value() == message.error.has_value() &&
      (!message.error || (again.error->code == message.error->code && again.error->message == message.error->message));
  if (!same) fail(input, "written out as " + quote(written) + " it reads back differently");
}

}  // namespace
}  // namespace portal

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  portal::checkInput(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
