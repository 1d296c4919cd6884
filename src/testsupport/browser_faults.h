#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "testsupport/browser_environment.h"

namespace portal {

// Replaces the environment's `chromium` wrapper with one that records its
// own process id in `browserPidFile` and then becomes the real browser by
// exec, so the recorded id is the browser's main process. Core dumps are
// switched off for it, as tests crash it on purpose.
Error installPidRecordingWrapper(const BrowserEnvironment& environment);

// Replaces the `chromium` wrapper with `script` (a whole shell script).
Error installStandInBrowser(const BrowserEnvironment& environment, const std::string& script);

// Where the recording wrapper writes the browser's process id.
std::string browserPidFile(const BrowserEnvironment& environment);

// The browser's main process id, once the wrapper has recorded it and has
// become the browser (so a signal reaches the browser, not the shell).
std::optional<long> waitForBrowserProcess(const BrowserEnvironment& environment, std::chrono::milliseconds timeout);

// The DevTools port the browser announced in its profile directory (it
// writes the file as it prints its DevTools line).
std::optional<unsigned short> waitForDevToolsPort(const BrowserEnvironment& environment,
                                                  std::chrono::milliseconds timeout);

// Whether, within `timeout`, some established TCP connection to local port
// `port` has received at least `bytes` bytes (an opening handshake and the
// first commands, say). Polled without pause, so it is seen at once.
bool waitForBytesReceivedOnPort(unsigned short port, std::uint64_t bytes, std::chrono::milliseconds timeout);

// Sends one signal to the browser's main process, once, from any thread,
// and remembers when. The process id comes from the recording wrapper.
class BrowserKiller {
 public:
  BrowserKiller(const BrowserEnvironment& environment, int signal)
      : pidFile_(browserPidFile(environment)), signal_(signal) {}

  // Sends the signal unless it was sent before; false if there is no
  // browser to send it to.
  bool kill();
  // When the signal was sent, if it was.
  std::optional<std::chrono::steady_clock::time_point> killedAt() const;
  // The killed browser's command line, arguments joined by spaces.
  std::string commandLine() const;
  // Once the signal was sent, waits until the process is dead (gone or a
  // zombie) and returns when that was first seen; polled every millisecond.
  // Nothing when the signal was not sent or the process outlives `timeout`.
  std::optional<std::chrono::steady_clock::time_point> waitUntilDead(std::chrono::milliseconds timeout) const;

 private:
  const std::string pidFile_;
  const int signal_;
  mutable std::mutex mutex_;
  long pid_ = 0;
  std::optional<std::chrono::steady_clock::time_point> killedAt_;
  std::string commandLine_;
};

// The regular files under `root` (recursively, not following links) whose
// contents hold any of `needles`, except those whose path starts with one
// of `excluded`.
std::vector<std::string> filesContainingAny(const std::string& root, const std::vector<std::string>& needles,
                                            const std::vector<std::string>& excluded);

}  // namespace portal
