/*
 * Puts a shell script in place of the environment's chromium wrapper, then finds, watches and
 * kills the browser started through it. The recording script leaves a process id in a file in the
 * environment's folder; waitForBrowserProcess and BrowserKiller::kill both start from that file,
 * so they find nothing until it is written. Other facts are read from outside the browser: its
 * port from the profile directory, received bytes from the kernel over netlink, process state from
 * /proc. The waits poll against a steady-clock deadline and test their condition before the time,
 * so even a zero timeout gets one look.
 */
#include "testsupport/browser_faults.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/fd_posix.h"
#include "platform/file.h"

namespace portal {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Compared with the /proc exe link in waitForBrowserProcess, so this has to be the path of the
// binary itself, not of a script or link leading to it.
constexpr const char* kRealBrowser = "/usr/lib/chromium/chromium";
// The same prefix that BrowserEnvironment::profileDirectoryExists looks for; the two must change
// together.
constexpr std::string_view kProfilePrefix = "portal-login-profile-";
constexpr unsigned kTcpEstablished = 1;  // the kernel's state number

// A process may end while its /proc files are read; that is a failed read,
// never an exception.
std::optional<std::string> readFile(const std::string& path) {
  auto contents = readWholeFile(path);
  if (!contents.ok()) return std::nullopt;
  return std::move(contents.value());
}

Error writeScript(const std::string& path, const std::string& text) {
  {
    // The inner block closes the file before anyone can run it, since Linux refuses to execute a
    // file still open for writing. The explicit flush brings a failed write to light here instead
    // of losing it in the destructor.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return Error::make("write " + path);
  }
  if (::chmod(path.c_str(), 0755) != 0) return Error::make("chmod " + path);
  return Error();
}

// The final newline, which echo writes last, marks the id as complete: "4711\n" gives 4711, while
// "47" counts as not there yet.
std::optional<long> recordedPid(const std::string& pidFile) {
  auto text = readFile(pidFile);
  if (!text || text->empty() || text->back() != '\n') return std::nullopt;  // not written completely yet
  try {
    return std::stol(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Takes the first match in directory order, so the answer is only definite while the environment
// holds a single profile. An unreadable directory looks the same as one without a profile.
std::optional<std::string> profileDirectory(const BrowserEnvironment& environment) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(environment.tempDirectory(), ec)) {
    if (entry.path().filename().string().starts_with(kProfilePrefix)) return entry.path().string();
  }
  return std::nullopt;
}

// The most bytes any established IPv4 TCP connection whose local port is
// `port` has received, from the kernel's socket diagnostics; the server's
// side of a connection to that port is such a connection.
std::uint64_t mostBytesReceivedOnLocalPort(unsigned short port) {
  // Any failure to ask yields 0, which the polling caller takes as nothing received yet and simply
  // asks again.
  Fd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (diag.get() < 0) return 0;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  query.request.sdiag_family = AF_INET;
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = 1u << kTcpEstablished;
  // Extensions are numbered from one but requested by bit, hence the minus one; without this bit
  // the replies carry no tcp_info to read the counter from.
  query.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
  query.request.id.idiag_sport = htons(port);
  if (::send(diag.get(), &query, sizeof query, 0) != static_cast<ssize_t>(sizeof query)) return 0;

  std::uint64_t most = 0;
  alignas(nlmsghdr) char buffer[32768];
  // A dump may span several datagrams, each holding several messages, so reading goes on until the
  // kernel sends its done or error message.
  for (;;) {
    ssize_t got = ::recv(diag.get(), buffer, sizeof buffer, 0);
    if (got <= 0) return most;
    int left = static_cast<int>(got);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
      if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) return most;
      const auto* socketInfo = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
      if (ntohs(socketInfo->id.idiag_sport) != port) continue;
      int attributesLeft = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof *socketInfo));
      for (auto* attribute = reinterpret_cast<const rtattr*>(socketInfo + 1); RTA_OK(attribute, attributesLeft);
           attribute = RTA_NEXT(attribute, attributesLeft)) {
        if (attribute->rta_type != INET_DIAG_INFO) continue;
        tcp_info info{};
        // The kernel's tcp_info may be shorter or longer than the one compiled in. Copying the
        // smaller size keeps within both, and fields the kernel didn't send stay zero.
        std::memcpy(&info, RTA_DATA(attribute), std::min<std::size_t>(RTA_PAYLOAD(attribute), sizeof info));
        most = std::max<std::uint64_t>(most, info.tcpi_bytes_received);
      }
    }
  }
}

bool isDead(long pid) {
  auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  // The state letter follows the command name, which is in parentheses.
  auto close = stat->rfind(')');
  // For "812 (chromium) Z 1" the last parenthesis is followed by a space and then the state, hence
  // the offset of two. A missing or cut-off stat counts as dead.
  return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z';
}

std::string joinedCommandLine(long pid) {
  std::string text = readFile("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

}  // namespace

std::string browserPidFile(const BrowserEnvironment& environment) { return environment.folder() + "/browser.pid"; }

Error installPidRecordingWrapper(const BrowserEnvironment& environment) {
  // Test browsers run as root, which Chromium allows only without its
  // sandbox. The id goes to a scratch file first so a reader never sees
  // half of it.
  const std::string pidFile = browserPidFile(environment);
  // The exec keeps both the shell's process id and its core limit, so $$ is already the browser's
  // id and ulimit has to come before it. The mv stays within one folder, which makes it an atomic
  // rename.
  return writeScript(environment.chromiumWrapper(), "#!/bin/sh\nulimit -c 0\necho $$ > '" + pidFile + ".new'\nmv '" +
                                                        pidFile + ".new' '" + pidFile + "'\nexec " + kRealBrowser +
                                                        " --no-sandbox \"$@\"\n");
}

Error installStandInBrowser(const BrowserEnvironment& environment, const std::string& script) {
  return writeScript(environment.chromiumWrapper(), script);
}

std::optional<long> waitForBrowserProcess(const BrowserEnvironment& environment, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const std::string pidFile = browserPidFile(environment);
  for (;;) {
    if (auto pid = recordedPid(pidFile)) {
      std::error_code ec;
      // Until the exec the link names the shell, and for a process that is gone the read fails and
      // gives an empty path; both just lead to another round.
      if (fs::read_symlink("/proc/" + std::to_string(*pid) + "/exe", ec) == kRealBrowser) return pid;
    }
    if (Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(1ms);
  }
}

std::optional<unsigned short> waitForDevToolsPort(const BrowserEnvironment& environment,
                                                  std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (auto profile = profileDirectory(environment)) {
      // The first line is the port, the second the browser's path; a file
      // with both lines is complete.
      auto text = readFile(*profile + "/DevToolsActivePort");
      // Text is required after the first newline: "9222\n" alone is still incomplete, "9222\n/dev"
      // is accepted. The number parse stops at the newline.
      if (text && std::count(text->begin(), text->end(), '\n') >= 1 && text->find('\n') + 1 < text->size()) {
        try {
          return static_cast<unsigned short>(std::stoul(*text));
        } catch (const std::exception&) {
        }
      }
    }
    if (Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(1ms);
  }
}

bool waitForBytesReceivedOnPort(unsigned short port, std::uint64_t bytes, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Each round is a fresh kernel query. The largest single connection counts, not the sum: two
  // connections with 300 bytes each don't satisfy a wait for 500.
  while (mostBytesReceivedOnLocalPort(port) < bytes) {
    if (Clock::now() > deadline) return false;
  }
  return true;
}

bool BrowserKiller::kill() {
  std::lock_guard lock(mutex_);
  if (killedAt_) return true;
  auto pid = recordedPid(pidFile_);
  if (!pid) return false;
  // Has to be read before the signal, because the command line of a dead process reads as empty.
  commandLine_ = joinedCommandLine(*pid);
  // A failed send leaves killedAt_ unset, so a later call tries again with whatever id the file
  // holds then.
  if (::kill(static_cast<pid_t>(*pid), signal_) != 0) return false;
  killedAt_ = Clock::now();
  pid_ = *pid;
  return true;
}

std::optional<std::chrono::steady_clock::time_point> BrowserKiller::waitUntilDead(
    std::chrono::milliseconds timeout) const {
  // The id is copied out so that the lock isn't held while polling; killedAt() and commandLine()
  // stay usable from other threads meanwhile.
  long pid;
  {
    std::lock_guard lock(mutex_);
    if (!killedAt_) return std::nullopt;
    pid = pid_;
  }
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Process ids are handed out in increasing order: the id is not
    // reused within the few seconds this looks.
    if (isDead(pid)) return Clock::now();
    if (Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(1ms);
  }
}

std::optional<std::chrono::steady_clock::time_point> BrowserKiller::killedAt() const {
  std::lock_guard lock(mutex_);
  return killedAt_;
}

std::string BrowserKiller::commandLine() const {
  std::lock_guard lock(mutex_);
  return commandLine_;
}

std::vector<std::string> filesContainingAny(const std::string& root, const std::vector<std::string>& needles,
                                            const std::vector<std::string>& excluded) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    // Exclusion is a plain text prefix: "/t/log" also drops "/t/logs". An excluded directory isn't
    // descended into at all, which saves reading its files.
    if (std::any_of(excluded.begin(), excluded.end(), [&](const std::string& e) { return path.starts_with(e); })) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    // is_regular_file follows links, so a link to a file would pass without the second test.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    auto contents = readFile(path);
    if (!contents) continue;
    // The C library's search: a tree may hold large executables.
    const bool holds = std::any_of(needles.begin(), needles.end(), [&](const std::string& needle) {
      return ::memmem(contents->data(), contents->size(), needle.data(), needle.size()) != nullptr;
    });
    if (holds) found.push_back(path);
  }
  return found;
}

}  // namespace portal
