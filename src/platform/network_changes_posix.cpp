#include "platform/network_changes.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <thread>
#include <utility>

#include "platform/fd_posix.h"
#include "platform/system_message.h"

namespace portal {

namespace {

// Whether a link message carries a wireless event: a wireless driver
// reports its scans that way, every few minutes, and they change nothing here.
bool isWirelessEvent(const char* message, std::size_t length) {
  for (std::size_t offset = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifinfomsg)); offset + sizeof(rtattr) <= length;) {
    rtattr attribute{};
    std::memcpy(&attribute, message + offset, sizeof attribute);
    if (attribute.rta_len < sizeof attribute) return false;
    if (attribute.rta_type == IFLA_WIRELESS) return true;
    offset += RTA_ALIGN(attribute.rta_len);
  }
  return false;
}

// Whether a batch read from the route socket holds a change.
bool holdsAChange(const char* data, std::size_t size) {
  for (std::size_t offset = 0; offset + sizeof(nlmsghdr) <= size;) {
    nlmsghdr header{};
    std::memcpy(&header, data + offset, sizeof header);
    // A message cut short by the buffer may be anything: taken for a change.
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > size - offset) return true;
    switch (header.nlmsg_type) {
      case RTM_NEWLINK:
        if (!isWirelessEvent(data + offset, header.nlmsg_len)) return true;
        break;
      case RTM_DELLINK:
      case RTM_NEWADDR:
      case RTM_DELADDR:
      case RTM_NEWROUTE:
      case RTM_DELROUTE: return true;
      default: break;
    }
    offset += NLMSG_ALIGN(header.nlmsg_len);
  }
  return false;
}

}  // namespace

struct NetworkChangeWatch::Impl {
  Fd routes;
  Fd wake;
  std::function<void()> changed;
  std::thread thread;

  // Reads every message waiting, then calls `changed` once if any of them
  // was a change, until woken through `wake`.
  void run() const {
    char buffer[32768];
    for (;;) {
      pollfd watched[2] = {{routes.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[1].revents != 0) return;
      bool change = false;
      for (;;) {
        const ssize_t got = ::recv(routes.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
          change = change || holdsAChange(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == ENOBUFS) {
          change = true;  // the kernel dropped messages it could not queue
        } else if (got < 0 && errno == EINTR) {
          continue;
        } else {
          break;  // EAGAIN: all read
        }
      }
      if (change) changed();
    }
  }
};

NetworkChangeWatch::NetworkChangeWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NetworkChangeWatch::NetworkChangeWatch(NetworkChangeWatch&&) noexcept = default;
NetworkChangeWatch& NetworkChangeWatch::operator=(NetworkChangeWatch&&) noexcept = default;

NetworkChangeWatch::~NetworkChangeWatch() {
  if (!impl_) return;
  const std::uint64_t one = 1;
  // An eventfd's counter cannot overflow from one write.
  [[maybe_unused]] const ssize_t written = ::write(impl_->wake.get(), &one, sizeof one);
  impl_->thread.join();
}

Result<NetworkChangeWatch> NetworkChangeWatch::start(std::function<void()> changed) {
  auto impl = std::make_unique<Impl>();
  impl->routes = Fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (impl->routes.get() < 0) return Error::make("netlink socket: " + systemMessage(errno));
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(impl->routes.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Error::make("bind netlink socket: " + systemMessage(errno));
  }
  impl->wake = Fd(::eventfd(0, EFD_CLOEXEC));
  if (impl->wake.get() < 0) return Error::make("eventfd: " + systemMessage(errno));
  impl->changed = std::move(changed);
  impl->thread = std::thread([state = impl.get()] { state->run(); });
  return NetworkChangeWatch(std::move(impl));
}

}  // namespace portal
