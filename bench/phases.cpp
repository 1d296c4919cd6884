// Times each phase of one sign-in with a real Chromium against the demo
// portal, through the library the program is built from, and prints the
// median of every phase over several runs, each with a browser of its own.
// Needs an X display; as root, the browser environment's wrapper adds the
// sandbox switch the program never passes.
//   usage: bench_phases [--runs N]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arrivals.h"
#include "browser/input.h"
#include "browser/key_events.h"
#include "browser/launch.h"
#include "browser/navigation.h"
#include "browser/query.h"
#include "browser/session.h"
#include "figures.h"
#include "portal/portal_page.h"
#include "testsupport/browser_environment.h"
#include "testsupport/portal_server.h"

namespace portal {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kUsername = "demo-user";
const std::string kPassword = "s3cret pässword!";
constexpr auto kLoginPatience = std::chrono::seconds(10);

// The duration of each phase of one run, in milliseconds.
using PhaseTimes = std::map<std::string, double>;

BrowserStep timed(PhaseTimes& times, std::string phase, BrowserStep step) {
  return [&times, phase = std::move(phase), step = std::move(step)](const Context& run) {
    const auto start = Clock::now();
    Error err = step(run);
    times[phase] = millisecondsBetween(start, Clock::now());
    return err;
  };
}

// The lookup that typeInto and clickOn make before they act, keeping the
// first match for the action, which is timed on its own.
BrowserStep findFirst(std::string selector, DomNodePtr& found) {
  return [selector = std::move(selector), &found](const Context& run) {
    return runQuery(run, NodeQuery{.selector = selector,
                                   .condition = NodeCondition::visible,
                                   .onFound = [&found](const std::vector<DomNodePtr>& nodes) {
                                     found = nodes.front();
                                     return Error();
                                   }});
  };
}

// One sign-in with a fresh browser; on success `times` holds every phase.
Error measureOneSignIn(const PortalServer& portal, const Arrivals& logins, PhaseTimes& times) {
  auto environment = BrowserEnvironment::create();
  if (!environment.ok()) return environment.error();

  std::vector<LaunchOption> options = defaultLaunchFlags();
  options.push_back(launchFlag("headless", false));
  auto [launcherContext, cancelLauncher] = newBrowserLauncher(Context::background(), options);
  // The launcher is still unused, so its start function may be wrapped.
  auto launcher = launcherContext.value<BrowserLauncher>();
  auto launchMs = std::make_shared<std::atomic<double>>(0.0);
  launcher->launch = [start = launcher->launch, launchMs](const Context& run, std::function<void()> gone) {
    const auto begin = Clock::now();
    auto launched = start(run, std::move(gone));
    launchMs->store(millisecondsBetween(begin, Clock::now()));
    return launched;
  };
  auto [session, cancelSession] = newBrowserSession(launcherContext);

  const auto begin = Clock::now();
  Error err = runSteps(session, {});
  const double attachMs = millisecondsBetween(begin, Clock::now());
  times["browser start to DevTools line"] = launchMs->load();
  times["connect and attach"] = attachMs - launchMs->load();

  const std::size_t loginsBefore = logins.count();
  DomNodePtr node;
  // The page's own script may post the credentials before the browser has
  // acknowledged the mouse release, so their arrival counts from the click's start.
  Clock::time_point clickStart;
  if (!err) {
    err = runSteps(
        session,
        {
            timed(times, "navigation", openPage(portal.pageUrl())),
            timed(times, "lookup: user name (awaitVisible)", awaitVisible(kUsernameField)),
            timed(times, "page presented (awaitPresented)", awaitPresented()),
            timed(times, "lookup: user name again", findFirst(kUsernameField, node)),
            timed(times, "type user name", [&node](const Context& run) { return typeIntoNode(run, *node, kUsername); }),
            timed(times, "lookup: password", findFirst(kPasswordField, node)),
            timed(times, "type password", [&node](const Context& run) { return typeIntoNode(run, *node, kPassword); }),
            timed(times, "lookup: submit link", findFirst(kSubmitLink, node)),
            [&clickStart](const Context&) {
              clickStart = Clock::now();
              return Error();
            },
            timed(times, "click", [&node](const Context& run) { return clickNode(run, *node); }),
        });
  }
  if (!err) {
    auto arrived = logins.waitFor(loginsBefore, kLoginPatience);
    const std::vector<PortalLogin> received = portal.logins();
    if (!arrived) {
      err = Error::make("the portal received no sign-in after the click");
    } else if (received.size() <= loginsBefore || received[loginsBefore].username != kUsername ||
               received[loginsBefore].password != kPassword) {
      err = Error::make("the portal received other credentials than those typed");
    } else {
      times["click start to credentials at portal"] = millisecondsBetween(clickStart, *arrived);
      times["first runSteps to credentials"] = millisecondsBetween(begin, *arrived);
    }
  }

  cancelSession();
  cancelLauncher();
  if (Error ended = environment.value()->endBrowsers(); ended && !err) err = ended;
  return err;
}

const std::vector<std::string> kPhaseOrder = {
    "browser start to DevTools line",
    "connect and attach",
    "navigation",
    "lookup: user name (awaitVisible)",
    "page presented (awaitPresented)",
    "lookup: user name again",
    "type user name",
    "lookup: password",
    "type password",
    "lookup: submit link",
    "click",
    "click start to credentials at portal",
    "first runSteps to credentials",
};

// The number of runs asked for, or nothing after a usage message.
std::optional<int> runsFromArguments(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--runs N]\n", argv[0]);
      return std::nullopt;
    }
  }
  return runs > 0 ? runs : 1;
}

}  // namespace
}  // namespace portal

int main(int argc, char** argv) {
  using namespace portal;
  const std::optional<int> runsAskedFor = runsFromArguments(argc, argv);
  if (!runsAskedFor) return 2;
  const int runs = *runsAskedFor;

  Arrivals logins;
  auto portal = PortalServer::start(0, [&logins](const PortalLogin&) { logins.record(); });
  if (!portal.ok()) {
    std::fprintf(stderr, "bench_phases: %s\n", portal.error().text().c_str());
    return 1;
  }
  const double typedCharacters = static_cast<double>(codePointsOf(kUsername).size() + codePointsOf(kPassword).size());

  FigureTable table;
  // The first run warms the disk cache and the browser's own caches; it
  // is not counted.
  for (int run = 0; run <= runs; ++run) {
    PhaseTimes times;
    if (Error err = measureOneSignIn(*portal.value(), logins, times)) {
      std::fprintf(stderr, "bench_phases: run %d: %s\n", run, err.text().c_str());
      return 1;
    }
    if (run == 0) continue;
    for (const std::string& phase : kPhaseOrder) table.add(phase, "ms", times.at(phase));
    table.add("typing, per character", "ms",
              (times.at("type user name") + times.at("type password")) / typedCharacters);
  }
  std::printf(
      "Phases of one sign-in with a real browser (%d runs after one warm-up; user name %zu, password %zu "
      "characters)\n",
      runs, codePointsOf(kUsername).size(), codePointsOf(kPassword).size());
  table.print("phase");
  return 0;
}
