#include "browser/navigation.h"

#include <memory>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json.hpp>

#include "browser/json.h"
#include "browser/session.h"
#include "browser/tab.h"

namespace portal {

namespace json = boost::json;

namespace {

// Follows one navigation of the tab from its events and decides how it
// ended. The run thread creates it and reads the outcome; the connection's
// I/O thread screens the events.
//
// Until the new document's loader id is known, events cannot be told apart
// from those of the document being replaced, so they are kept and applied in
// arrival order once it is known, the event that taught it included.
//
// The run thread sets the tracked frame before the listener exists, and it
// reads the outcome only after the step was woken, which the listener does
// after its last write; so the lock is never contended. It is there so that
// this hand-over does not rest on how Context implements cancellation, and
// so that a thread sanitizer sees a plain lock rather than an argument.
class NavigationWatch {
 public:
  NavigationWatch(std::string trackedFrameId, Context::CancelFunc wakeStep)
      : trackedFrameId_(std::move(trackedFrameId)), wakeStep_(std::move(wakeStep)) {}

  // The listener: called for every event the tab hands out.
  void screen(const Delivery& delivery) {
    const Event& event = *delivery.event;
    std::lock_guard lock(mutex_);
    if (loaderId_.empty()) {
      learn(event);
    } else {
      track(event);
    }
  }

  // Once the step is awake: how the navigation ended, or the run's error
  // when nothing ended it.
  Error outcome(const Context& run) const {
    std::lock_guard lock(mutex_);
    if (loadError_) return loadError_;
    if (finished_) return Error();
    return run.err();
  }

 private:
  // Replaying anything but what track() reads would change nothing, so only that is kept.
  void learn(const Event& event) {
    std::visit(Overloaded{
                   [&](const FrameNavigated& e) {
                     if (e.frame.parentId.empty()) trackedFrameId_ = e.frame.id;
                   },
                   [&](const RequestWillBeSent& e) {
                     earlyEvents_.push_back(event);
                     // The document request of a navigation is its own loader; this teaches
                     // the loader id even when no "init" lifecycle event comes.
                     if (e.frameId == trackedFrameId_ && e.loaderId == e.requestId) loaderId_ = e.loaderId;
                   },
                   [&](const LifecycleEvent& e) {
                     earlyEvents_.push_back(event);
                     if (e.frameId == trackedFrameId_ && e.name == "init") loaderId_ = e.loaderId;
                   },
                   [&](const LoadingFailed&) { earlyEvents_.push_back(event); },
                   [&](const LoadEventFired&) { earlyEvents_.push_back(event); },
                   [&](const NavigatedWithinDocument&) { finish(); },
                   // Nothing else tells how a navigation ends.
                   [](const auto&) {},
               },
               event.record);

    if (loaderId_.empty()) return;
    for (const Event& kept : std::exchange(earlyEvents_, {})) track(kept);
  }

  void track(const Event& event) {
    std::visit(Overloaded{
                   [&](const RequestWillBeSent& e) {
                     if (e.loaderId == loaderId_ && e.type == "Document") documentRequestId_ = e.requestId;
                   },
                   [&](const LoadingFailed& e) {
                     if (e.requestId != documentRequestId_) return;
                     loadError_ = Error::make("page load error " + e.errorText);
                     if (e.canceled) finish();
                   },
                   [&](const LifecycleEvent& e) {
                     if (e.frameId == trackedFrameId_ && e.name == "init") initSeen_ = true;
                   },
                   [&](const LoadEventFired&) {
                     // A load event before "init" belongs to the document being replaced.
                     if (initSeen_) finish();
                   },
                   [](const auto&) {},
               },
               event.record);
  }

  void finish() {
    finished_ = true;
    wakeStep_();
  }

  mutable std::mutex mutex_;
  std::string trackedFrameId_;
  std::string loaderId_;
  std::string documentRequestId_;
  Error loadError_;
  bool initSeen_ = false;
  bool finished_ = false;
  std::vector<Event> earlyEvents_;
  Context::CancelFunc wakeStep_;
};

// Sends Page.navigate with the URL alone; a reply with an error text means
// the browser refused to start the navigation.
Error navigate(const Context& run, const std::string& url) {
  json::value reply;
  if (Error err = sendCommand(run, "Page.navigate", json::object{{"url", url}}, &reply)) return err;
  const json::value* errorText = memberOf(reply, "errorText");
  if (!errorText) return Error();
  if (!errorText->is_string()) return Error::make("cannot decode Page.navigate result: errorText is not a string");
  if (errorText->get_string().empty()) return Error();
  return Error::make("page load error " + std::string(errorText->get_string()));
}

// Ends the step's own context on every way out of the step, which detaches
// the listener; ending it again is harmless.
class EndOnExit {
 public:
  explicit EndOnExit(Context::CancelFunc end) : end_(std::move(end)) {}
  ~EndOnExit() { end_(); }
  EndOnExit(const EndOnExit&) = delete;
  EndOnExit& operator=(const EndOnExit&) = delete;

 private:
  Context::CancelFunc end_;
};

}  // namespace

BrowserStep openPage(std::string url) {
  return [url = std::move(url)](const Context& run) -> Error {
    auto tab = tabOf(run);
    if (!tab) return Error::make("invalid context");
    // The step waits on a context of its own, which the watch ends to wake it.
    auto [own, wakeStep] = Context::withCancel(run);
    EndOnExit detach(wakeStep);

    auto watch = std::make_shared<NavigationWatch>(tab->dom().topFrameId(), wakeStep);
    // Registered before the command goes out, so no event of the navigation
    // can be missed.
    listenTab(own, [watch](const Delivery& delivery) { watch->screen(delivery); });

    if (Error err = navigate(run, url)) return err;
    // The step's own context is a child of the run's, so this also ends when
    // the run does.
    own.wait();
    return watch->outcome(run);
  };
}

std::string topDocumentUrl(const Context& run) {
  const std::shared_ptr<BrowserTab> tab = tabOf(run);
  if (!tab) return "";
  // A frame's record is replaced, never changed, when it navigates.
  const std::shared_ptr<DomFrame> top = tab->dom().topFrame().frame;
  return top ? top->frame.url : "";
}

}  // namespace portal
