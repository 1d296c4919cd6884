#pragma once

#include <memory>
#include <vector>

#include "browser/browser_step.h"
#include "core/context.h"
#include "core/error.h"
#include "testsupport/fake_devtools_peer.h"

namespace portal {

// A browser session whose "browser" is a FakeDevToolsPeer: the launcher
// hands the session the peer's address instead of starting a process.
// The test thread only; the session is cancelled on destruction.
class FakeSession {
 public:
  FakeSession();
  ~FakeSession();
  FakeSession(const FakeSession&) = delete;
  FakeSession& operator=(const FakeSession&) = delete;

  FakeDevToolsPeer& peer() { return *peer_; }
  const Context& session() const { return session_; }
  void cancel() { cancel_(); }

  // runSteps on the session (the first call connects and attaches).
  Error run(const std::vector<BrowserStep>& steps = {});
  // A run context that carries the attached tab; attaches first if needed.
  Context runContext();

 private:
  std::unique_ptr<FakeDevToolsPeer> peer_;
  Context session_ = Context::background();
  Context::CancelFunc cancel_;
  Context::CancelFunc cancelLauncher_;
};

}  // namespace portal
