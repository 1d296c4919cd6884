// Times the real program against the demo portal on 127.0.0.1:8090 and sets
// it beside the browser's own floor, over several runs, first on the demo
// login page as it is, then on the same page bloated with a long table that
// shares its layout table with the login form, once after the form and once
// before it:
//   - from starting portal-login until the portal has both credentials;
//   - from starting the same browser with the program's own switches, and
//     the portal page instead of about:blank, until the page's load beacon
//     reaches the portal;
//   - portal-login's own CPU time, voluntary context switches, peak
//     resident memory and most threads at once (the browser, which the
//     program never waits for, is not part of them).
// Every browser runs in a browser environment of its own and is ended by
// process id afterwards. Needs an X display. Linux only.
//   usage: bench_login [--runs N] [--rows N] [--program PATH]
// --rows sets the bloated pages' table rows (default 20000); 0 leaves those
// pages out.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "arrivals.h"
#include "browser/launch.h"
#include "figures.h"
#include "platform/system_message.h"
#include "platform/temp_dir.h"
#include "portal/portal_login.h"
#include "program_copy.h"
#include "testsupport/browser_environment.h"
#include "testsupport/portal_server.h"

// POSIX leaves declaring it to the program; glibc declares it only with _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace portal {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr unsigned short kPortalPort = 8090;
constexpr const char* kPortalPage = "http://127.0.0.1:8090/httpclient.html";
constexpr const char* kFloorPage = "http://127.0.0.1:8090/floor.html";
constexpr const char* kLoadBeacon = "<script>addEventListener('load',()=>navigator.sendBeacon('/loaded'))</script>";
constexpr const char* kConfig = R"({"username": "demo-user", "password": "s3cret pässword!"})";
constexpr const char* kUsername = "demo-user";
constexpr const char* kPassword = "s3cret pässword!";
constexpr auto kPatience = 60s;

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One login page to measure: what the portal serves the program, and the
// same page with a beacon that reports its load event, for the floor.
struct BenchPage {
  std::string title;
  std::string loginPage;
  std::string floorPage;
};

Result<std::string> withLoadBeacon(std::string page) {
  const auto head = page.find("</head>");
  if (head == std::string::npos) return Error::make("the demo page has no </head>: " + demoPortalPagePath());
  return page.insert(head, std::string(kLoadBeacon) + "\n");
}

// Where a bloated page has its rows: after the login form, so that the
// user-name field may show before the rows are parsed, or before it, so
// that the lookups poll while the page parses.
enum class RowPlace { afterForm, beforeForm };

// The demo page laid out in a table, as older portals are: the login panel
// in one row and `rows` rows after or before it, where a bloated portal
// lists e.g. its sessions. The rows share the table with the form, so the
// browser reports every one of them with the path to the user-name field.
// One row per line, as a generated page has them.
Result<std::string> withTableRows(std::string page, int rows, RowPlace place) {
  const auto panel = page.find("<div class=\"panel\">");
  const auto body = page.rfind("</body>");
  if (panel == std::string::npos || body == std::string::npos || body < panel) {
    return Error::make("the demo page has no login panel inside its body: " + demoPortalPagePath());
  }
  std::string table;
  for (int row = 1; row <= rows; ++row) {
    const std::string n = std::to_string(row);
    table.append("<tr><td>").append(n).append("</td><td>session ").append(n).append(" of the gateway</td></tr>\n");
  }
  const std::string formRow = "<tr><td colspan=\"2\">";
  if (place == RowPlace::afterForm) {
    page.insert(body, table + "</table>\n");
    return page.insert(panel, "<table id=\"sessions\">\n" + formRow);
  }
  page.insert(body, "</td></tr>\n</table>\n");
  return page.insert(panel, "<table id=\"sessions\">\n" + table + formRow);
}

Result<BenchPage> benchPage(std::string title, std::string loginPage) {
  auto floorPage = withLoadBeacon(loginPage);
  if (!floorPage.ok()) return floorPage.error();
  return BenchPage{std::move(title), std::move(loginPage), std::move(floorPage).value()};
}

// The plain demo page, and the bloated ones unless `rows` is 0.
Result<std::vector<BenchPage>> benchPages(int rows) {
  const std::string demo = readWholeFile(demoPortalPagePath());
  std::vector<BenchPage> pages;
  auto plain = benchPage("A real sign-in against the demo portal", demo);
  if (!plain.ok()) return plain.error();
  pages.push_back(std::move(plain).value());
  if (rows == 0) return pages;
  for (RowPlace place : {RowPlace::afterForm, RowPlace::beforeForm}) {
    auto bloated = withTableRows(demo, rows, place);
    if (!bloated.ok()) return bloated.error();
    const char* where = place == RowPlace::afterForm ? "after" : "before";
    auto page = benchPage("The same with " + std::to_string(rows) + " table rows " + where + " the login form",
                          std::move(bloated).value());
    if (!page.ok()) return page.error();
    pages.push_back(std::move(page).value());
  }
  return pages;
}

struct Exit {
  int status = 0;
  rusage usage{};
};

// A child in a process group of its own, standard input from the null
// device, standard output and standard error into `logPath`.
Result<pid_t> spawnLogged(const std::string& path, const std::vector<std::string>& args, const std::string& logPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed) return Error::make("cannot start " + path + ": " + systemMessage(static_cast<unsigned long>(failed)));
  return pid;
}

// Waits for the child's exit, killing it once `patience` has passed, and
// collects its exit status and resource use.
Exit reap(pid_t pid, std::chrono::milliseconds patience) {
  Exit exit;
  const auto deadline = Clock::now() + patience;
  while (wait4(pid, &exit.status, WNOHANG, &exit.usage) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &exit.status, 0, &exit.usage);
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  return exit;
}

// The high-water mark of a running program's own resident memory, and the
// most threads it ran at once. The resource use its exit reports cannot
// tell the memory: a child started with posix_spawn runs in this driver's
// memory until it executes the program, and the kernel keeps that memory's
// peak as the child's, so the figure would grow with the pages this driver
// holds. Both are read from /proc every 2 ms while the program lives; the
// mark only rises, so only growth in the program's last moments can be
// missed, while a thread that lives for less than the interval can be.
// Made and read on the driver's main thread; it samples on a thread of its
// own.
class ProcessPeaks {
 public:
  explicit ProcessPeaks(pid_t pid)
      : sampler_([this, status = "/proc/" + std::to_string(pid) + "/status"](const std::stop_token& stop) {
          while (!stop.stop_requested()) {
            std::ifstream in(status);
            for (std::string line; std::getline(in, line);) {
              if (line.starts_with("VmHWM:")) kilobytes_ = std::max(kilobytes_.load(), std::atol(line.c_str() + 6));
              if (line.starts_with("Threads:")) threads_ = std::max(threads_.load(), std::atol(line.c_str() + 8));
            }
            std::this_thread::sleep_for(2ms);
          }
        }) {}

  // Stops sampling.
  void stop() {
    sampler_.request_stop();
    if (sampler_.joinable()) sampler_.join();
  }
  // The highest marks read; after stop().
  double megabytes() const { return static_cast<double>(kilobytes_.load()) / 1024.0; }
  double threads() const { return static_cast<double>(threads_.load()); }

 private:
  std::atomic<long> kilobytes_{0};
  std::atomic<long> threads_{0};
  std::jthread sampler_;
};

double milliseconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

struct ProgramRun {
  // What the program wrote although it succeeded, which it should not.
  std::string output;
  double startToCredentials = 0;
  double userCpu = 0;
  double systemCpu = 0;
  double voluntarySwitches = 0;
  double peakRssMegabytes = 0;
  double peakThreads = 0;
};

// portal-login, copied beside a config.json, from its start until the
// portal has received this run's sign-in.
Result<ProgramRun> measureProgram(const std::string& program, PortalServer& portal, const Arrivals& logins) {
  auto environment = BrowserEnvironment::create();
  if (!environment.ok()) return environment.error();
  const std::string folder = environment.value()->folder() + "/program";
  if (Error err = installProgramCopy(program, folder, kConfig)) return err;

  const std::size_t before = logins.count();
  const auto start = Clock::now();
  auto pid = spawnLogged(folder + "/portal-login", {}, folder + "/output.log");
  if (!pid.ok()) return pid.error();
  ProcessPeaks peaks(pid.value());
  auto arrived = logins.waitFor(before, kPatience);
  const Exit exit = reap(pid.value(), kPatience);
  peaks.stop();
  const std::string output = readWholeFile(folder + "/output.log");
  Error ended = environment.value()->endBrowsers();

  if (!WIFEXITED(exit.status) || WEXITSTATUS(exit.status) != 0) {
    return Error::make("portal-login failed (wait status " + std::to_string(exit.status) + "): " + output);
  }
  if (!arrived) return Error::make("the portal received no sign-in");
  const std::vector<PortalLogin> received = portal.logins();
  if (received.size() <= before || received[before].username != kUsername || received[before].password != kPassword) {
    return Error::make("the portal received other credentials than the configured ones");
  }
  if (ended) return ended;
  return ProgramRun{output,
                    millisecondsBetween(start, *arrived),
                    milliseconds(exit.usage.ru_utime),
                    milliseconds(exit.usage.ru_stime),
                    static_cast<double>(exit.usage.ru_nvcsw),
                    peaks.megabytes(),
                    peaks.threads()};
}

// The browser with exactly the program's switches, from its start until
// the portal page's load beacon arrives.
Result<double> measureFloor(const Arrivals& beacons) {
  auto environment = BrowserEnvironment::create();
  if (!environment.ok()) return environment.error();

  std::vector<LaunchOption> options = defaultLaunchFlags();
  options.push_back(launchFlag("headless", false));
  LaunchFlags flags;
  for (const LaunchOption& option : options) option(flags);
  auto profile = makeTempDirectory("portal-login-profile-");
  if (!profile.ok()) return profile.error();
  std::vector<std::string> args = browserArguments(flags, profile.value());
  args.back() = kFloorPage;

  const std::size_t before = beacons.count();
  const auto start = Clock::now();
  auto pid = spawnLogged(findBrowserExecutable(), args, environment.value()->folder() + "/browser.log");
  if (!pid.ok()) return pid.error();
  auto arrived = beacons.waitFor(before, kPatience);
  Error ended = environment.value()->endBrowsers();
  reap(pid.value(), 10s);
  if (!arrived) return Error::make("the load beacon did not arrive");
  if (ended) return ended;
  return millisecondsBetween(start, *arrived);
}

struct Arguments {
  int runs = 5;
  int rows = 20000;
  std::string program = PORTAL_LOGIN_EXE;
};

// The arguments, or nothing after a usage message.
std::optional<Arguments> parseArguments(int argc, char** argv) {
  Arguments parsed;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      parsed.runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--rows" && i + 1 < argc) {
      parsed.rows = std::max(0, std::atoi(argv[++i]));
    } else if (arg == "--program" && i + 1 < argc) {
      parsed.program = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--rows N] [--program PATH]\n", argv[0]);
      return std::nullopt;
    }
  }
  return parsed;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "bench_login: %s\n", text.c_str());
  return 1;
}

// Serves `page` at the portal's login address and its beaconed copy as the
// floor's page, then times program and floor on it and prints the figures.
// Program and floor take turns, so that a drift of the machine's load
// touches both alike. The first pair warms the caches and is not counted.
Error measurePage(const BenchPage& page, const Arguments& arguments, PortalServer& portal, const Arrivals& logins,
                  const Arrivals& beacons) {
  portal.http().serve("/httpclient.html", "text/html; charset=utf-8", page.loginPage);
  portal.http().serve("/floor.html", "text/html; charset=utf-8", page.floorPage);
  FigureTable table;
  std::vector<std::string> unexpectedOutput;
  for (int run = 0; run <= arguments.runs; ++run) {
    auto program = measureProgram(arguments.program, portal, logins);
    if (!program.ok()) return Error::make("run " + std::to_string(run) + ": " + program.error().text());
    auto floor = measureFloor(beacons);
    if (!floor.ok()) return Error::make("run " + std::to_string(run) + ": floor: " + floor.error().text());
    if (run == 0) continue;
    const ProgramRun& p = program.value();
    if (!p.output.empty()) unexpectedOutput.push_back(p.output);
    table.add("portal-login start to credentials", "ms", p.startToCredentials);
    table.add("browser floor: start to page load", "ms", floor.value());
    table.add("difference (the program's share)", "ms", p.startToCredentials - floor.value());
    table.add("own CPU time, user + system", "ms", p.userCpu + p.systemCpu);
    table.add("own CPU time, user", "ms", p.userCpu);
    table.add("own CPU time, system", "ms", p.systemCpu);
    table.add("own voluntary context switches", "", p.voluntarySwitches);
    table.add("own peak RSS", "MB", p.peakRssMegabytes);
    table.add("own threads at once, most", "", p.peakThreads);
  }
  std::printf("%s (%d runs after one warm-up)\n", page.title.c_str(), arguments.runs);
  table.print("measure");
  if (!unexpectedOutput.empty()) {
    std::printf("  note: portal-login succeeded but wrote output in %zu of %d runs, e.g.:\n%s", unexpectedOutput.size(),
                arguments.runs, unexpectedOutput.front().c_str());
  }
  return Error();
}

}  // namespace
}  // namespace portal

// Run by hand: an exception ends the run with the runtime's own message.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  using namespace portal;
  const std::optional<Arguments> parsed = parseArguments(argc, argv);
  if (!parsed) return 2;
  const Arguments& arguments = *parsed;
  if (portalUrl() != kPortalPage) {
    return fail("built for the portal " + portalUrl() + "; configure with -DPORTAL_HOST=127.0.0.1");
  }

  auto pages = benchPages(arguments.rows);
  if (!pages.ok()) return fail(pages.error().text());
  Arrivals logins;
  Arrivals beacons;
  auto portal = PortalServer::start(kPortalPort, [&logins](const PortalLogin&) { logins.record(); });
  if (!portal.ok()) return fail("cannot serve the demo portal on port 8090: " + portal.error().text());
  portal.value()->http().handle("/loaded", [&beacons](const HttpRequestRecord&) {
    beacons.record();
    return HttpResponse(200, "text/plain; charset=utf-8", "");
  });

  for (std::size_t i = 0; i < pages.value().size(); ++i) {
    if (i > 0) std::printf("\n");
    if (Error failed = measurePage(pages.value()[i], arguments, *portal.value(), logins, beacons)) {
      return fail(failed.text());
    }
  }
  return 0;
}
