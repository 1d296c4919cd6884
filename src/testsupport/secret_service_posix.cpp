#include "testsupport/secret_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/exec_arguments_posix.h"
#include "platform/fd_posix.h"
#include "platform/system_message.h"
#include "platform/temp_dir.h"
#include "testsupport/environment_variable.h"
#include "testsupport/run_program.h"

namespace portal {
namespace {

using Clock = std::chrono::steady_clock;

// Generous: the machine that runs the tests may be busy.
constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kPollInterval = std::chrono::milliseconds(50);

const char* const kKeyringPassword = "private-keyring-password";
const char* const kLoginCollection = "/org/freedesktop/secrets/collection/login";

// A session bus that listens on `socket` and lets every client do
// anything. It names no folders of services, so it starts none on demand:
// not the user's keyring, and no prompt that would wait for a click.
std::string busConfiguration(const std::string& socket) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:path=" +
         socket +
         "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

struct Spawned {
  pid_t pid = -1;
  Fd input;   // the child's standard input, when asked for
  Fd output;  // the child's standard output, when asked for
};

// Starts `command` (its program found on PATH) in a process group of its
// own, with standard error, and standard output unless asked for, appended
// to `logFile`. The child is killed when the thread that started it ends,
// so a test program that crashes leaves no daemon behind.
Result<Spawned> spawn(const ExecArguments& command, const std::string& logFile, bool wantInput, bool wantOutput) {
  Spawned spawned;
  Fd childInput, childOutput;
  int fds[2];
  if (wantInput) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error::make("pipe: " + systemMessage(errno));
    childInput = Fd(fds[0]);
    spawned.input = Fd(fds[1]);
  }
  if (wantOutput) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error::make("pipe: " + systemMessage(errno));
    spawned.output = Fd(fds[0]);
    childOutput = Fd(fds[1]);
  }
  // Everything the child needs is made before the fork: between fork and
  // exec it may only make system calls.
  const std::string cannotStart = "cannot start " + std::string(command.argv()[0]) + "\n";
  const pid_t parent = ::getpid();
  spawned.pid = ::fork();
  if (spawned.pid < 0) return Error::make("fork: " + systemMessage(errno));
  if (spawned.pid == 0) {
    const int input = wantInput ? childInput.get() : ::open("/dev/null", O_RDONLY);
    const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (input < 0 || log < 0 || ::dup2(input, 0) < 0 || ::dup2(log, 2) < 0 ||
        ::dup2(wantOutput ? childOutput.get() : log, 1) < 0 || ::setpgid(0, 0) != 0 ||
        ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
      ::_exit(127);
    }
    ::execvpe(command.argv()[0], command.argv(), command.envp());
    [[maybe_unused]] const ssize_t written = ::write(2, cannotStart.data(), cannotStart.size());
    ::_exit(127);
  }
  // The group is there before the child gets to make it, so ending it
  // cannot miss the child.
  ::setpgid(spawned.pid, spawned.pid);
  return spawned;
}

// Kills `pid` with its process group and reaps it.
void end(long& pid) {
  if (pid <= 0) return;
  ::kill(-static_cast<pid_t>(pid), SIGKILL);
  int status = 0;
  ::waitpid(static_cast<pid_t>(pid), &status, 0);
  pid = -1;
}

bool exited(long pid) {
  int status = 0;
  return ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == pid;
}

std::string logOf(const std::string& logFile) {
  std::ifstream in(logFile);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first line that `fd` delivers before `deadline`.
Result<std::string> readLine(int fd, Clock::time_point deadline) {
  std::string line;
  while (Clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(kPollInterval.count())) <= 0) continue;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return Error::make("closed before a whole line");
    if (c == '\n') return line;
    line.push_back(c);
  }
  return Error::make("no line in time");
}

}  // namespace

#ifdef __SANITIZE_THREAD__
// GLib hands memory between its D-Bus thread and the caller under locks of
// its own, built on futexes that ThreadSanitizer does not see. These
// libraries are not instrumented, so what it reports of them are their
// calls to its interceptors (malloc and free on different threads), all
// false: left out for the whole test program, whose child runs included.
extern "C" const char* __tsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier): the sanitizer's hook
  return "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libgio-2.0.so.0\n"
         "called_from_lib:libgobject-2.0.so.0\n"
         "called_from_lib:libsecret-1.so.0\n";
}
#endif

Result<std::unique_ptr<PrivateSecretService>> PrivateSecretService::start(Keyring keyring) {
  std::unique_ptr<PrivateSecretService> service(new PrivateSecretService());
  Result<std::string> folder = makeTempDirectory("portal-secret-service-");
  if (!folder.ok()) return folder.error();
  service->folder_ = folder.value();
  for (const char* sub : {"/home", "/data", "/config", "/cache", "/run"}) {
    if (::mkdir((service->folder_ + sub).c_str(), 0700) != 0) {
      return Error::make("cannot create " + service->folder_ + sub + ": " + systemMessage(errno));
    }
  }
  if (Error failed = service->startBus()) return failed;
  if (keyring != Keyring::none) {
    const bool login = keyring == Keyring::unlocked;
    if (Error failed = service->startKeyring(login)) return failed;
    if (Error failed = service->waitForDefaultCollection(login ? kLoginCollection : "/")) return failed;
  }
  return service;
}

PrivateSecretService::~PrivateSecretService() {
  end(keyringProcess_);
  end(busProcess_);
  if (!folder_.empty()) removeTree(folder_);
}

Error PrivateSecretService::startBus() {
  const std::string configFile = folder_ + "/bus.conf";
  std::ofstream(configFile) << busConfiguration(folder_ + "/run/bus");
  const std::string logFile = folder_ + "/dbus-daemon.log";
  Result<Spawned> bus = spawn(
      ExecArguments("dbus-daemon", {"--nofork", "--nopidfile", "--config-file=" + configFile, "--print-address=1"}, {}),
      logFile, false, true);
  if (!bus.ok()) return bus.error();
  busProcess_ = bus.value().pid;
  // The daemon prints its address once it listens.
  Result<std::string> address = readLine(bus.value().output.get(), Clock::now() + kStartTimeout);
  if (!address.ok())
    return Error::make("dbus-daemon gave no address: " + address.error().text() + "; " + logOf(logFile));
  busAddress_ = address.value();
  return Error();
}

Error PrivateSecretService::startKeyring(bool withLoginKeyring) {
  const std::string logFile = folder_ + "/gnome-keyring-daemon.log";
  std::vector<std::string> args = {"--foreground", "--components=secrets"};
  // Without it, and with no keyring in its folder, it makes none.
  if (withLoginKeyring) args.emplace_back("--unlock");
  Result<Spawned> keyring = spawn(ExecArguments("gnome-keyring-daemon", args,
                                                {{"HOME", folder_ + "/home"},
                                                 {"XDG_DATA_HOME", folder_ + "/data"},
                                                 {"XDG_CONFIG_HOME", folder_ + "/config"},
                                                 {"XDG_CACHE_HOME", folder_ + "/cache"},
                                                 {"XDG_RUNTIME_DIR", folder_ + "/run"},
                                                 {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
                                                 {"DISPLAY", std::nullopt},
                                                 {"WAYLAND_DISPLAY", std::nullopt}}),
                                  logFile, withLoginKeyring, false);
  if (!keyring.ok()) return keyring.error();
  keyringProcess_ = keyring.value().pid;
  if (!withLoginKeyring) return Error();
  // It reads the password up to the end of its input, then creates the
  // login keyring with it, unlocked.
  const std::string_view password(kKeyringPassword);
  if (::write(keyring.value().input.get(), password.data(), password.size()) != static_cast<ssize_t>(password.size())) {
    return Error::make("cannot give gnome-keyring-daemon its password: " + systemMessage(errno));
  }
  return Error();
}

Error PrivateSecretService::waitForDefaultCollection(const std::string& collection) {
  const auto deadline = Clock::now() + kStartTimeout;
  ProgramOutput alias;
  while (Clock::now() < deadline) {
    if (exited(keyringProcess_)) {
      keyringProcess_ = -1;
      return Error::make("gnome-keyring-daemon ended: " + logOf(folder_ + "/gnome-keyring-daemon.log"));
    }
    alias = runProgram("gdbus",
                       {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                        "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.ReadAlias", "default"},
                       {{"DBUS_SESSION_BUS_ADDRESS", busAddress_}});
    if (alias.exitCode == 0 && alias.out.find("'" + collection + "'") != std::string::npos) return Error();
    std::this_thread::sleep_for(kPollInterval);
  }
  return Error::make("the private keyring's default collection is not " + collection + ": " + alias.out + alias.err);
}

Error PrivateSecretService::lockKeyring() {
  const ProgramOutput locked = runProgram(
      "gdbus",
      {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets",
       "--method", "org.freedesktop.Secret.Service.Lock", "[objectpath '" + std::string(kLoginCollection) + "']"},
      {{"DBUS_SESSION_BUS_ADDRESS", busAddress_}});
  // The reply lists what it locked.
  if (locked.exitCode != 0 || locked.out.find(kLoginCollection) == std::string::npos) {
    return Error::make("cannot lock the private keyring: " + locked.out + locked.err);
  }
  return Error();
}

Error PrivateSecretService::freezeKeyring() const {
  if (keyringProcess_ <= 0 || ::kill(static_cast<pid_t>(keyringProcess_), SIGSTOP) != 0) {
    return Error::make("cannot stop gnome-keyring-daemon: " + systemMessage(errno));
  }
  return Error();
}

Result<PrivateSecretService*> sharedSecretService() {
  static Result<std::unique_ptr<PrivateSecretService>> shared = [] {
    Result<std::unique_ptr<PrivateSecretService>> started = PrivateSecretService::start();
    if (started.ok()) setEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS", started.value()->busAddress());
    return started;
  }();
  if (!shared.ok()) return shared.error();
  return shared.value().get();
}

}  // namespace portal
