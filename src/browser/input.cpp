#include "browser/input.h"

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "browser/json.h"
#include "browser/key_events.h"
#include "browser/query.h"
#include "browser/session.h"
#include "browser/tab.h"

namespace portal {

namespace json = boost::json;

namespace {

constexpr std::string_view kEmptyFieldScript =
    "function empty() {\n"
    "    this.value = '';\n"
    "    this.dispatchEvent(new Event('input', {bubbles: true}));\n"
    "}\n";

Error invalidDimensions() { return Error::make("invalid dimensions"); }

// The quads of a DOM.getContentQuads reply, each a flat list x1, y1, x2, y2,
// ...; a missing or null list counts as none.
Result<std::vector<std::vector<double>>> quadsOf(const json::value& reply) {
  std::vector<std::vector<double>> quads;
  Error error = readJson(reply, "DOM.getContentQuads", [&](JsonReader& r) {
    r.each("quads", [&](const json::value& quad) {
      if (!quad.is_array()) return r.fail("quads[]", "array");
      std::vector<double>& numbers = quads.emplace_back();
      for (const json::value& number : quad.get_array()) {
        if (!number.is_number()) return r.fail("quads[][]", "number");
        numbers.push_back(number.to_number<double>());
      }
    });
  });
  if (error) return error;
  return quads;
}

// A left click (press, then release) at the mean of the quad's points,
// summed from the first point on and not rounded, so the click lands where
// the browser's own clients put it. A refused press sends no release.
Error clickCentreOf(const Context& run, const std::vector<double>& quad) {
  if (quad.empty() || quad.size() % 2 != 0) return invalidDimensions();
  const double points = static_cast<double>(quad.size()) / 2;
  double x = 0;
  double y = 0;
  for (std::size_t i = 0; i < quad.size(); i += 2) {
    x += quad[i];
    y += quad[i + 1];
  }
  MouseEvent press{.type = "mousePressed", .x = x / points, .y = y / points, .button = "left", .clickCount = 1};
  if (Error err = sendCommand(run, "Input.dispatchMouseEvent", mouseEventParams(press))) return err;
  MouseEvent release = press;
  release.type = "mouseReleased";
  return sendCommand(run, "Input.dispatchMouseEvent", mouseEventParams(release));
}

// Read in one go under the mirror's lock, because the connection's I/O
// thread may be changing the node's attributes. Both comparisons are exact:
// "File", or a node name in lower case, is typed into like any other element.
bool isFileInput(const Context& run, const DomNode& node) {
  if (node.nodeName != "INPUT") return false;
  bool fileInput = false;
  auto look = [&] {
    // A repeated attribute is judged by its last occurrence.
    for (std::size_t i = 0; i + 1 < node.attributes.size(); i += 2) {
      if (node.attributes[i] == "type") fileInput = node.attributes[i + 1] == "file";
    }
  };
  if (auto tab = tabOf(run)) {
    tab->dom().read(look);
  } else {
    look();
  }
  return fileInput;
}

// Hands a file input its file as a path; typing into one would open the
// browser's file chooser instead.
Error chooseFile(const Context& run, const DomNode& node, const std::string& path) {
  return sendCommand(run, "DOM.setFileInputFiles", json::object{{"files", json::array{path}}, {"nodeId", node.nodeId}});
}

Error allowed(const Context& run, const InputGuard& guard) { return guard ? guard(run) : Error(); }

// The step that waits until `selector` matches only visible elements and
// then acts on the first match.
BrowserStep actOnFirstVisible(std::string selector, std::function<Error(const Context&, const DomNode&)> act) {
  return [selector = std::move(selector), act = std::move(act)](const Context& run) {
    return runQuery(run, NodeQuery{.selector = selector,
                                   .condition = NodeCondition::visible,
                                   .onFound = [&run, &act](const std::vector<DomNodePtr>& nodes) {
                                     return act(run, *nodes.front());
                                   }});
  };
}

}  // namespace

Error typeIntoNode(const Context& run, const DomNode& node, const std::string& value, const InputGuard& guard) {
  if (isFileInput(run, node)) {
    if (Error err = allowed(run, guard)) return err;
    return chooseFile(run, node, value);
  }
  return typeKeys(run, node, value, guard);
}

Error typeKeys(const Context& run, const DomNode& node, const std::string& value, const InputGuard& guard) {
  if (Error err = allowed(run, guard)) return err;
  if (Error err = sendCommand(run, "DOM.focus", json::object{{"nodeId", node.nodeId}})) return err;
  for (char32_t codePoint : codePointsOf(value)) {
    if (Error err = allowed(run, guard)) return err;
    for (const KeyEvent& event : keyEventsFor(codePoint)) {
      if (Error err = sendCommand(run, "Input.dispatchKeyEvent", keyEventParams(event))) return err;
    }
  }
  return Error();
}

Error clickNode(const Context& run, const DomNode& node, const InputGuard& guard) {
  const json::object ofNode{{"nodeId", node.nodeId}};
  if (Error err = sendCommand(run, "DOM.scrollIntoViewIfNeeded", ofNode)) return err;
  json::value reply;
  if (Error err = sendCommand(run, "DOM.getContentQuads", ofNode, &reply)) return err;
  Result<std::vector<std::vector<double>>> quads = quadsOf(reply);
  if (!quads.ok()) return quads.error();
  // An element broken over several lines is clicked in its first box.
  if (quads.value().empty()) return invalidDimensions();
  if (Error err = allowed(run, guard)) return err;
  return clickCentreOf(run, quads.value().front());
}

BrowserStep typeInto(std::string selector, std::string value, InputGuard guard) {
  return actOnFirstVisible(std::move(selector), [value = std::move(value), guard = std::move(guard)](
                                                    const Context& run, const DomNode& node) {
    return typeIntoNode(run, node, value, guard);
  });
}

BrowserStep emptyField(std::string selector) {
  return actOnFirstVisible(std::move(selector), [](const Context& run, const DomNode& node) {
    return callOnNode(run, node, kEmptyFieldScript);
  });
}

BrowserStep clickOn(std::string selector, InputGuard guard) {
  return actOnFirstVisible(std::move(selector), [guard = std::move(guard)](const Context& run, const DomNode& node) {
    return clickNode(run, node, guard);
  });
}

BrowserStep awaitPresented() {
  return [](const Context& run) -> Error {
    return sendCommand(run, "Runtime.evaluate",
                       boost::json::object{{"expression",
                                            "new Promise(done => { requestAnimationFrame(() => "
                                            "requestAnimationFrame(done)); setTimeout(done, 1000); })"},
                                           {"awaitPromise", true}});
  };
}

}  // namespace portal
