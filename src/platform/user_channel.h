#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace portal {

// A channel on this machine that only this user can open: a running
// program serves it, and other runs of the program ask it one question at
// a time. Each connection carries one request line and gets one reply,
// then closes. Text in both directions is UTF-8.
//
// On POSIX it is a Unix domain socket `name`.sock, readable and writable by
// the user alone, in $XDG_RUNTIME_DIR when that is an absolute path to a
// real folder of this user's that only this user may write to (the rule
// the instance lock follows), else in /tmp/portal-login-<uid>, a folder
// that the channel makes readable by the user alone and refuses when it is
// a link, another user's, or open to others. (Not in the home: a network
// home is shared between machines and may not hold sockets at all, and
// its path may not fit a socket's address.) A client looks in both, the
// runtime directory first: the server may have been started without one.
// The server takes the peer's user from the connection before it reads
// anything and closes another user's connection unanswered; the client
// checks the server's user the same way.
//
// On Windows it is the named pipe \\.\pipe\`name`-<the user's SID>, which
// only this user may open, from this machine only; the server checks the
// user of the client's process before it reads anything, and the client
// checks the server's.

// The longest request, without its "\n" (4 KiB), and the longest reply,
// with its last "\n" (64 KiB), that the channel carries.
inline constexpr std::size_t kUserChannelRequestLimit = 4096;
inline constexpr std::size_t kUserChannelReplyLimit = 65536;
// How long one connection may take from its start to the end of its reply
// before the server cuts it off: a client that says nothing holds no one up.
inline constexpr std::chrono::milliseconds kUserChannelConnectionTimeout{2000};

// The serving end, which one process of the user owns. Move-only; the
// thread that opened it.
class UserChannelServer {
 public:
  // Gets a request without its "\n" and returns the reply: one or more
  // lines (a last "\n" is added when it is missing), at most
  // kUserChannelReplyLimit bytes (a longer one is cut after its last line
  // that fits whole). It runs on the channel's thread, one call at a time,
  // and must return quickly: every other client waits for it.
  using Handler = std::function<std::string(const std::string& request)>;

  // Serves the channel called `name` (letters, digits and '-') of this user
  // on this machine on a thread of its own, until destroyed. Connections
  // are served several at once (a few; more wait for their turn); a
  // request longer than kUserChannelRequestLimit, or not UTF-8, is closed
  // unanswered. An error when another live server of this user holds the
  // name; an endpoint that a server which died left behind is taken over.
  static Result<UserChannelServer> open(const std::string& name, Handler handler);

  UserChannelServer(UserChannelServer&&) noexcept;
  UserChannelServer& operator=(UserChannelServer&&) noexcept;
  UserChannelServer(const UserChannelServer&) = delete;
  UserChannelServer& operator=(const UserChannelServer&) = delete;
  // Stops serving at once, cutting off the connections under way
  // unanswered, ends the thread and removes the endpoint; so never from
  // inside the handler.
  ~UserChannelServer();

  // The socket's path or the pipe's name, for messages.
  const std::string& endpoint() const;

  struct Impl;

 private:
  explicit UserChannelServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Sends `request` (one line without "\n", at most kUserChannelRequestLimit
// bytes of UTF-8) to the server of the channel `name` and returns its
// reply, lines each ended by "\n". Nothing when no server of this user
// runs; an error, with a plain reason, when the request is unfit, no reply
// came within `timeout`, or the server closed the connection unanswered or
// is not this user's. Any thread.
Result<std::optional<std::string>> askUserChannel(const std::string& name, std::string_view request,
                                                  std::chrono::milliseconds timeout);

}  // namespace portal
