#include "platform/tray_icon.h"

#include <windows.h>
// After <windows.h>, which they need.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/fake_shell_win32.h"

namespace portal {
namespace {

using namespace std::chrono_literals;
using Picture = TrayIcon::Picture;

// The program's pictures, as tray_pictures.rc numbers and names them.
struct PictureFile {
  Picture picture;
  WORD resource;
  const char* name;
};
constexpr PictureFile kPictureFiles[] = {
    {Picture::signedIn, 101, "signed_in"},
    {Picture::signingIn, 102, "signing_in"},
    {Picture::waitingForNetwork, 103, "waiting_for_network"},
    {Picture::refused, 104, "refused"},
    {Picture::needsUser, 105, "needs_user"},
    {Picture::signedOut, 106, "signed_out"},
    {Picture::problem, 107, "problem"},
};

// Calls back from the icon's thread, counted.
struct Callbacks {
  std::mutex mutex;
  std::vector<int> chosen;
  int activated = 0;

  void wire(TrayIcon::Options& options) {
    options.chosen = [this](int id) {
      std::lock_guard lock(mutex);
      chosen.push_back(id);
    };
    options.activated = [this] {
      std::lock_guard lock(mutex);
      ++activated;
    };
  }
  std::vector<int> chosenIds() {
    std::lock_guard lock(mutex);
    return chosen;
  }
  int activations() {
    std::lock_guard lock(mutex);
    return activated;
  }
};

TrayIcon::Options optionsFor(FakeShell& shell, Picture picture, std::string tooltip) {
  TrayIcon::Options options;
  options.picture = picture;
  options.tooltip = std::move(tooltip);
  options.notify = shell.notify();
  return options;
}

TEST(WindowsTrayIcon, AddsItsPictureAndTooltipAsVersion4AndRemovesItPromptly) {
  FakeShell shell;
  std::optional<ShellCall> added;
  HWND window = nullptr;
  {
    Result<TrayIcon> icon = TrayIcon::start(optionsFor(shell, Picture::signedIn, "Signed in at the portal"));
    ASSERT_TRUE(icon.ok()) << icon.error().text();
    added = shell.waitFor(isShellMessage(NIM_ADD));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->flags, static_cast<UINT>(NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP));
    EXPECT_EQ(added->tooltip, "Signed in at the portal");
    EXPECT_NE(added->callbackMessage, 0u);
    // The picture drawn for this DPI's small icons, not one scaled.
    EXPECT_EQ(added->icon.size, GetSystemMetrics(SM_CXSMICON));
    const std::optional<ShellCall> version = shell.waitFor(isShellMessage(NIM_SETVERSION));
    ASSERT_TRUE(version);
    EXPECT_EQ(version->version, static_cast<UINT>(NOTIFYICON_VERSION_4));
    window = static_cast<HWND>(added->window);
    EXPECT_TRUE(IsWindow(window));
    // Hidden, and a top-level window, which alone hears Explorer's broadcast.
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow());
  }
  const std::optional<ShellCall> removed = shell.waitFor(isShellMessage(NIM_DELETE));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->window, added->window);
  EXPECT_EQ(removed->id, added->id);
  EXPECT_FALSE(IsWindow(window));
}

TEST(WindowsTrayIcon, EachPictureSendsItsOwnDrawingAndTheTooltipIsCutToFit) {
  FakeShell shell;
  Result<TrayIcon> icon = TrayIcon::start(optionsFor(shell, Picture::signingIn, "Signing in"));
  ASSERT_TRUE(icon.ok()) << icon.error().text();
  ASSERT_TRUE(shell.waitFor(isShellMessage(NIM_SETVERSION)));
  const int size = GetSystemMetrics(SM_CXSMICON);
  for (const PictureFile& file : kPictureFiles) {
    const std::size_t from = shell.count();
    icon.value().show(file.picture, std::string("Now ") + file.name);
    const std::optional<ShellCall> shown = shell.waitFor(isShellMessage(NIM_MODIFY), from);
    ASSERT_TRUE(shown) << file.name;
    EXPECT_EQ(shown->flags & (NIF_ICON | NIF_TIP | NIF_SHOWTIP), static_cast<UINT>(NIF_ICON | NIF_TIP | NIF_SHOWTIP));
    EXPECT_EQ(shown->tooltip, std::string("Now ") + file.name);
    const IconPixels expected = trayPictureImage(file.name, size);
    ASSERT_EQ(expected.size, size) << file.name;
    EXPECT_TRUE(shown->icon == expected) << file.name;
  }

  // 130 letters "é" in UTF-16 are 130 units: 126 of them and "…" fit.
  std::string accents;
  for (int i = 0; i < 130; ++i) accents += "\xC3\xA9";
  const std::size_t from = shell.count();
  icon.value().show(Picture::refused, accents);
  const std::optional<ShellCall> shown = shell.waitFor(isShellMessage(NIM_MODIFY), from);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->tooltip, accents.substr(0, std::size_t{2} * 126) + "\xE2\x80\xA6");
}

TEST(WindowsTrayIcon, BalloonsCarryTheirKindAndRespectQuietTime) {
  struct KindCase {
    TrayIcon::BalloonKind kind;
    DWORD flag;
  };
  const KindCase cases[] = {{TrayIcon::BalloonKind::info, NIIF_INFO},
                            {TrayIcon::BalloonKind::warning, NIIF_WARNING},
                            {TrayIcon::BalloonKind::error, NIIF_ERROR}};
  FakeShell shell;
  Result<TrayIcon> icon = TrayIcon::start(optionsFor(shell, Picture::signedIn, "Signed in"));
  ASSERT_TRUE(icon.ok()) << icon.error().text();
  ASSERT_TRUE(shell.waitFor(isShellMessage(NIM_SETVERSION)));
  for (const KindCase& c : cases) {
    const std::size_t from = shell.count();
    icon.value().balloon("Signed in again", "The portal had signed you out; you are back online.", c.kind);
    const std::optional<ShellCall> shown = shell.waitFor(isShellMessage(NIM_MODIFY), from);
    ASSERT_TRUE(shown);
    EXPECT_NE(shown->flags & NIF_INFO, 0u);
    EXPECT_EQ(shown->infoTitle, "Signed in again");
    EXPECT_EQ(shown->info, "The portal had signed you out; you are back online.");
    EXPECT_EQ(shown->infoFlags, c.flag | NIIF_RESPECT_QUIET_TIME);
    // The tooltip stays as it was.
    EXPECT_EQ(shown->tooltip, "Signed in");
  }

  // Longer than a balloon's fields: cut to them.
  const std::size_t from = shell.count();
  icon.value().balloon(std::string(80, 't'), std::string(300, 'x'), TrayIcon::BalloonKind::info);
  const std::optional<ShellCall> cut = shell.waitFor(isShellMessage(NIM_MODIFY), from);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->infoTitle, std::string(62, 't') + "\xE2\x80\xA6");
  EXPECT_EQ(cut->info, std::string(254, 'x') + "\xE2\x80\xA6");
}

TEST(WindowsTrayIcon, TheMenuShowsItsItemsAndCallsBackWithTheChosenId) {
  FakeShell shell;
  Callbacks callbacks;
  TrayIcon::Options options = optionsFor(shell, Picture::signedIn, "Signed in");
  callbacks.wire(options);
  options.menu = {{7, "&Open the portal's page"}, {8, "Sign in &now", false}, {}, {9, "&Stay signed in", true, true}};
  Result<TrayIcon> icon = TrayIcon::start(std::move(options));
  ASSERT_TRUE(icon.ok()) << icon.error().text();
  const std::optional<ShellCall> added = shell.waitFor(isShellMessage(NIM_ADD));
  ASSERT_TRUE(added);

  // The keyboard's context key or a right-click.
  postIconEvent(*added, WM_CONTEXTMENU);
  void* menuWindow = waitForMenuWindow();
  ASSERT_NE(menuWindow, nullptr);
  const std::vector<MenuLine> lines = openMenuLines(menuWindow);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].label, "&Open the portal's page");
  EXPECT_EQ(lines[0].state & (MFS_DISABLED | MFS_CHECKED), 0u);
  EXPECT_EQ(lines[1].label, "Sign in &now");
  EXPECT_NE(lines[1].state & MFS_DISABLED, 0u);
  EXPECT_TRUE(lines[2].separator);
  EXPECT_EQ(lines[3].label, "&Stay signed in");
  EXPECT_NE(lines[3].state & MFS_CHECKED, 0u);
  // Its access key chooses it.
  chooseByAccessKey(menuWindow, L's');
  ASSERT_TRUE(eventually([&] { return !callbacks.chosenIds().empty(); }));
  EXPECT_EQ(callbacks.chosenIds(), std::vector<int>{9});

  // A new menu from the next opening on; Escape closes it choosing nothing,
  // and the next one works as the first.
  icon.value().setMenu({{21, "&Quit"}});
  postIconEvent(*added, WM_CONTEXTMENU);
  menuWindow = waitForMenuWindow();
  ASSERT_NE(menuWindow, nullptr);
  const std::vector<MenuLine> next = openMenuLines(menuWindow);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].label, "&Quit");
  PostMessageW(static_cast<HWND>(menuWindow), WM_KEYDOWN, VK_ESCAPE, 0);
  ASSERT_TRUE(eventually(noMenuOpen));
  postIconEvent(*added, WM_CONTEXTMENU);
  menuWindow = waitForMenuWindow();
  ASSERT_NE(menuWindow, nullptr);
  PostMessageW(static_cast<HWND>(menuWindow), WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(static_cast<HWND>(menuWindow), WM_KEYDOWN, VK_RETURN, 0);
  ASSERT_TRUE(eventually([&] { return callbacks.chosenIds().size() == 2; }));
  EXPECT_EQ(callbacks.chosenIds(), (std::vector<int>{9, 21}));

  // No menu at all while it is empty.
  icon.value().setMenu({});
  postIconEvent(*added, WM_CONTEXTMENU);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(noMenuOpen());
}

TEST(WindowsTrayIcon, AClickADoubleClickOrTheKeyboardTakesTheDefaultAction) {
  FakeShell shell;
  Callbacks callbacks;
  TrayIcon::Options options = optionsFor(shell, Picture::needsUser, "Answer in the browser window");
  callbacks.wire(options);
  Result<TrayIcon> icon = TrayIcon::start(std::move(options));
  ASSERT_TRUE(icon.ok()) << icon.error().text();
  const std::optional<ShellCall> added = shell.waitFor(isShellMessage(NIM_ADD));
  ASSERT_TRUE(added);
  for (UINT event :
       {static_cast<UINT>(WM_MOUSEMOVE), static_cast<UINT>(WM_LBUTTONDOWN), static_cast<UINT>(NIN_POPUPOPEN)}) {
    postIconEvent(*added, event);
  }
  for (UINT event :
       {static_cast<UINT>(NIN_SELECT), static_cast<UINT>(NIN_KEYSELECT), static_cast<UINT>(WM_LBUTTONDBLCLK)}) {
    postIconEvent(*added, event);
  }
  ASSERT_TRUE(eventually([&] { return callbacks.activations() == 3; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(callbacks.activations(), 3);
  EXPECT_TRUE(callbacks.chosenIds().empty());
}

TEST(WindowsTrayIcon, ComesBackWithItsLatestPictureWhenTheShellDoes) {
  FakeShell shell;
  Result<TrayIcon> icon = TrayIcon::start(optionsFor(shell, Picture::signingIn, "Signing in"));
  ASSERT_TRUE(icon.ok()) << icon.error().text();
  const std::optional<ShellCall> first = shell.waitFor(isShellMessage(NIM_SETVERSION));
  ASSERT_TRUE(first);
  icon.value().show(Picture::signedIn, "Signed in");
  ASSERT_TRUE(shell.waitFor(isShellMessage(NIM_MODIFY)));

  // Explorer started again: its broadcast reaches every top-level window.
  const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  std::size_t from = shell.count();
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(HWND_BROADCAST, taskbarCreated, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
  std::optional<ShellCall> again = shell.waitFor(isShellMessage(NIM_ADD), from);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->window, first->window);
  EXPECT_EQ(again->tooltip, "Signed in");
  EXPECT_TRUE(again->icon == trayPictureImage("signed_in", GetSystemMetrics(SM_CXSMICON)));
  ASSERT_TRUE(shell.waitFor(isShellMessage(NIM_SETVERSION), from));

  // The shell went away unannounced: a change it refuses, then a balloon,
  // which is dropped while the icon is not there; the icon is offered
  // again until the shell takes it, with what was shown meanwhile.
  shell.accept(false);
  from = shell.count();
  icon.value().show(Picture::waitingForNetwork, "Waiting for the network");
  ASSERT_TRUE(shell.waitFor(isShellMessage(NIM_MODIFY), from));
  ASSERT_TRUE(shell.waitFor(isShellMessage(NIM_ADD), from));
  icon.value().balloon("Offline", "No network", TrayIcon::BalloonKind::warning);
  icon.value().show(Picture::refused, "The portal refused the password");
  std::this_thread::sleep_for(200ms);
  from = shell.count();
  shell.accept(true);
  again = shell.waitFor([](const ShellCall& call) { return call.message == NIM_ADD && call.accepted; }, from);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->tooltip, "The portal refused the password");
  for (const ShellCall& call : shell.calls()) EXPECT_EQ(call.infoTitle, "") << "a balloon went out";
}

// A program about to end takes its icon out, from a callback too; it
// stays out whatever comes after.
TEST(WindowsTrayIcon, ARemovedIconStaysOutWhenTheShellComesBack) {
  FakeShell shell;
  TrayIcon::Options options = optionsFor(shell, Picture::signedIn, "Signed in");
  options.menu = {{1, "&Quit"}};
  std::optional<TrayIcon> held;
  options.chosen = [&held](int /*id*/) { held->remove(); };
  Result<TrayIcon> icon = TrayIcon::start(std::move(options));
  ASSERT_TRUE(icon.ok()) << icon.error().text();
  held.emplace(std::move(icon.value()));
  const std::optional<ShellCall> added = shell.waitFor(isShellMessage(NIM_SETVERSION));
  ASSERT_TRUE(added);
  postIconEvent(*added, WM_CONTEXTMENU);
  void* menuWindow = waitForMenuWindow();
  ASSERT_NE(menuWindow, nullptr);
  chooseByAccessKey(menuWindow, L'q');
  const std::optional<ShellCall> removed = shell.waitFor(isShellMessage(NIM_DELETE));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->window, added->window);

  const std::size_t from = shell.count();
  held->show(Picture::refused, "Refused");
  held->balloon("Refused", "The portal refused the password", TrayIcon::BalloonKind::error);
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0, SMTO_ABORTIFHUNG, 5000,
                      &ignored);
  // From the owner's thread it returns once the icon is out: here already.
  held->remove();
  held.reset();
  EXPECT_EQ(shell.count(), from);
}

TEST(WindowsTrayIcon, EndsPromptlyWithItsMenuOpen) {
  FakeShell shell;
  TrayIcon::Options options = optionsFor(shell, Picture::signedIn, "Signed in");
  options.menu = {{1, "&Quit"}};
  std::optional<Result<TrayIcon>> icon(TrayIcon::start(std::move(options)));
  ASSERT_TRUE(icon->ok()) << icon->error().text();
  const std::optional<ShellCall> added = shell.waitFor(isShellMessage(NIM_ADD));
  ASSERT_TRUE(added);
  postIconEvent(*added, WM_CONTEXTMENU);
  ASSERT_NE(waitForMenuWindow(), nullptr);

  const auto started = std::chrono::steady_clock::now();
  icon.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_TRUE(shell.waitFor(isShellMessage(NIM_DELETE)));
  EXPECT_FALSE(IsWindow(static_cast<HWND>(added->window)));
}

// The program's resources hold each picture at the four sizes drawn for it,
// exactly as the committed files have them.
TEST(WindowsTrayIcon, EveryPictureIsDrawnAt16To32PixelsAndBuiltIn) {
  for (const PictureFile& file : kPictureFiles) {
    const std::vector<IconPixels> images = trayPictureImages(file.name);
    std::vector<int> sizes;
    sizes.reserve(images.size());
    for (const IconPixels& image : images) sizes.push_back(image.size);
    EXPECT_EQ(sizes, (std::vector<int>{16, 20, 24, 32})) << file.name;
    for (const IconPixels& image : images) {
      HICON loaded = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(file.resource),
                                                   IMAGE_ICON, image.size, image.size, LR_DEFAULTCOLOR));
      ASSERT_NE(loaded, nullptr) << file.name;
      EXPECT_TRUE(iconPixels(loaded) == image) << file.name << " at " << image.size;
      DestroyIcon(loaded);
    }
  }
}

// With a real notification area (Wine's under a display, or Windows), the
// shell takes the icon, its changes and its removal.
TEST(WindowsTrayIcon, TheSystemsNotificationAreaTakesTheIcon) {
  if (FindWindowW(L"Shell_TrayWnd", nullptr) == nullptr) GTEST_SKIP() << "no notification area here";
  FakeShell shell(/*real=*/true);
  {
    Result<TrayIcon> icon = TrayIcon::start(optionsFor(shell, Picture::signingIn, "Signing in"));
    ASSERT_TRUE(icon.ok()) << icon.error().text();
    const std::optional<ShellCall> added = shell.waitFor(isShellMessage(NIM_ADD));
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->accepted);
    icon.value().show(Picture::signedIn, "Signed in");
    const std::optional<ShellCall> shown = shell.waitFor(isShellMessage(NIM_MODIFY));
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->accepted);
  }
  const std::optional<ShellCall> removed = shell.waitFor(isShellMessage(NIM_DELETE));
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->accepted);
}

}  // namespace
}  // namespace portal
