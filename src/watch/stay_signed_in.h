#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "credentials/config.h"
#include "watch/sign_in_watch.h"

namespace portal {

struct StaySignedInOptions {
  std::string portalUrl;
  // Reads the credentials anew: config.json by the same rules as at start,
  // or the credential store.
  std::function<Result<Config>()> readConfig;
  // Writes one status line (never a password).
  std::function<void(std::string_view line)> say;
  // Called once, after the first outcome of a sign-in is known.
  std::function<void()> afterFirstOutcome;
  // Where readConfig reads them, for the lines and the pace of its reads.
  CredentialSource credentials{};
  // Called with what the watcher is doing, each time that changes. The
  // main thread.
  std::function<void(const WatchStatus& status)> statusChanged{};
  // Given, as the watch begins, the function that asks it to end as closing
  // its window ends it, which any thread may call; given an empty function
  // once the watch is over, after which the first is never called again.
  // The main thread.
  std::function<void(std::function<void()> askToStop)> stopWith{};
};

// A sign-in that goes on being watched as staySignedIn watches it, for a
// caller that wants each outcome as it comes: a setup that checks the
// credentials it was given, and then hands the same window over to the
// watch. It keeps a reference to `options`, which must outlive it. The main
// thread.
class PortalSignIn {
 public:
  PortalSignIn(const Context& launcher, const StaySignedInOptions& options);
  ~PortalSignIn();
  PortalSignIn(const PortalSignIn&) = delete;
  PortalSignIn& operator=(const PortalSignIn&) = delete;

  enum class Kind {
    signedIn,
    // Wrong credentials: the next sign-in takes what readConfig gives once
    // it differs, and waits for it until then.
    refused,
    // A refusal that may pass; tried again later.
    refusedForNow,
    // The gateway asks for more, which the user gives in the window.
    challenged,
    // No answer to be had (the portal unreachable, an error page); tried
    // again later.
    noAnswer,
    // The portal's page moved to another host or port: nothing was typed
    // there. Opened again later.
    pageMoved,
    browserClosed,
    // interrupt() ended the wait before an outcome came.
    interrupted,
  };
  struct Outcome {
    Kind kind;
    // The line that told it, e.g. "sign-in refused: <the portal's message>".
    std::string line;
  };
  // Starts the browser and signs in with `config`; returns once the outcome
  // is known. An error when the browser could not be started or its tab
  // attached.
  Result<Outcome> signIn(const Config& config);
  // Watches on until the next outcome, of the watcher's next sign-in.
  Outcome nextOutcome();
  // Watches on as staySignedIn does, until the browser's window or the
  // portal's tab is closed, or a stop that was asked (stopWith) closed it.
  void watch();
  // Ends the waits of signIn and nextOutcome, the one under way and every
  // later one: they return Kind::interrupted soon after (signIn once its
  // browser has started), the window left as it is for closeBrowser(). For
  // a user who stops the caller while it waits. Any thread.
  void interrupt();
  // Closes the browser as its user closes its window, so that the page
  // signs out as it is unloaded, and returns once it is gone (or after
  // 10 s). The sign-in is over then.
  void closeBrowser();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Signs in with the login script in a browser of `launcher`'s, then keeps
// the user signed in (see SignInWatch): waits for a portal that does not
// answer, reads the gateway's answer to each sign-in, signs in again in
// place when the gateway ends the session, leaves the page to a user who
// signed out there, and starts a new browser when one crashes. Says each
// change of state in a line. Returns success once the browser's window or
// the portal's tab is closed, or once it closed the browser when asked to
// stop; an error only when the first browser could not be started or its
// tab attached, as the one-shot run would report it. The main thread.
Error staySignedIn(const Context& launcher, const Config& config, const StaySignedInOptions& options);

}  // namespace portal
