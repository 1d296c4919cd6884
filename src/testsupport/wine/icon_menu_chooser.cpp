// Plays the user at the notification area for the Windows checks: finds the
// running watcher's icon by its window, opens its menu as the shell does on
// a right-click and chooses the item of the access key given.
//   usage: icon-menu-chooser.exe KEY
// Exits 0 once the item is chosen; 1 when no icon's window shows within
// 30 s or no menu opens.
#include <windows.h>

#include <cstdio>

namespace {

// The icon's window and its notices as tray_icon_win32.cpp makes them.
constexpr wchar_t kIconWindowClass[] = L"portal-login tray icon";
constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kIconId = 1;

template <class Find>
auto waitFor(Find find, int tries) {
  for (int i = 0;; ++i) {
    auto found = find();
    if (found != nullptr || i == tries) return found;
    Sleep(100);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: icon-menu-chooser.exe KEY\n", stderr);
    return 2;
  }
  const HWND icon = waitFor([] { return FindWindowW(kIconWindowClass, nullptr); }, 300);
  if (icon == nullptr) {
    std::fputs("no notification area icon's window\n", stderr);
    return 1;
  }
  PostMessageW(icon, kIconMessage, MAKEWPARAM(40, 30), MAKELPARAM(WM_CONTEXTMENU, kIconId));
  const HWND menu = waitFor(
      [] {
        HWND open = FindWindowW(L"#32768", nullptr);
        return open != nullptr && IsWindowVisible(open) ? open : nullptr;
      },
      50);
  if (menu == nullptr) {
    std::fputs("no menu opened\n", stderr);
    return 1;
  }
  // Its lines cannot be read from here: Wine keeps a menu within its
  // process. The key chooses as the user's does.
  PostMessageW(menu, WM_CHAR, argv[1][0], 0);
  return 0;
}
