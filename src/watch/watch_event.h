#pragma once

#include <string>
#include <variant>

#include "portal/gateway_answer.h"

namespace portal {

// What happens in the portal's tab, in the browser and in the network, as
// the watcher is told of it: the one vocabulary from the observer of the
// tab (portal_observer.h) to the state machine (sign_in_watch.h).
namespace watch_event {
// A time the watcher asked for came.
struct Tick {};
// The gateway's answer to a sign-in arrived. `own`: the request that
// followed the watcher's own click; else the user's, in the tab. The
// observer names the request; its body is read into `body` and `answer`
// before the watcher is told.
struct SignInAnswered {
  bool own = false;
  enum class Body { answer, notAnAnswer, unreadable } body = Body::answer;
  GatewayAnswer answer{};
  std::string requestId{};
};
// A sign-in request failed (network error, connection dropped).
struct SignInFailed {
  bool own = false;
};
// The answer to one of the page's keep-alives; `ack` empty when it could not
// be read. Its body, named by `requestId`, is read as a sign-in's is.
struct KeepAliveAnswered {
  std::string ack;
  std::string requestId{};
};
// The page's own sign-out went out, the page still loaded: the user's doing.
struct SignedOutInPage {};
// The tab shows a new document, not through the program's own steps;
// `portal` when it is the portal's login page and not an error page.
struct Navigated {
  bool portal = false;
};
// Something in the page changed (said once until the watcher is told).
struct PageChanged {};
struct PageCrashed {};
// The portal's tab was closed, while the browser goes on.
struct TabClosed {};
// The browser ended: `closedByUser` when it exited cleanly, as it does when
// its window is closed; else it crashed or was killed. How it ended is
// found out before the watcher is told.
struct BrowserEnded {
  bool closedByUser = false;
};
// The system's network changed (a link, an address or a route); said once
// until the watcher is told.
struct NetworkChanged {};
// Another run asked the watcher to end as closing its window ends it
// (portal-login --stop).
struct StopAsked {};
}  // namespace watch_event

using WatchEvent = std::variant<watch_event::Tick, watch_event::SignInAnswered, watch_event::SignInFailed,
                                watch_event::KeepAliveAnswered, watch_event::SignedOutInPage, watch_event::Navigated,
                                watch_event::PageChanged, watch_event::PageCrashed, watch_event::TabClosed,
                                watch_event::BrowserEnded, watch_event::NetworkChanged, watch_event::StopAsked>;

}  // namespace portal
