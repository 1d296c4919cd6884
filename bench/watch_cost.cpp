// What staying signed in costs the program while it watches: the real
// program with --stay-signed-in against the demo portal, signed in, then
// left to watch for a while, once with the page's keep-alive every second
// and once with none, so that the cost of one keep-alive and the cost of
// merely waiting can be told apart. Prints the program's own CPU time (the
// browser's is not part of it), its CPU time per hour at the gateway's
// usual 180 s keep-alive, and its resident memory at the start and end of
// the watch and at its peak. Needs an X display. Linux only.
//   usage: bench_watch [--seconds N] [--program PATH]
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "program_copy.h"
#include "testsupport/browser_environment.h"
#include "testsupport/portal_server.h"
#include "testsupport/run_program.h"

namespace portal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr unsigned short kPortalPort = 8090;
constexpr const char* kConfig = R"({"username": "demo-user", "password": "s3cret"})";
// The gateway's usual interval between keep-alives.
constexpr double kUsualKeepAliveSeconds = 180;

// The program's CPU time so far, from /proc, in milliseconds.
double cpuMilliseconds(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis; utime and stime
  // are the 14th and 15th of the whole line.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::atof(field.c_str());
  }
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The CPU time of the program's threads so far, in milliseconds, to the
// nanosecond: the scheduler's own count per thread. Threads that ended are
// not counted, so this serves a stretch in which no thread comes or goes,
// where the clock ticks of cpuMilliseconds would be too coarse.
double threadCpuMilliseconds(long pid) {
  double nanoseconds = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream in(task.path() / "schedstat");
    double onCpu = 0;
    if (in >> onCpu) nanoseconds += onCpu;
  }
  return nanoseconds / 1e6;
}

std::size_t threadCount(long pid) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) ++count;
  return count;
}

// A line's kilobytes from /proc/<pid>/status ("VmRSS", "VmHWM"), in megabytes.
double statusMegabytes(long pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(name + ":")) return std::atof(line.c_str() + name.size() + 1) / 1024.0;
  }
  return 0;
}

struct Watch {
  double cpuMilliseconds = 0;
  std::size_t keepAlives = 0;
  double rssAtStart = 0;
  double rssAtEnd = 0;
  double peakRss = 0;
};

// One watch of `seconds` after the sign-in, with keep-alives every
// `keepAlive` (none when zero).
Result<Watch> measureWatch(const std::string& program, std::chrono::milliseconds keepAlive, int seconds) {
  auto environment = BrowserEnvironment::create();
  if (!environment.ok()) return environment.error();
  const std::string folder = environment.value()->folder() + "/program";
  if (Error err = installProgramCopy(program, folder, kConfig)) return err;

  auto portal = PortalServer::start(kPortalPort);
  if (!portal.ok()) return portal.error();
  portal.value()->setKeepAliveInterval(keepAlive);

  auto env = environment.value()->environmentFor();
  env["XDG_RUNTIME_DIR"] = folder;
  LiveOutput live;
  auto run = std::async(std::launch::async, [&] {
    return runProgram(folder + "/portal-login", {"--stay-signed-in"}, env, std::chrono::seconds(seconds + 120), &live);
  });
  if (!live.waitFor("signed in\n", 1, 60s)) {
    (void)environment.value()->endBrowsers();
    return Error::make("the program did not sign in: " + run.get().err);
  }
  const auto pids = processesWhoseCommandLineContains(folder + "/portal-login");
  if (pids.size() != 1) return Error::make("cannot tell the program's process apart");
  const long pid = pids.front();

  // The look at the page that follows a sign-in is over by then.
  std::this_thread::sleep_for(3s);
  Watch watch;
  const std::size_t keepAlivesBefore = portal.value()->keepAlives().size();
  const double cpuBefore = cpuMilliseconds(pid);
  const double threadCpuBefore = threadCpuMilliseconds(pid);
  const std::size_t threadsBefore = threadCount(pid);
  watch.rssAtStart = statusMegabytes(pid, "VmRSS");
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  watch.cpuMilliseconds = cpuMilliseconds(pid) - cpuBefore;
  // Without keep-alives no thread should come or go; then the finer count serves.
  if (keepAlive == std::chrono::milliseconds::zero() && threadCount(pid) == threadsBefore) {
    watch.cpuMilliseconds = threadCpuMilliseconds(pid) - threadCpuBefore;
  }
  watch.rssAtEnd = statusMegabytes(pid, "VmRSS");
  watch.peakRss = statusMegabytes(pid, "VmHWM");
  watch.keepAlives = portal.value()->keepAlives().size() - keepAlivesBefore;

  ::kill(static_cast<pid_t>(pid), SIGTERM);
  ProgramOutput out = run.get();
  if (Error ended = environment.value()->endBrowsers()) return ended;
  if (out.exitCode != 0) return Error::make("the program ended with status " + std::to_string(out.exitCode));
  if (out.err.find("signed in\n") != out.err.rfind("signed in\n")) {
    return Error::make("the program signed in more than once:\n" + out.err);
  }
  return watch;
}

int run(int argc, char** argv) {
  int seconds = 60;
  std::string program = PORTAL_LOGIN_EXE;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--seconds") {
      seconds = std::atoi(argv[i + 1]);
    } else if (option == "--program") {
      program = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: bench_watch [--seconds N] [--program PATH]\n");
      return 2;
    }
  }

  auto busy = measureWatch(program, 1s, seconds);
  if (!busy.ok()) {
    std::fprintf(stderr, "bench_watch: %s\n", busy.error().text().c_str());
    return 1;
  }
  auto quiet = measureWatch(program, std::chrono::milliseconds::zero(), seconds);
  if (!quiet.ok()) {
    std::fprintf(stderr, "bench_watch: %s\n", quiet.error().text().c_str());
    return 1;
  }
  const Watch& b = busy.value();
  const Watch& q = quiet.value();
  const double idlePerSecond = q.cpuMilliseconds / seconds;
  const double perKeepAlive =
      b.keepAlives ? std::max(0.0, b.cpuMilliseconds - q.cpuMilliseconds) / static_cast<double>(b.keepAlives) : 0;
  const double perHour = idlePerSecond * 3600 + perKeepAlive * (3600 / kUsualKeepAliveSeconds);

  std::printf("Staying signed in: the program's own cost while it watches (%d s each)\n", seconds);
  std::printf("  keep-alive every second: %zu keep-alives, %.0f ms CPU, RSS %.1f -> %.1f MB, peak %.1f MB\n",
              b.keepAlives, b.cpuMilliseconds, b.rssAtStart, b.rssAtEnd, b.peakRss);
  std::printf("  no keep-alive:           %.2f ms CPU, RSS %.1f -> %.1f MB, peak %.1f MB\n", q.cpuMilliseconds,
              q.rssAtStart, q.rssAtEnd, q.peakRss);
  std::printf("  CPU per keep-alive %.2f ms, waiting %.3f ms/s\n", perKeepAlive, idlePerSecond);
  std::printf("  CPU per hour at a keep-alive every %.0f s: %.0f ms (target <= 1000 ms)\n", kUsualKeepAliveSeconds,
              perHour);
  std::printf("  memory over %zu keep-alives (%.1f hours at 180 s): %+.2f MB (target: no growth)\n", b.keepAlives,
              static_cast<double>(b.keepAlives) * kUsualKeepAliveSeconds / 3600, b.rssAtEnd - b.rssAtStart);
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace portal

int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  return portal::run(argc, argv);
}
