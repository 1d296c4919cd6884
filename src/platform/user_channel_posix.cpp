#include "platform/user_channel.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>
#include <utility>
#include <vector>

#include "platform/fd_posix.h"
#include "platform/runtime_dir_posix.h"
#include "platform/system_message.h"
#include "platform/user_channel_rules.h"

namespace portal {

namespace {

using Clock = std::chrono::steady_clock;

// How many connections the server serves at once; more wait in the
// listening queue until one ends.
constexpr std::size_t kConnectionsAtOnce = 8;

Error systemError(const std::string& op, int code) { return Error::make(op + ": " + systemMessage(code)); }

// Without a runtime directory: a folder of the user's in /tmp, which is
// this machine's own, where the sticky bit keeps others from moving it.
std::string fallbackFolder() { return "/tmp/portal-login-" + std::to_string(::geteuid()); }

// Whether the fallback folder is there, as a real folder that only this
// user may open; an error when something else is in its place.
Result<bool> fallbackFolderIsThere(const std::string& folder) {
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) {
    if (errno == ENOENT) return false;
    return systemError("stat " + folder, errno);
  }
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return Error::make(folder + " is not a folder that only this user may open; remove it, and it is made again");
  }
  return true;
}

// The folder that a server puts its socket in, made if need be.
Result<std::string> serverFolder() {
  if (std::optional<std::string> runtime = runtimeDirectory()) return *runtime;
  const std::string folder = fallbackFolder();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return systemError("mkdir " + folder, errno);
  Result<bool> there = fallbackFolderIsThere(folder);
  if (!there.ok()) return there.error();
  if (!there.value()) return systemError("mkdir " + folder, ENOENT);
  return folder;
}

// The folders in which a client looks for a server: a server started
// with another environment may have found no runtime directory.
std::vector<std::string> clientFolders() {
  std::vector<std::string> folders;
  if (std::optional<std::string> runtime = runtimeDirectory()) folders.push_back(*runtime);
  const std::string fallback = fallbackFolder();
  // One that is not as it should be holds no server of ours.
  if (Result<bool> there = fallbackFolderIsThere(fallback); there.ok() && there.value()) folders.push_back(fallback);
  return folders;
}

Result<sockaddr_un> socketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    return Error::make(path + " is too long for a socket's address (at most " +
                       std::to_string(sizeof address.sun_path - 1) + " bytes)");
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

Result<Fd> streamSocket() {
  Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) return systemError("socket", errno);
  return socket;
}

int connectTo(const Fd& socket, const sockaddr_un& address) {
  int connected;
  do {
    connected = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  return connected == 0 ? 0 : errno;
}

// Whether the other end of a connection runs as this user.
bool peerIsThisUser(const Fd& socket) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// Waits until `socket` is ready for `events` or `deadline` has passed;
// false then.
bool waitUntil(const Fd& socket, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{socket.get(), events, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the call that follows says what is wrong
  }
}

// One client's connection, from the server's side.
struct Connection {
  Fd socket;
  Clock::time_point deadline;
  std::string received;
  std::string reply;  // once the request is in
  std::size_t sent = 0;
  bool answering = false;
};

}  // namespace

struct UserChannelServer::Impl {
  std::string path;
  Handler handler;
  Fd listener;
  Fd wake;
  // The socket file this server made, which it removes when it ends unless
  // something else has taken its place.
  bool bound = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::thread thread;

  ~Impl() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      // An eventfd's counter cannot overflow from one write.
      [[maybe_unused]] const ssize_t written = ::write(wake.get(), &one, sizeof one);
      thread.join();
    }
    struct stat status {};
    if (bound && ::lstat(path.c_str(), &status) == 0 && status.st_dev == device && status.st_ino == inode) {
      ::unlink(path.c_str());
    }
  }

  Error bind(const sockaddr_un& address) {
    const auto bindTo = [&] {
      return ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    };
    int code = bindTo();
    if (code == EADDRINUSE) {
      // A socket file is there: a live server's, or one that died left it.
      Result<Fd> probe = streamSocket();
      if (!probe.ok()) return probe.error();
      const int reached = connectTo(probe.value(), address);
      if (reached == 0 || reached == EAGAIN) {
        return Error::make("another process of this user already serves " + path);
      }
      if (reached != ECONNREFUSED && reached != ENOENT) return systemError("connect " + path, reached);
      struct stat status {};
      if (::lstat(path.c_str(), &status) == 0 && !S_ISSOCK(status.st_mode)) {
        return Error::make(path + " is in the way and is not a socket; remove it");
      }
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return systemError("remove " + path, errno);
      code = bindTo();
    }
    if (code != 0) return systemError("bind " + path, code);
    bound = true;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return systemError("stat " + path, errno);
    device = status.st_dev;
    inode = status.st_ino;
    // The folder keeps others out already; the file does so too.
    if (::chmod(path.c_str(), 0600) != 0) return systemError("chmod " + path, errno);
    if (::listen(listener.get(), SOMAXCONN) != 0) return systemError("listen " + path, errno);
    return Error();
  }

  // Serves connections until woken through `wake`.
  void run() const {
    std::vector<Connection> connections;
    std::vector<pollfd> watched;
    for (;;) {
      const Clock::time_point now = Clock::now();
      std::erase_if(connections, [now](const Connection& c) { return c.deadline <= now; });
      int timeout = -1;
      for (const Connection& c : connections) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
        if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
      }
      watched.clear();
      watched.push_back({wake.get(), POLLIN, 0});
      for (const Connection& c : connections) {
        watched.push_back({c.socket.get(), static_cast<short>(c.answering ? POLLOUT : POLLIN), 0});
      }
      const bool listening = connections.size() < kConnectionsAtOnce;
      if (listening) watched.push_back({listener.get(), POLLIN, 0});
      if (::poll(watched.data(), watched.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[0].revents != 0) return;
      // The connections in the order watched; those that end are dropped after.
      for (std::size_t i = 0; i < connections.size(); ++i) {
        if (watched[i + 1].revents != 0) serve(connections[i]);
      }
      std::erase_if(connections, [](const Connection& c) { return c.socket.get() < 0; });
      if (listening && watched.back().revents != 0) accept(connections);
    }
  }

  void accept(std::vector<Connection>& connections) const {
    while (connections.size() < kConnectionsAtOnce) {
      Fd socket(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (socket.get() < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN: none waiting
      }
      // Another user's connection is closed before anything is read.
      if (!peerIsThisUser(socket)) continue;
      connections.push_back({std::move(socket), Clock::now() + kUserChannelConnectionTimeout, {}, {}, 0, false});
    }
  }

  // Moves a connection on as far as it can go now; closes it once it has
  // its reply, or must go unanswered.
  void serve(Connection& c) const {
    if (!c.answering) {
      char buffer[kUserChannelRequestLimit + 1];
      // No more than a request can take, and one byte to tell it too long.
      const std::size_t room = kUserChannelRequestLimit + 1 - c.received.size();
      const ssize_t got = ::recv(c.socket.get(), buffer, room, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
      if (got <= 0) {
        c.socket.reset();
        return;
      }
      c.received.append(buffer, static_cast<std::size_t>(got));
      ReceivedRequest request = receivedRequest(c.received);
      if (request.state == ReceivedRequest::State::incomplete) return;
      if (request.state == ReceivedRequest::State::refused) {
        c.socket.reset();
        return;
      }
      c.reply = fitUserChannelReply(handler(request.line));
      c.answering = true;
    }
    while (c.sent < c.reply.size()) {
      const ssize_t put =
          ::send(c.socket.get(), c.reply.data() + c.sent, c.reply.size() - c.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno == EAGAIN) return;
      if (put < 0) break;
      c.sent += static_cast<std::size_t>(put);
    }
    // Closing ends the reply; what was sent stays for the client to read.
    c.socket.reset();
  }
};

UserChannelServer::UserChannelServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UserChannelServer::UserChannelServer(UserChannelServer&&) noexcept = default;
UserChannelServer& UserChannelServer::operator=(UserChannelServer&&) noexcept = default;
UserChannelServer::~UserChannelServer() = default;

const std::string& UserChannelServer::endpoint() const { return impl_->path; }

Result<UserChannelServer> UserChannelServer::open(const std::string& name, Handler handler) {
  if (Error err = checkUserChannelName(name)) return err;
  Result<std::string> folder = serverFolder();
  if (!folder.ok()) return folder.error();
  auto impl = std::make_unique<Impl>();
  impl->path = folder.value() + "/" + name + ".sock";
  impl->handler = std::move(handler);
  Result<sockaddr_un> address = socketAddress(impl->path);
  if (!address.ok()) return address.error();
  Result<Fd> listener = streamSocket();
  if (!listener.ok()) return listener.error();
  impl->listener = std::move(listener.value());
  if (Error err = impl->bind(address.value())) return err;
  impl->wake = Fd(::eventfd(0, EFD_CLOEXEC));
  if (impl->wake.get() < 0) return systemError("eventfd", errno);
  impl->thread = std::thread([state = impl.get()] { state->run(); });
  return UserChannelServer(std::move(impl));
}

namespace {

// Asks the server at `path`, if one is there.
Result<std::optional<std::string>> askAt(const std::string& path, std::string_view request, Clock::time_point deadline,
                                         std::chrono::milliseconds timeout) {
  Result<sockaddr_un> address = socketAddress(path);
  if (!address.ok()) return address.error();
  Result<Fd> opened = streamSocket();
  if (!opened.ok()) return opened.error();
  const Fd& socket = opened.value();
  for (;;) {
    const int code = connectTo(socket, address.value());
    if (code == 0) break;
    // No socket file, or one that no server listens on any more.
    if (code == ENOENT || code == ECONNREFUSED) return std::optional<std::string>();
    if (code != EAGAIN) return systemError("connect " + path, code);
    // The server's queue is full: it is busy with others.
    if (Clock::now() >= deadline) return userChannelTimeout(path, timeout);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!peerIsThisUser(socket)) return Error::make(path + " is served by another user");

  const std::string line = std::string(request) + "\n";
  for (std::size_t sent = 0; sent < line.size();) {
    if (!waitUntil(socket, POLLOUT, deadline)) return userChannelTimeout(path, timeout);
    const ssize_t put = ::send(socket.get(), line.data() + sent, line.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (put < 0 && (errno == EPIPE || errno == ECONNRESET)) return receivedUserChannelReply({}, path).error();
    if (put < 0) return systemError("send to " + path, errno);
    sent += static_cast<std::size_t>(put);
  }

  std::string received;
  char buffer[16 * 1024];
  while (received.size() <= kUserChannelReplyLimit) {
    if (!waitUntil(socket, POLLIN, deadline)) return userChannelTimeout(path, timeout);
    const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // A server that closes with a request not read whole resets the
    // connection; what it sent before still came.
    if (got == 0 || (got < 0 && errno == ECONNRESET)) break;
    if (got < 0) return systemError("receive from " + path, errno);
    received.append(buffer, static_cast<std::size_t>(got));
  }
  Result<std::string> reply = receivedUserChannelReply(std::move(received), path);
  if (!reply.ok()) return reply.error();
  return std::optional<std::string>(std::move(reply.value()));
}

}  // namespace

Result<std::optional<std::string>> askUserChannel(const std::string& name, std::string_view request,
                                                  std::chrono::milliseconds timeout) {
  if (Error err = checkUserChannelName(name)) return err;
  if (Error err = checkUserChannelRequest(request)) return err;
  const Clock::time_point deadline = Clock::now() + timeout;
  for (std::string path : clientFolders()) {
    path += "/";
    path += name;
    path += ".sock";
    Result<std::optional<std::string>> reply = askAt(path, request, deadline, timeout);
    if (!reply.ok() || reply.value()) return reply;
  }
  return std::optional<std::string>();
}

}  // namespace portal
