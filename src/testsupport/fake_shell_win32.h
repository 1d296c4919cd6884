#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace portal {

// An icon's pixels, top row first, as 0xAARRGGBB.
struct IconPixels {
  int size = 0;
  std::vector<std::uint32_t> argb;
  bool operator==(const IconPixels&) const = default;
};

// The pixels of `icon` (an HICON); none for a null icon.
IconPixels iconPixels(const void* icon);

// The images of the notification area's picture `name` (e.g. "signed_in")
// as its committed .ico file holds them, smallest first.
std::vector<IconPixels> trayPictureImages(const std::string& name);

// Its image of `size` pixels; an empty one when the file has none.
IconPixels trayPictureImage(const std::string& name, int size);

// One call a notification area's icon made to the shell, with what it sent
// (a NOTIFYICONDATAW's fields, texts in UTF-8).
struct ShellCall {
  unsigned long message = 0;
  void* window = nullptr;
  unsigned id = 0;
  unsigned flags = 0;
  unsigned callbackMessage = 0;
  unsigned version = 0;
  std::string tooltip;
  std::string infoTitle;
  std::string info;
  unsigned long infoFlags = 0;
  IconPixels icon;
  bool accepted = false;
};

// Plays the shell for TrayIcon::Options::notify: writes down every call,
// and takes them or not as told. Any thread.
class FakeShell {
 public:
  // Forwards to the system's shell when `real`.
  explicit FakeShell(bool real = false) : real_(real) {}

  std::function<bool(unsigned long, const void*)> notify();

  void accept(bool accepting);

  // The first call from the `from`th on that `matches`, waiting up to 10 s.
  std::optional<ShellCall> waitFor(const std::function<bool(const ShellCall&)>& matches, std::size_t from = 0);

  std::size_t count();
  std::vector<ShellCall> calls();

 private:
  const bool real_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ShellCall> calls_;
  bool accepting_ = true;
};

// Matches a call of `message` (NIM_ADD, ...).
std::function<bool(const ShellCall&)> isShellMessage(unsigned long message);

// Waits up to 10 s for `done`, looking every 10 ms.
bool eventually(const std::function<bool()>& done);

// What the shell would post to the icon's window that `added` came from: a
// notice in the form of version 4, `event` (WM_CONTEXTMENU, NIN_SELECT...)
// in the low word and the icon's point in wParam.
void postIconEvent(const ShellCall& added, unsigned event);

// The menu open in this process (its window), once it opens within 10 s;
// null when none does.
void* waitForMenuWindow();

// Whether no menu is open in this process.
bool noMenuOpen();

// One line of an open menu.
struct MenuLine {
  std::string label;
  unsigned state = 0;  // MFS_*
  bool separator = false;
};

// The lines of the menu open in `menuWindow`.
std::vector<MenuLine> openMenuLines(void* menuWindow);

// Chooses the item of the menu open in `menuWindow` by its access key, and
// waits until that menu has closed.
void chooseByAccessKey(void* menuWindow, wchar_t key);

}  // namespace portal
