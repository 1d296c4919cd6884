/*
 * These tests decode browser events from JSON along two paths and require both to agree. One
 * parses the params into a tree and calls decodeEvent; the other gives the message text to
 * decodeMessage, which may decode a DOM.setChildNodes node list during parsing, and then passes
 * the result to decodeEventMessage. The first test fixes the exact error texts, the second
 * compares the events themselves over unusual message layouts, and the third checks what lands in
 * the nested and sparse parts of the records.
 */
#include "browser/events.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace portal {
namespace {

namespace json = boost::json;

// A member of the wrong kind is named by its path; the first one in the
// record's order wins, and a node is named by its own type wherever it sits.
TEST(DecodeEventTest, WrongKindsAreNamedByTheirPath) {
  // One bad event: `params` is JSON text, and `error` is the complete message, compared for
  // equality on both paths.
  struct Case {
    const char* method;
    const char* params;
    const char* error;
  };
  // Which error wins follows the record's description, not the JSON text:
  // {"nodeName":1,"nodeId":"x"} reports nodeId because DomNode describes it first, and
  // {"frame":null,"type":3} reports type because null members are skipped before decoding.
  // Reordering a BOOST_DESCRIBE_STRUCT list can therefore change the expected texts. The row with
  // params "x" shows that even an event without a record of its own must have an object, since
  // decodeEvent checks that before it looks for a decoder.
  const Case cases[] = {
      {"Page.frameNavigated", R"({"frame":{"id":7}})", "cannot decode Page.frameNavigated.frame.id: expected string"},
      {"Page.frameNavigated", R"({"frame":[]})", "cannot decode Page.frameNavigated.frame: expected object"},
      {"Page.frameNavigated", R"([1])", "cannot decode Page.frameNavigated: expected object"},
      {"Page.frameNavigated", R"({"frame":{"id":1,"url":2},"type":3})",
       "cannot decode Page.frameNavigated.frame.id: expected string"},
      {"Page.frameNavigated", R"({"frame":null,"type":3})", "cannot decode Page.frameNavigated.type: expected string"},
      {"Runtime.executionContextCreated", R"({"context":{"id":"5"}})",
       "cannot decode Runtime.executionContextCreated.context.id: expected integer"},
      {"Runtime.executionContextCreated", R"({"context":{"id":1.5}})",
       "cannot decode Runtime.executionContextCreated.context.id: expected integer"},
      {"Runtime.executionContextDestroyed", R"({"executionContextId":18446744073709551615})",
       "cannot decode Runtime.executionContextDestroyed.executionContextId: expected integer"},
      {"Page.lifecycleEvent", R"({"timestamp":"x"})", "cannot decode Page.lifecycleEvent.timestamp: expected number"},
      {"Network.loadingFailed", R"({"canceled":1})", "cannot decode Network.loadingFailed.canceled: expected boolean"},
      {"DOM.setChildNodes", R"({"parentId":1,"nodes":{}})", "cannot decode DOM.setChildNodes.nodes: expected array"},
      {"DOM.setChildNodes", R"({"parentId":1,"nodes":[{"nodeId":"a"}]})",
       "cannot decode DOM.Node.nodeId: expected integer"},
      {"DOM.setChildNodes", R"({"parentId":1,"nodes":[5]})", "cannot decode DOM.Node: expected object"},
      {"DOM.setChildNodes", R"({"parentId":"p","nodes":[{"nodeId":"a"}]})",
       "cannot decode DOM.setChildNodes.parentId: expected integer"},
      {"DOM.setChildNodes", R"({"nodes":[{"nodeId":1,"children":[{"attributes":["a",1]}]}]})",
       "cannot decode DOM.Node.attributes: expected list of strings"},
      {"DOM.setChildNodes", R"({"nodes":[{"nodeId":1,"attributes":"a"}]})",
       "cannot decode DOM.Node.attributes: expected array"},
      {"DOM.setChildNodes", R"({"nodes":[{"distributedNodes":[{"nodeName":1}]}]})",
       "cannot decode DOM.Node.distributedNodes.nodeName: expected string"},
      {"DOM.setChildNodes", R"({"nodes":[{"distributedNodes":[3]}]})",
       "cannot decode DOM.Node.distributedNodes: expected object"},
      {"DOM.setChildNodes", R"({"nodes":[{"assignedSlot":{"backendNodeId":"x"}}]})",
       "cannot decode DOM.Node.assignedSlot.backendNodeId: expected integer"},
      {"DOM.setChildNodes", R"({"nodes":[{"contentDocument":{"isSVG":"yes"}}]})",
       "cannot decode DOM.Node.isSVG: expected boolean"},
      {"DOM.setChildNodes", R"({"nodes":[{"nodeName":1,"nodeId":"x"}]})",
       "cannot decode DOM.Node.nodeId: expected integer"},
      {"DOM.setChildNodes", R"({"nodes":[{"frameId":1,"attributes":[2]}]})",
       "cannot decode DOM.Node.attributes: expected list of strings"},
      {"DOM.setChildNodes", R"({"nodes":[{"assignedSlot":[],"isSVG":1,"documentURL":2}]})",
       "cannot decode DOM.Node.documentURL: expected string"},
      {"DOM.setChildNodes", R"({"nodes":[{"assignedSlot":[],"isSVG":1}]})",
       "cannot decode DOM.Node.isSVG: expected boolean"},
      {"DOM.distributedNodesUpdated", R"({"distributedNodes":[{"nodeType":"x"}]})",
       "cannot decode DOM.distributedNodesUpdated.distributedNodes.nodeType: expected integer"},
      {"DOM.inlineStyleInvalidated", R"({"nodeIds":[1,"2"]})",
       "cannot decode DOM.inlineStyleInvalidated.nodeIds: expected list of integers"},
      {"DOM.inlineStyleInvalidated", R"({"nodeIds":[1,null]})",
       "cannot decode DOM.inlineStyleInvalidated.nodeIds: expected list of integers"},
      {"DOM.childNodeInserted", R"({"node":{"children":[{"nodeValue":false}]}})",
       "cannot decode DOM.Node.nodeValue: expected string"},
      {"Target.targetCreated", R"({"targetInfo":{"type":1}})",
       "cannot decode Target.targetCreated.targetInfo.type: expected string"},
      {"Page.domContentEventFired", R"("x")", "cannot decode Page.domContentEventFired: expected object"},
      {"DOM.documentUpdated", R"(3)", "cannot decode DOM.documentUpdated: expected object"},
      {"Page.noSuchEvent", R"({})", "unknown command or event \"Page.noSuchEvent\""},
  };
  for (const Case& c : cases) {
    // json::parse throws on malformed text, so each row must be valid JSON whose only trouble is
    // its kinds or its method.
    auto decoded = decodeEvent(c.method, json::parse(c.params));
    ASSERT_FALSE(decoded.ok()) << c.method << " " << c.params;
    EXPECT_EQ(decoded.error().text(), c.error) << c.method << " " << c.params;
    // The same from the message's text, where a node list is decoded as it is parsed.
    auto message = decodeMessage(R"({"method":")" + std::string(c.method) + R"(","params":)" + c.params + "}");
    // Reading the message succeeds even when an element of its node list is bad: that error waits
    // in message.nodes until decodeEventMessage returns it.
    ASSERT_TRUE(message.ok()) << c.params;
    auto fromText = decodeEventMessage(std::move(message).value());
    ASSERT_FALSE(fromText.ok()) << c.method << " " << c.params;
    // For the row with both parentId "p" and nodeId "a", the parentId error must win here too.
    // decodeEventMessage gets it by returning a failed event before it looks at message.nodes.
    EXPECT_EQ(fromText.error().text(), c.error) << c.method << " " << c.params;
  }
}

// Node ids and names with their subtrees, for comparing node lists.
std::string outline(const std::vector<DomNodePtr>& nodes) {
  // Each node becomes id:name(children), depth first and without separators, so the first list of
  // the next test gives 2:TR(3:TD())4:#text(). The pointers are dereferenced unchecked, so the
  // lists must hold no null.
  std::string out;
  for (const DomNodePtr& node : nodes) {
    out += std::to_string(node->nodeId) + ":" + node->nodeName + "(" + outline(node->children) + ")";
  }
  return out;
}

// The node list of a DOM.setChildNodes message is decoded while the text is
// parsed; whatever the message holds, the event comes out as from its tree.
TEST(DecodeEventTest, NodeListsReadWhileParsedMatchTheTree) {
  // `readWhileParsed` says whether decodeMessage should have filled message.nodes. It keeps a row
  // from passing merely because the list was quietly read from the tree.
  struct Case {
    const char* text;
    bool readWhileParsed;
  };
  const Case cases[] = {
      {R"({"method":"DOM.setChildNodes","params":{"parentId":1,"nodes":[{"nodeId":2,"nodeName":"TR",
          "children":[{"nodeId":3,"nodeName":"TD"}]},{"nodeId":4,"nodeName":"#text","nodeValue":"a\"b\u00e9"}]}})",
       true},
      // Params before the method: read from the tree.
      {R"({"params":{"parentId":1,"nodes":[{"nodeId":2}]},"method":"DOM.setChildNodes"})", false},
      // Names with escapes, which the parser hands over in pieces: read from the tree.
      {R"({"met\u0068od":"DOM.set\u0043hildNodes","params":{"nodes":[{"nodeId":2,"nodeN\u0061me":"P"}]}})", false},
      {R"({"method":"DOM.setChildNodes","params":{"nodes":[{"nodeId":2}],"no\u0064es":[]}})", false},
      {R"({"method":"DOM.setChildNodes","params":{"nodes":["\u00e9",{"nodeId":2,"nodeN\u0061me":"P\u00e9"}]}})", true},
      // A later list, or later params, replace the earlier ones.
      {R"({"method":"DOM.setChildNodes","params":{"nodes":[{"nodeId":2}],"nodes":[{"nodeId":3}]}})", true},
      {R"({"method":"DOM.setChildNodes","params":{"nodes":[{"nodeId":2}],"nodes":[]}})", true},
      {R"({"method":"DOM.setChildNodes","params":{"nodes":[{"nodeId":2}]},"params":{"parentId":5}})", false},
      // A second method renames the event after its list was read.
      {R"({"method":"DOM.setChildNodes","params":{"nodes":[{"nodeId":2}]},"method":"DOM.scrollableFlagUpdated"})",
       false},
      {R"({"method":"DOM.scrollableFlagUpdated","params":{"nodes":[{"nodeId":2}]},"method":"DOM.setChildNodes"})",
       false},
      // Elements of every kind, and lists that are not where the nodes are.
      {R"({"method":"DOM.setChildNodes","params":{"nodes":[null,[],{"nodeId":2,"nodes":[{"nodeId":9}]}]}})", true},
      {R"({"method":"DOM.setChildNodes","params":{"nodes":[{"nodeId":2}]},"result":{"nodes":[1]}})", true},
      {R"({"method":"DOM.setChildNodes","params":{"parentId":1,"nodes":[{"nodeId":2},"x",{"nodeId":"y"}]}})", true},
      {R"({"method":"DOM.setChildNodes","params":{"nodes":[{"nodeId":2},{"nodeId":"y"}],"parentId":true}})", true},
  };
  // Many elements, some too big for the room they share.
  std::string many = R"({"method":"DOM.setChildNodes","params":{"parentId":1,"nodes":[)";
  // Ids 100, 200 and so on up to 2000 get names of 10000 characters, twenty in all; the others are
  // named XX. Long and short elements thus alternate within one list.
  for (int id = 1; id <= 2000; ++id) {
    many += R"({"nodeId":)" + std::to_string(id) + R"(,"nodeName":")" + std::string(id % 100 == 0 ? 10000 : 2, 'X') +
            R"("},)";
  }
  // Turns the comma after the last element into the list's closing bracket, which relies on the
  // loop having added at least one element.
  many.back() = ']';
  many += "}}";
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // The row borrows the buffer of `many`, so it is added only once the text is finished, and
  // `many` must outlive the loop below.
  all.push_back({many.c_str(), true});
  for (const auto& [text, readWhileParsed] : all) {
    const json::value tree = json::parse(text);
    // The reference result comes from the tree alone. Where a member is repeated the parser keeps
    // the last one, so a second method or second params decides what is expected here.
    auto expected = decodeEvent(std::string(tree.at("method").as_string()), tree.at("params"));
    auto message = decodeMessage(text);
    ASSERT_TRUE(message.ok()) << text;
    // Checked before the message is moved into decodeEventMessage, which takes the node list out
    // of it.
    EXPECT_EQ(message.value().nodes.has_value(), readWhileParsed) << text;
    auto event = decodeEventMessage(std::move(message).value());
    ASSERT_EQ(event.ok(), expected.ok()) << text;
    if (!expected.ok()) {
      // In the last row of `cases` both a node and parentId are wrong. parentId is described
      // before nodes, so its error is expected although the list comes first in the text.
      EXPECT_EQ(event.error().text(), expected.error().text()) << text;
      continue;
    }
    EXPECT_EQ(event.value().method, expected.value().method) << text;
    const auto* set = expected.value().as<SetChildNodes>();
    // The row whose second method renames the event ends here: a list already read under the first
    // method must not be lost, so the params have to serialize just as the tree's do, nodes
    // included.
    if (set == nullptr) {
      ASSERT_NE(event.value().as<OtherEvent>(), nullptr) << text;
      EXPECT_EQ(json::serialize(event.value().as<OtherEvent>()->params), json::serialize(tree.at("params"))) << text;
      continue;
    }
    ASSERT_NE(event.value().as<SetChildNodes>(), nullptr) << text;
    EXPECT_EQ(event.value().as<SetChildNodes>()->parentId, set->parentId) << text;
    EXPECT_EQ(outline(event.value().as<SetChildNodes>()->nodes), outline(set->nodes)) << text;
  }
}

TEST(DecodeEventTest, RecordsKeepNestedMembersAndSubtrees) {
  auto created = decodeEvent("Runtime.executionContextCreated",
                             json::parse(R"({"context":{"id":5,"origin":"o","name":null,"auxData":{"frameId":"F"}}})"));
  ASSERT_TRUE(created.ok());
  const auto* context = created.value().as<ExecutionContextCreated>();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->context.id, 5);
  EXPECT_EQ(context->context.origin, "o");
  // A null member is skipped, so the field keeps its default, just as if it were absent.
  EXPECT_EQ(context->context.name, "");
  EXPECT_EQ(json::serialize(context->context.auxData), R"({"frameId":"F"})");

  // unknownMember matches no described field, and the decoder passes over it without an error.
  auto set = decodeEvent("DOM.setChildNodes", json::parse(R"({"parentId":1,"nodes":[{"nodeId":2,"nodeName":"DIV",
      "attributes":["id",null],"children":[{"nodeId":3}],"assignedSlot":{"backendNodeId":9},
      "distributedNodes":[{"nodeType":1,"nodeName":"P","backendNodeId":4}],"unknownMember":true}]})"));
  ASSERT_TRUE(set.ok()) << set.error().text();
  const auto* nodes = set.value().as<SetChildNodes>();
  ASSERT_NE(nodes, nullptr);
  ASSERT_EQ(nodes->nodes.size(), 1u);
  const DomNode& node = *nodes->nodes[0];
  EXPECT_EQ(node.nodeId, 2);
  EXPECT_EQ(node.nodeName, "DIV");
  // A null in a list of strings becomes an empty string instead of being dropped, so later
  // elements keep their positions.
  EXPECT_EQ(node.attributes, (std::vector<std::string>{"id", ""}));
  ASSERT_EQ(node.children.size(), 1u);
  EXPECT_EQ(node.children[0]->nodeId, 3);
  // Members few nodes carry take room only in the nodes that carry them.
  EXPECT_TRUE(node.children[0]->rare.empty());
  // assignedSlot and distributedNodes are described in the sparse record but sit directly in the
  // node's JSON object. Each one asks for that record when it is read, and both values must end up
  // in the same one.
  ASSERT_NE(node.rare->assignedSlot, nullptr);
  EXPECT_EQ(node.rare->assignedSlot->backendNodeId, 9);
  ASSERT_EQ(node.rare->distributedNodes.size(), 1u);
  EXPECT_EQ(node.rare->distributedNodes[0].nodeName, "P");

  // An event without a record of its own keeps its params as they came.
  auto other = decodeEvent("Page.domContentEventFired", json::parse(R"({"timestamp":2})"));
  ASSERT_TRUE(other.ok());
  // The method is a known event name with no decoder in the table, so decodeEvent falls back to
  // OtherEvent holding the params.
  ASSERT_NE(other.value().as<OtherEvent>(), nullptr);
  EXPECT_EQ(json::serialize(other.value().as<OtherEvent>()->params), R"({"timestamp":2})");
}

}  // namespace
}  // namespace portal
