#include "browser/input.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "testsupport/fake_session.h"

namespace portal {
namespace {

namespace json = boost::json;

std::string textOf(const Error& err) { return err ? err.text() : "success"; }

DomNodePtr node(std::int64_t nodeId, std::string nodeName = "INPUT", std::vector<std::string> attributes = {}) {
  auto n = std::make_shared<DomNode>();
  n->nodeId = nodeId;
  n->nodeName = std::move(nodeName);
  n->attributes = std::move(attributes);
  return n;
}

// One command as it went over the wire: its method and its params exactly
// as written (numbers included), or "" when it had none.
struct Sent {
  std::string method;
  std::string params;
  friend bool operator==(const Sent&, const Sent&) = default;
};

std::ostream& operator<<(std::ostream& out, const Sent& s) { return out << s.method << " " << s.params; }

// The params are the last member of a command's envelope.
std::string paramsTextOf(const Command& command) {
  const std::string key = "\"params\":";
  std::size_t at = command.raw.find(key);
  if (at == std::string::npos) return "";
  std::size_t begin = at + key.size();
  return command.raw.substr(begin, command.raw.size() - begin - 1);
}

// A session attached to a fake browser that answers every command with {}
// unless a test scripts otherwise; the test calls the input functions
// directly with the run context and reads back what they sent.
class InputTest : public testing::Test {
 protected:
  void SetUp() override {
    run_ = session_.runContext();
    sentBefore_ = session_.peer().receivedCommands().size();
  }

  FakeDevToolsPeer& peer() { return session_.peer(); }

  // The commands the function under test sent.
  std::vector<Sent> sent() {
    std::vector<Sent> out;
    std::vector<Command> commands = peer().receivedCommands();
    for (std::size_t i = sentBefore_; i < commands.size(); ++i) {
      out.push_back({commands[i].method, paramsTextOf(commands[i])});
    }
    return out;
  }

  void answerQuads(json::value quads) {
    peer().on("DOM.getContentQuads", [quads](const Command& c, FakeDevToolsPeer& p) {
      p.reply(c, json::object{{"quads", quads}});
    });
  }

  FakeSession session_;
  Context run_ = Context::background();
  std::size_t sentBefore_ = 0;
};

const std::string kFlags = R"("autoRepeat":false,"isKeypad":false,"isSystemKey":false})";

TEST_F(InputTest, TypingFocusesThenSendsEveryKeyEventOfEveryCharacter) {
  auto input = node(42);
  ASSERT_EQ(textOf(typeKeys(run_, *input, "aA")), "success");
  const std::vector<Sent> want = {
      {"DOM.focus", R"({"nodeId":42})"},
      {"Input.dispatchKeyEvent",
       R"({"type":"keyDown","modifiers":0,"code":"KeyA","key":"a","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65,)" +
           kFlags},
      {"Input.dispatchKeyEvent",
       R"({"type":"char","modifiers":0,"text":"a","unmodifiedText":"a","code":"KeyA","key":"a","windowsVirtualKeyCode":97,"nativeVirtualKeyCode":97,)" +
           kFlags},
      {"Input.dispatchKeyEvent",
       R"({"type":"keyUp","modifiers":0,"code":"KeyA","key":"a","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65,)" +
           kFlags},
      {"Input.dispatchKeyEvent",
       R"({"type":"keyDown","modifiers":8,"code":"KeyA","key":"A","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65,)" +
           kFlags},
      {"Input.dispatchKeyEvent",
       R"({"type":"char","modifiers":8,"text":"A","unmodifiedText":"a","code":"KeyA","key":"A","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65,)" +
           kFlags},
      {"Input.dispatchKeyEvent",
       R"({"type":"keyUp","modifiers":8,"code":"KeyA","key":"A","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65,)" +
           kFlags},
  };
  EXPECT_EQ(sent(), want);
}

TEST_F(InputTest, AnEmptyValueOnlyFocuses) {
  auto input = node(7);
  ASSERT_EQ(textOf(typeIntoNode(run_, *input, "")), "success");
  EXPECT_EQ(sent(), (std::vector<Sent>{{"DOM.focus", R"({"nodeId":7})"}}));
}

TEST_F(InputTest, ARefusalEndsTypingWithItsErrorAndNothingMoreIsSent) {
  struct Case {
    std::string name;
    std::string refusedMethod;
    int refusedOccurrence;  // 1 for the first command of that method
    std::size_t wantKeyEvents;
  };
  const Case cases[] = {
      {"focus refused", "DOM.focus", 1, 0},
      {"second key event refused", "Input.dispatchKeyEvent", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto seen = std::make_shared<std::atomic<int>>(0);
    peer().on(c.refusedMethod, [c, seen](const Command& command, FakeDevToolsPeer& p) {
      if (++*seen == c.refusedOccurrence) {
        p.replyError(command, -32000, "Element is not focusable");
      } else {
        p.reply(command, json::object{});
      }
    });
    sentBefore_ = peer().receivedCommands().size();
    auto input = node(3);
    EXPECT_EQ(textOf(typeKeys(run_, *input, "ab")), "Element is not focusable (-32000)");
    std::size_t keyEvents = 0;
    for (const Sent& s : sent()) keyEvents += s.method == "Input.dispatchKeyEvent";
    EXPECT_EQ(keyEvents, c.wantKeyEvents);
    peer().on(c.refusedMethod, [](const Command& command, FakeDevToolsPeer& p) { p.reply(command, json::object{}); });
  }
}

TEST_F(InputTest, OnlyAnUpperCaseInputWhoseLastTypeIsExactlyFileGetsAFileList) {
  struct Case {
    std::string name;
    std::string nodeName;
    std::vector<std::string> attributes;
    bool fileList;
  };
  const Case cases[] = {
      {"file input", "INPUT", {"name", "upload", "type", "file"}, true},
      {"last type pair wins over text", "INPUT", {"type", "text", "id", "u", "type", "file"}, true},
      {"last type pair wins over file", "INPUT", {"type", "file", "type", "text"}, false},
      {"type is compared exactly", "INPUT", {"type", "File"}, false},
      {"attribute name is compared exactly", "INPUT", {"TYPE", "file"}, false},
      {"node name is compared exactly", "input", {"type", "file"}, false},
      {"a value that merely reads type is no name", "INPUT", {"title", "type", "value", "file"}, false},
      {"no type attribute", "INPUT", {}, false},
      {"other elements", "TEXTAREA", {"type", "file"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sentBefore_ = peer().receivedCommands().size();
    auto target = node(9, c.nodeName, c.attributes);
    ASSERT_EQ(textOf(typeIntoNode(run_, *target, "C:\\Users\\me\\a \"b\".txt")), "success");
    std::vector<Sent> commands = sent();
    ASSERT_FALSE(commands.empty());
    if (c.fileList) {
      EXPECT_EQ(
          commands,
          (std::vector<Sent>{{"DOM.setFileInputFiles", R"({"files":["C:\\Users\\me\\a \"b\".txt"],"nodeId":9})"}}));
    } else {
      EXPECT_EQ(commands.front(), (Sent{"DOM.focus", R"({"nodeId":9})"}));
      EXPECT_GT(commands.size(), 1u);
    }
  }
}

TEST_F(InputTest, AnEmptyValueGivesAFileInputOneEmptyPath) {
  auto upload = node(5, "INPUT", {"type", "file"});
  ASSERT_EQ(textOf(typeIntoNode(run_, *upload, "")), "success");
  EXPECT_EQ(sent(), (std::vector<Sent>{{"DOM.setFileInputFiles", R"({"files":[""],"nodeId":5})"}}));
}

TEST_F(InputTest, ARefusedFileListIsTheError) {
  peer().on("DOM.setFileInputFiles",
            [](const Command& c, FakeDevToolsPeer& p) { p.replyError(c, -32000, "Node is not a file input element"); });
  auto upload = node(5, "INPUT", {"type", "file"});
  EXPECT_EQ(textOf(typeIntoNode(run_, *upload, "/tmp/x")), "Node is not a file input element (-32000)");
  EXPECT_EQ(sent().size(), 1u);
}

std::string press(const std::string& xy) {
  return R"({"type":"mousePressed",)" + xy + R"(,"modifiers":0,"button":"left","clickCount":1,"deltaX":0,"deltaY":0})";
}
std::string release(const std::string& xy) {
  return R"({"type":"mouseReleased",)" + xy + R"(,"modifiers":0,"button":"left","clickCount":1,"deltaX":0,"deltaY":0})";
}

TEST_F(InputTest, ClicksTheUnroundedCentreOfTheFirstQuad) {
  struct Case {
    std::string name;
    json::value quads;
    std::string xy;
  };
  const Case cases[] = {
      {"rectangle", json::array{json::array{0, 0, 10, 0, 10, 20, 0, 20}}, R"("x":5,"y":10)"},
      {"half pixels stay", json::array{json::array{0, 0, 3, 0, 3, 1, 0, 1}}, R"("x":1.5,"y":0.5)"},
      {"fractional corners", json::array{json::array{0.5, 1.25, 10.5, 1.25, 10.5, 3.75, 0.5, 3.75}},
       R"("x":5.5,"y":2.5)"},
      {"a link over two lines uses its first line",
       json::array{json::array{100, 40, 180, 40, 180, 58, 100, 58}, json::array{0, 58, 50, 58, 50, 76, 0, 76}},
       R"("x":140,"y":49)"},
      {"any even count of numbers", json::array{json::array{0, 0, 6, 0, 0, 3}}, R"("x":2,"y":1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answerQuads(c.quads);
    sentBefore_ = peer().receivedCommands().size();
    auto link = node(77, "A");
    ASSERT_EQ(textOf(clickNode(run_, *link)), "success");
    const std::vector<Sent> want = {
        {"DOM.scrollIntoViewIfNeeded", R"({"nodeId":77})"},
        {"DOM.getContentQuads", R"({"nodeId":77})"},
        {"Input.dispatchMouseEvent", press(c.xy)},
        {"Input.dispatchMouseEvent", release(c.xy)},
    };
    EXPECT_EQ(sent(), want);
  }
}

TEST_F(InputTest, NoUsableQuadIsInvalidDimensionsWithoutAMouseEvent) {
  struct Case {
    std::string name;
    json::object reply;
  };
  const Case cases[] = {
      {"no quads", {{"quads", json::array{}}}},
      {"quads missing", {}},
      {"quads null", {{"quads", nullptr}}},
      {"empty first quad", {{"quads", json::array{json::array{}, json::array{0, 0, 1, 0, 1, 1, 0, 1}}}}},
      {"odd first quad", {{"quads", json::array{json::array{0, 0, 1, 0, 1, 1, 0}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer().on("DOM.getContentQuads",
              [reply = c.reply](const Command& command, FakeDevToolsPeer& p) { p.reply(command, reply); });
    sentBefore_ = peer().receivedCommands().size();
    auto hidden = node(8, "A");
    EXPECT_EQ(textOf(clickNode(run_, *hidden)), "invalid dimensions");
    EXPECT_EQ(sent().back().method, "DOM.getContentQuads");
  }
}

TEST_F(InputTest, AClickStopsAtTheFirstRefusal) {
  struct Case {
    std::string name;
    std::string refusedMethod;
    std::vector<std::string> wantMethods;
  };
  const Case cases[] = {
      {"scroll refused", "DOM.scrollIntoViewIfNeeded", {"DOM.scrollIntoViewIfNeeded"}},
      {"quads refused", "DOM.getContentQuads", {"DOM.scrollIntoViewIfNeeded", "DOM.getContentQuads"}},
      {"press refused: no release",
       "Input.dispatchMouseEvent",
       {"DOM.scrollIntoViewIfNeeded", "DOM.getContentQuads", "Input.dispatchMouseEvent"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSession session;
    Context run = session.runContext();
    session.peer().on("DOM.getContentQuads", [](const Command& command, FakeDevToolsPeer& p) {
      p.reply(command, json::object{{"quads", json::array{json::array{0, 0, 2, 0, 2, 2, 0, 2}}}});
    });
    session.peer().on(c.refusedMethod, [](const Command& command, FakeDevToolsPeer& p) {
      p.replyError(command, -32000, "Node is detached from document");
    });
    std::size_t before = session.peer().receivedCommands().size();
    auto link = node(4, "A");
    EXPECT_EQ(textOf(clickNode(run, *link)), "Node is detached from document (-32000)");
    std::vector<std::string> methods = session.peer().receivedMethods();
    EXPECT_EQ(std::vector<std::string>(methods.begin() + static_cast<std::ptrdiff_t>(before), methods.end()),
              c.wantMethods);
  }
}

TEST_F(InputTest, AQuadThatIsNotAListOfNumbersIsADecodingError) {
  answerQuads(json::array{json::array{0, "0", 1, 0}});
  auto link = node(4, "A");
  Error err = clickNode(run_, *link);
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("DOM.getContentQuads"), std::string::npos) << err.text();
  EXPECT_EQ(sent().back().method, "DOM.getContentQuads");
}

// A guard that lets the first `allowed` asks through and refuses the rest.
InputGuard allowing(int allowed) {
  auto asked = std::make_shared<int>(0);
  return [asked, allowed](const Context&) { return ++*asked <= allowed ? Error() : Error::make("the page moved"); };
}

TEST_F(InputTest, AGuardThatRefusesStopsTheInputBeforeItsNextEvent) {
  answerQuads(json::array{json::array{0, 0, 2, 0, 2, 2, 0, 2}});
  struct Case {
    std::string name;
    std::function<Error(const Context&, const InputGuard&)> act;
    int allowed;
    std::vector<std::string> wantMethods;
  };
  const auto typeAb = [](const Context& run, const InputGuard& guard) { return typeKeys(run, *node(4), "ab", guard); };
  const auto click = [](const Context& run, const InputGuard& guard) { return clickNode(run, *node(4, "A"), guard); };
  const std::vector<std::string> keyA(3, "Input.dispatchKeyEvent");
  const Case cases[] = {
      {"before the focus", typeAb, 0, {}},
      {"before the first key", typeAb, 1, {"DOM.focus"}},
      {"before the second key", typeAb, 2, {"DOM.focus", keyA[0], keyA[1], keyA[2]}},
      {"a file input before its file",
       [](const Context& run, const InputGuard& guard) {
         return typeIntoNode(run, *node(4, "INPUT", {"type", "file"}), "/tmp/x", guard);
       },
       0,
       {}},
      {"a click before the mouse press", click, 0, {"DOM.scrollIntoViewIfNeeded", "DOM.getContentQuads"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sentBefore_ = peer().receivedCommands().size();
    EXPECT_EQ(textOf(c.act(run_, allowing(c.allowed))), "the page moved");
    std::vector<std::string> methods;
    for (const Sent& s : sent()) methods.push_back(s.method);
    EXPECT_EQ(methods, c.wantMethods);
  }
}

}  // namespace
}  // namespace portal
