#pragma once

#include <functional>
#include <string>

#include "browser/browser_step.h"
#include "browser/dom_node.h"
#include "core/context.h"
#include "core/error.h"

namespace portal {

// A step that waits until the tab's window has presented its current
// document: until then the browser acknowledges key and mouse events but
// drops them. Resolves after two animation frames, or after a second when
// the window is hidden and draws none.
BrowserStep awaitPresented();

// Asked right before an input step sends anything to the element it found
// (before the focus and each key event, before the mouse press): an error
// ends the step there, with that error.
using InputGuard = std::function<Error(const Context& run)>;

// A step that waits until `selector` matches only visible elements and types
// `value` into the first match: a file input (an INPUT whose last "type"
// attribute is "file") receives `value` as one file path, anything else
// receives it as key events. With a `guard`, as InputGuard says.
BrowserStep typeInto(std::string selector, std::string value, InputGuard guard = {});

// A step that waits until `selector` matches only visible elements and
// empties the first match's value, telling the page as typing would (an
// "input" event), so that text typed next replaces what the field held.
BrowserStep emptyField(std::string selector);

// A step that waits until `selector` matches only visible elements and
// clicks the first match at the centre of its first box. With a `guard`, as
// InputGuard says.
BrowserStep clickOn(std::string selector, InputGuard guard = {});

// The typing action of typeInto on one node: a file input gets `value` as
// its one file, with nothing else sent; any other node gets typeKeys. The
// step's thread only.
Error typeIntoNode(const Context& run, const DomNode& node, const std::string& value, const InputGuard& guard = {});

// Focuses `node` and types every character of `value` (read as UTF-8) with
// synthetic key events, each acknowledged before the next is sent. Stops at
// the first error; what was typed stays typed. The step's thread only.
Error typeKeys(const Context& run, const DomNode& node, const std::string& value, const InputGuard& guard = {});

// Scrolls `node` into view and clicks the centre of its first content quad;
// "invalid dimensions" when the browser reports no usable quad. The step's
// thread only.
Error clickNode(const Context& run, const DomNode& node, const InputGuard& guard = {});

}  // namespace portal
