#include "browser/navigation.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "browser/session.h"
#include "browser/tab.h"

namespace portal {

namespace json = boost::json;

namespace {

// Follows one navigation of the tab from its events and decides how it
// ended. The run thread creates it and reads the outcome; the tab's
// dispatcher thread screens messages.
//
// Until the new document's loader id is known, events cannot be told apart
// from those of the document being replaced, so they are kept and applied in
// arrival order once it is known, the event that taught it included.
//
// The run thread sets the tracked frame before the listener exists, and it
// reads the outcome only after the own signal fired, which the listener does
// after its last write; so the lock is never contended. It is there so that
// this hand-over does not rest on how Context implements cancellation, and
// so that a thread sanitizer sees a plain lock rather than an argument.
class NavigationWatch {
 public:
  NavigationWatch(std::string trackedFrameId, Context::CancelFunc fireOwnSignal)
      : trackedFrameId_(std::move(trackedFrameId)), fireOwnSignal_(std::move(fireOwnSignal)) {}

  // The listener: called for every reply and event the tab hands out.
  void screen(const Delivery& delivery) {
    if (!delivery.event) return;
    const Event& event = *delivery.event;
    std::lock_guard lock(mutex_);
    if (!loaderId_.empty()) {
      track(event);
      return;
    }
    learn(event);
  }

  // After the own signal fired: how the navigation ended, or the run's error
  // when nothing ended it.
  Error outcome(const Context& run) const {
    std::lock_guard lock(mutex_);
    if (loadError_) return loadError_;
    if (finished_) return Error();
    return run.err();
  }

 private:
  void learn(const Event& event) {
    // Replaying anything but these would change nothing, so only they are kept.
    if (event.as<RequestWillBeSent>() || event.as<LoadingFailed>() || event.as<LifecycleEvent>() ||
        event.as<LoadEventFired>()) {
      earlyEvents_.push_back(event);
    }

    if (const auto* e = event.as<FrameNavigated>()) {
      if (e->frame.parentId.empty()) trackedFrameId_ = e->frame.id;
    } else if (const auto* e = event.as<RequestWillBeSent>()) {
      // The document request of a navigation is its own loader; this teaches
      // the loader id even when no "init" lifecycle event comes.
      if (e->frameId == trackedFrameId_ && e->loaderId == e->requestId) loaderId_ = e->loaderId;
    } else if (const auto* e = event.as<LifecycleEvent>()) {
      if (e->frameId == trackedFrameId_ && e->name == "init") loaderId_ = e->loaderId;
    } else if (event.as<NavigatedWithinDocument>()) {
      finish();
    }

    if (loaderId_.empty()) return;
    std::vector<Event> early = std::move(earlyEvents_);
    earlyEvents_.clear();
    for (const Event& kept : early) track(kept);
  }

  void track(const Event& event) {
    if (const auto* e = event.as<RequestWillBeSent>()) {
      if (e->loaderId == loaderId_ && e->type == "Document") documentRequestId_ = e->requestId;
    } else if (const auto* e = event.as<LoadingFailed>()) {
      if (e->requestId != documentRequestId_) return;
      loadError_ = Error::make("page load error " + e->errorText);
      if (e->canceled) finish();
    } else if (const auto* e = event.as<LifecycleEvent>()) {
      if (e->frameId == trackedFrameId_ && e->name == "init") initSeen_ = true;
    } else if (event.as<LoadEventFired>()) {
      // A load event before "init" belongs to the document being replaced.
      if (initSeen_) finish();
    }
  }

  void finish() {
    finished_ = true;
    fireOwnSignal_();
  }

  mutable std::mutex mutex_;
  std::string trackedFrameId_;
  std::string loaderId_;
  std::string documentRequestId_;
  Error loadError_;
  bool initSeen_ = false;
  bool finished_ = false;
  std::vector<Event> earlyEvents_;
  Context::CancelFunc fireOwnSignal_;
};

// Sends Page.navigate with the URL alone; a reply with an error text means
// the browser refused to start the navigation.
BrowserStep navigate(const std::string& url) {
  return [url](const Context& run) -> Error {
    json::value reply;
    if (Error err = sendCommand(run, "Page.navigate", json::object{{"url", url}}, &reply)) return err;
    const json::value* errorText = nullptr;
    if (const auto* object = reply.if_object()) errorText = object->if_contains("errorText");
    if (!errorText || errorText->is_null()) return Error();
    if (!errorText->is_string()) return Error::make("cannot decode Page.navigate result: errorText is not a string");
    if (errorText->get_string().empty()) return Error();
    return Error::make("page load error " + std::string(errorText->get_string()));
  };
}

// Fires the own signal on every way out of the step, which detaches the
// listener; firing it again is harmless.
class FireOnExit {
 public:
  explicit FireOnExit(Context::CancelFunc fire) : fire_(std::move(fire)) {}
  ~FireOnExit() { fire_(); }
  FireOnExit(const FireOnExit&) = delete;
  FireOnExit& operator=(const FireOnExit&) = delete;

 private:
  Context::CancelFunc fire_;
};

}  // namespace

BrowserStep openPage(std::string url) {
  return [url = std::move(url)](const Context& run) -> Error {
    auto tab = tabOf(run);
    if (!tab) return Error::make("invalid context");
    auto [own, fireOwnSignal] = Context::withCancel(run);
    FireOnExit detach(fireOwnSignal);

    auto watch = std::make_shared<NavigationWatch>(tab->dom().topFrameId(), fireOwnSignal);
    // Registered before the command goes out, so no event of the navigation
    // can be missed.
    listenTab(own, [watch](const Delivery& delivery) { watch->screen(delivery); });

    if (Error err = runSteps(run, {navigate(url)})) return err;
    // The own signal is a child of the run's context, so this also ends when
    // the run does.
    own.wait();
    return watch->outcome(run);
  };
}

}  // namespace portal
