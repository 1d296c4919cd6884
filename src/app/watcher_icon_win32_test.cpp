#include "app/watcher_icon.h"

#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/logon_entry.h"
#include "testsupport/fake_shell_win32.h"

namespace portal {
namespace {

using Activity = WatchStatus::Activity;

const WatchedPortal kPortal{.url = "http://192.0.2.1:8090/httpclient.html", .storedCredentials = true};
const std::vector<std::string> kLogonCommand = {"C:\\Program Files\\portal-login\\portal-loginw.exe",
                                                "--stay-signed-in", "--stored-credentials"};

// What the watcher's icon did besides talking to the shell.
struct Doings {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::string> opened;
  std::optional<Error> openError;
  std::atomic<int> ends{0};
  // The shell's calls when the program was ended.
  std::vector<ShellCall> callsAtEnd;

  std::vector<std::string> linesSaid() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::vector<std::string> filesOpened() {
    std::lock_guard lock(mutex);
    return opened;
  }
};

WatcherIcon::Options optionsFor(FakeShell& shell, Doings& doings) {
  return WatcherIcon::Options{
      .portal = kPortal,
      .say =
          [&doings](std::string_view line) {
            std::lock_guard lock(doings.mutex);
            doings.lines.emplace_back(line);
          },
      .logonCommand = kLogonCommand,
      .logFile = [] { return std::optional<std::string>("C:\\portal-login\\portal-login.log"); },
      .openFile =
          [&doings](const std::string& path) {
            std::lock_guard lock(doings.mutex);
            doings.opened.push_back(path);
            return doings.openError.value_or(Error());
          },
      .endProgram =
          [&doings, &shell] {
            doings.callsAtEnd = shell.calls();
            ++doings.ends;
          },
      .notify = shell.notify(),
  };
}

WatchStatus statusOf(Activity activity, std::string message = {}) {
  return WatchStatus{.activity = activity,
                     .since = BootClock::now(),
                     .message = std::move(message),
                     .nextTry = std::nullopt,
                     .userName = "jane"};
}

// Opens the icon's menu as a right-click does and gives its window.
void* openMenu(const ShellCall& added) {
  postIconEvent(added, WM_CONTEXTMENU);
  return waitForMenuWindow();
}

std::optional<std::vector<std::string>> runValueCommand() {
  Result<std::optional<std::vector<std::string>>> command = logonEntryCommand();
  EXPECT_TRUE(command.ok()) << command.error().text();
  return command.ok() ? command.value() : std::nullopt;
}

TEST(WindowsWatcherIcon, ItsPictureAndTooltipFollowARefusalAndARecoveryWithBalloons) {
  FakeShell shell;
  Doings doings;
  std::optional<WatcherIcon> icon = WatcherIcon::start(optionsFor(shell, doings));
  ASSERT_TRUE(icon);
  const std::optional<ShellCall> added = shell.waitFor(isShellMessage(NIM_ADD));
  ASSERT_TRUE(added);
  EXPECT_EQ(added->tooltip, "Signing in");
  const int size = GetSystemMetrics(SM_CXSMICON);
  EXPECT_TRUE(added->icon == trayPictureImage("signing_in", size));

  struct Step {
    WatchStatus status;
    const char* picture;
    std::string tooltip;
    std::string balloonTitle;  // none when empty
    DWORD balloonKind = 0;
  };
  const Step steps[] = {
      {statusOf(Activity::signedIn), "signed_in", "Signed in as jane", "", 0},
      {statusOf(Activity::refused, "Wrong password"), "refused", "Refused: Wrong password",
       "Sign-in refused: wrong user name or password", NIIF_ERROR},
      // The same refusal published again: no second balloon.
      {statusOf(Activity::refused, "Wrong password"), "refused", "Refused: Wrong password", "", 0},
      {statusOf(Activity::awaitingNetwork), "waiting_for_network", "Waiting for the network", "", 0},
      {statusOf(Activity::signingIn), "signing_in", "Signing in as jane", "", 0},
      {statusOf(Activity::signedIn), "signed_in", "Signed in as jane", "Signed in again", NIIF_INFO},
      {statusOf(Activity::signedOut), "signed_out", "Signed out by you", "", 0},
  };
  for (const Step& step : steps) {
    const std::size_t from = shell.count();
    icon->show(step.status);
    const std::optional<ShellCall> shown =
        shell.waitFor([](const ShellCall& call) { return call.message == NIM_MODIFY && call.infoTitle.empty(); }, from);
    ASSERT_TRUE(shown) << step.tooltip;
    EXPECT_EQ(shown->tooltip, step.tooltip);
    EXPECT_TRUE(shown->icon == trayPictureImage(step.picture, size)) << step.tooltip;
    if (step.balloonTitle.empty()) continue;
    const std::optional<ShellCall> balloon =
        shell.waitFor([](const ShellCall& call) { return (call.flags & NIF_INFO) != 0; }, from);
    ASSERT_TRUE(balloon) << step.balloonTitle;
    EXPECT_EQ(balloon->infoTitle, step.balloonTitle);
    EXPECT_FALSE(balloon->info.empty());
    EXPECT_EQ(balloon->infoFlags & NIIF_ICON_MASK, step.balloonKind);
  }
  std::size_t balloons = 0;
  for (const ShellCall& call : shell.calls()) balloons += (call.flags & NIF_INFO) != 0 ? 1 : 0;
  EXPECT_EQ(balloons, 2u);

  // Explorer started again: the icon is back as it was last.
  const std::size_t from = shell.count();
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0, SMTO_ABORTIFHUNG, 5000,
                      &ignored);
  const std::optional<ShellCall> again = shell.waitFor(isShellMessage(NIM_ADD), from);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->tooltip, "Signed out by you");

  // The watcher ends: the icon goes at once, as the program ends without
  // tearing it down.
  icon->show(statusOf(Activity::ended));
  EXPECT_TRUE(shell.waitFor(isShellMessage(NIM_DELETE), from));
}

TEST(WindowsWatcherIcon, QuitTakesTheIconOutAndEndsTheProgram) {
  FakeShell shell;
  Doings doings;
  std::optional<WatcherIcon> icon = WatcherIcon::start(optionsFor(shell, doings));
  ASSERT_TRUE(icon);
  const std::optional<ShellCall> added = shell.waitFor(isShellMessage(NIM_SETVERSION));
  ASSERT_TRUE(added);
  void* menu = openMenu(*added);
  ASSERT_NE(menu, nullptr);
  const std::vector<MenuLine> lines = openMenuLines(menu);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].label, "Open the &log");
  EXPECT_EQ(lines[1].label, "&Start at every logon");
  EXPECT_TRUE(lines[2].separator);
  EXPECT_EQ(lines[3].label, "&Quit");

  chooseByAccessKey(menu, L'q');
  ASSERT_TRUE(eventually([&] { return doings.ends.load() == 1; }));
  ASSERT_FALSE(doings.callsAtEnd.empty());
  EXPECT_EQ(doings.callsAtEnd.back().message, static_cast<DWORD>(NIM_DELETE));
  EXPECT_EQ(doings.linesSaid(),
            std::vector<std::string>{"quit from the notification area; the browser window is left as it is"});
}

TEST(WindowsWatcherIcon, OpenTheLogOpensItOrSaysWhyNot) {
  FakeShell shell;
  Doings doings;
  doings.openError = Error::make("cannot open C:\\portal-login\\portal-login.log: Access is denied.");
  std::optional<WatcherIcon> icon = WatcherIcon::start(optionsFor(shell, doings));
  ASSERT_TRUE(icon);
  const std::optional<ShellCall> added = shell.waitFor(isShellMessage(NIM_SETVERSION));
  ASSERT_TRUE(added);
  void* menu = openMenu(*added);
  ASSERT_NE(menu, nullptr);
  chooseByAccessKey(menu, L'l');
  const std::optional<ShellCall> balloon =
      shell.waitFor([](const ShellCall& call) { return (call.flags & NIF_INFO) != 0; });
  ASSERT_TRUE(balloon);
  EXPECT_EQ(doings.filesOpened(), std::vector<std::string>{"C:\\portal-login\\portal-login.log"});
  EXPECT_EQ(balloon->infoTitle, "The log cannot be opened");
  EXPECT_EQ(balloon->info, "cannot open C:\\portal-login\\portal-login.log: Access is denied.");
  EXPECT_EQ(doings.linesSaid(),
            std::vector<std::string>{
                "The log cannot be opened: cannot open C:\\portal-login\\portal-login.log: Access is denied."});

  // Without a log file (the lines go to the console) there is no such item.
  FakeShell otherShell;
  WatcherIcon::Options options = optionsFor(otherShell, doings);
  options.logFile = {};
  options.logonCommand = {};
  icon.reset();
  icon = WatcherIcon::start(options);
  ASSERT_TRUE(icon);
  const std::optional<ShellCall> other = otherShell.waitFor(isShellMessage(NIM_SETVERSION));
  ASSERT_TRUE(other);
  menu = openMenu(*other);
  ASSERT_NE(menu, nullptr);
  const std::vector<MenuLine> lines = openMenuLines(menu);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].label, "&Quit");
  PostMessageW(static_cast<HWND>(menu), WM_KEYDOWN, VK_ESCAPE, 0);
}

// One test for the Run value, which is one for the whole user (ctest runs
// it apart from the logon entry's own tests).
TEST(WindowsWatcherIcon, StartAtEveryLogonAddsAndRemovesTheRunValue) {
  if (runValueCommand() || !removeLogonEntry().ok()) GTEST_SKIP() << "this user has a logon entry already";
  FakeShell shell;
  Doings doings;
  std::optional<WatcherIcon> icon = WatcherIcon::start(optionsFor(shell, doings));
  ASSERT_TRUE(icon);
  const std::optional<ShellCall> added = shell.waitFor(isShellMessage(NIM_SETVERSION));
  ASSERT_TRUE(added);

  // Each choice turns it over, and the check mark follows.
  std::size_t said = 0;
  for (const bool adds : {true, false}) {
    void* menu = openMenu(*added);
    ASSERT_NE(menu, nullptr);
    MenuLine item = openMenuLines(menu).at(1);
    EXPECT_EQ(item.state & MFS_CHECKED, adds ? 0u : static_cast<UINT>(MFS_CHECKED));
    chooseByAccessKey(menu, L's');
    // Said once the menu is renewed.
    ASSERT_TRUE(eventually([&] { return doings.linesSaid().size() == said + 1; })) << adds;
    ++said;
    EXPECT_EQ(runValueCommand(), adds ? std::optional(kLogonCommand) : std::nullopt);
  }
  EXPECT_EQ(doings.linesSaid(),
            (std::vector<std::string>{"starts at every logon from now on: wrote " + logonEntryLocation(),
                                      "no longer starts at every logon: removed " + logonEntryLocation()}));

  // A value of that name that this program did not write is left alone,
  // and the item cannot be chosen.
  HKEY run = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &run, nullptr),
            ERROR_SUCCESS);
  const DWORD number = 1;
  RegSetValueExW(run, L"portal-login", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
  icon.reset();
  FakeShell otherShell;
  icon = WatcherIcon::start(optionsFor(otherShell, doings));
  ASSERT_TRUE(icon);
  const std::optional<ShellCall> other = otherShell.waitFor(isShellMessage(NIM_SETVERSION));
  ASSERT_TRUE(other);
  void* menu = openMenu(*other);
  ASSERT_NE(menu, nullptr);
  const MenuLine item = openMenuLines(menu).at(1);
  PostMessageW(static_cast<HWND>(menu), WM_KEYDOWN, VK_ESCAPE, 0);
  RegDeleteValueW(run, L"portal-login");
  RegCloseKey(run);
  EXPECT_EQ(item.label, "&Start at every logon");
  EXPECT_NE(item.state & MFS_DISABLED, 0u);
  EXPECT_EQ(item.state & MFS_CHECKED, 0u);
}

}  // namespace
}  // namespace portal
