#include "platform/tray_icon.h"

#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/owned_thread.h"
#include "core/sync.h"
#include "platform/system_message.h"
#include "platform/tray_icon_rules.h"
#include "platform/utf16.h"

namespace portal {

namespace {

// The shell's notices about the icon, the owner's changes waiting, the
// owner's wish to end, and its wish to take the icon out now.
constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kChangesMessage = WM_APP + 2;
constexpr UINT kCloseMessage = WM_APP + 3;
constexpr UINT kRemoveMessage = WM_APP + 4;
constexpr UINT kIconId = 1;
// While the shell does not take the icon (at logon Explorer may not be
// ready, or be too busy to answer in time), it is offered again this often.
constexpr UINT_PTR kAddTimer = 1;
constexpr UINT kAddRetryMilliseconds = 2000;
constexpr wchar_t kWindowClass[] = L"portal-login tray icon";

// The pictures' icon resources, as tray_pictures.rc numbers them.
WORD pictureResource(TrayIcon::Picture picture) {
  switch (picture) {
    case TrayIcon::Picture::signedIn: return 101;
    case TrayIcon::Picture::signingIn: return 102;
    case TrayIcon::Picture::waitingForNetwork: return 103;
    case TrayIcon::Picture::refused: return 104;
    case TrayIcon::Picture::needsUser: return 105;
    case TrayIcon::Picture::signedOut: return 106;
    case TrayIcon::Picture::problem: return 107;
  }
  return 101;
}

DWORD balloonFlags(TrayIcon::BalloonKind kind) {
  switch (kind) {
    case TrayIcon::BalloonKind::info: return NIIF_INFO;
    case TrayIcon::BalloonKind::warning: return NIIF_WARNING;
    case TrayIcon::BalloonKind::error: return NIIF_ERROR;
  }
  return NIIF_INFO;
}

struct IconDeleter {
  void operator()(HICON icon) const { DestroyIcon(icon); }
};
using IconHandle = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

struct MenuDeleter {
  void operator()(HMENU menu) const { DestroyMenu(menu); }
};
using MenuHandle = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDeleter>;

// The picture drawn for `size` pixels, which the program's resources hold
// for each size the notification area uses (16 to 32: 100% to 200%).
IconHandle loadPicture(TrayIcon::Picture picture, int size) {
  return IconHandle(static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(pictureResource(picture)),
                                                  IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
}

template <std::size_t N>
void copyText(const std::u16string& text, wchar_t (&field)[N]) {
  const std::size_t length = std::min(text.size(), N - 1);
  std::copy_n(text.begin(), length, field);
  field[length] = L'\0';
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The icon of the icon's thread, whose window this thread makes and serves.
thread_local TrayIcon::Impl* threadIcon = nullptr;

struct ShowChange {
  TrayIcon::Picture picture;
  std::string tooltip;
};
struct BalloonChange {
  std::string title;
  std::string text;
  TrayIcon::BalloonKind kind;
};
using Change = std::variant<ShowChange, BalloonChange, std::vector<TrayIcon::MenuItem>>;

}  // namespace

struct TrayIcon::Impl {
  explicit Impl(Options options)
      : chosen(std::move(options.chosen)),
        activated(std::move(options.activated)),
        notifyShell(std::move(options.notify)),
        picture(options.picture),
        tooltip(fitUtf16(options.tooltip, kTrayTooltipUnits)),
        menu(std::move(options.menu)) {}

  const std::function<void(int)> chosen;
  const std::function<void()> activated;
  const std::function<bool(unsigned long, const void*)> notifyShell;

  // Set on the icon's thread before start() returns; read-only afterwards.
  HWND window = nullptr;
  DWORD threadId = 0;
  OwnedThread thread;

  // The owner's changes, in order, for the icon's thread to carry out.
  std::mutex mutex;
  std::vector<Change> changes;

  // The icon's thread alone.
  UINT taskbarCreated = 0;
  Picture picture;
  std::u16string tooltip;
  std::vector<MenuItem> menu;
  IconHandle icon;
  bool added = false;
  bool removed = false;
  bool menuOpen = false;
  bool closing = false;

  void post(Change change) {
    bool wake = false;
    {
      std::lock_guard lock(mutex);
      wake = changes.empty();
      changes.push_back(std::move(change));
    }
    if (wake) PostMessageW(window, kChangesMessage, 0, 0);
  }

  void run(Handover<Error>& ready) {
    // A window that knows its monitor's DPI gets the small-icon size of that
    // DPI, and so the picture drawn for it rather than one scaled up.
    SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    threadId = GetCurrentThreadId();
    threadIcon = this;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      ready.offer(Error::make("RegisterClassExW: " + systemMessage(GetLastError())));
      return;
    }
    taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    // A top-level window, never shown: a message-only one would not hear
    // the broadcast that Explorer has started again.
    if (CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"portal-login", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                        instance, nullptr) == nullptr) {
      ready.offer(Error::make("CreateWindowExW: " + systemMessage(GetLastError())));
      return;
    }
    // Run elevated, the program would otherwise not hear Explorer's broadcast.
    ChangeWindowMessageFilterEx(window, taskbarCreated, MSGFLT_ALLOW, nullptr);
    loadIcon();
    add();
    ready.offer(Error());

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  bool handle(UINT message, WPARAM wParam, LPARAM lParam) {
    if (taskbarCreated != 0 && message == taskbarCreated) {
      // The notification area is new and empty, perhaps at another DPI.
      added = false;
      loadIcon();
      add();
      return true;
    }
    switch (message) {
      case kIconMessage:
        switch (LOWORD(lParam)) {
          case NIN_SELECT:
          case NIN_KEYSELECT:
          case WM_LBUTTONDBLCLK:
            if (activated) activated();
            break;
          case WM_CONTEXTMENU: openMenu(GET_X_LPARAM(wParam), GET_Y_LPARAM(wParam)); break;
          default: break;
        }
        return true;
      case kChangesMessage: applyChanges(); return true;
      case WM_TIMER:
        if (wParam == kAddTimer) add();
        return true;
      case kRemoveMessage: removeNow(); return true;
      case kCloseMessage:
        closing = true;
        // The open menu's own loop ends, and openMenu then destroys the window.
        if (menuOpen) {
          EndMenu();
        } else {
          DestroyWindow(window);
        }
        return true;
      case WM_DESTROY:
        removeNow();
        PostQuitMessage(0);
        return true;
      default: return false;
    }
  }

  NOTIFYICONDATAW iconData() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = kIconId;
    return data;
  }

  // The picture and tooltip as they are now; with version 4 a change that
  // leaves out NIF_SHOWTIP would hide the tooltip.
  NOTIFYICONDATAW shownData() const {
    NOTIFYICONDATAW data = iconData();
    data.uFlags = NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.hIcon = icon.get();
    copyText(tooltip, data.szTip);
    return data;
  }

  bool notify(DWORD message, NOTIFYICONDATAW& data) {
    if (notifyShell) return notifyShell(message, &data);
    return Shell_NotifyIconW(message, &data) != FALSE;
  }

  void loadIcon() {
    const UINT dpi = GetDpiForWindow(window);
    icon = loadPicture(picture, GetSystemMetricsForDpi(SM_CXSMICON, dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI));
  }

  // Adds the icon, or takes it over when the shell has it already (a
  // broadcast with the icon still in place); offered again later while the
  // shell refuses both.
  void add() {
    if (removed) return;
    NOTIFYICONDATAW data = shownData();
    data.uFlags |= NIF_MESSAGE;
    data.uCallbackMessage = kIconMessage;
    added = notify(NIM_ADD, data) || notify(NIM_MODIFY, data);
    if (!added) {
      SetTimer(window, kAddTimer, kAddRetryMilliseconds, nullptr);
      return;
    }
    KillTimer(window, kAddTimer);
    data.uVersion = NOTIFYICON_VERSION_4;
    notify(NIM_SETVERSION, data);
  }

  // A change the shell refuses means the icon is gone, as when Explorer
  // ended; it is added again once the shell takes it.
  void modify(NOTIFYICONDATAW& data) {
    if (!added || notify(NIM_MODIFY, data)) return;
    added = false;
    add();
  }

  void removeNow() {
    if (removed) return;
    removed = true;
    added = false;
    KillTimer(window, kAddTimer);
    NOTIFYICONDATAW data = iconData();
    notify(NIM_DELETE, data);
  }

  void applyChanges() {
    std::vector<Change> taken;
    {
      std::lock_guard lock(mutex);
      taken.swap(changes);
    }
    for (Change& change : taken) {
      if (auto* show = std::get_if<ShowChange>(&change)) {
        if (show->picture != picture) {
          picture = show->picture;
          loadIcon();
        }
        tooltip = fitUtf16(show->tooltip, kTrayTooltipUnits);
        NOTIFYICONDATAW data = shownData();
        modify(data);
      } else if (auto* balloon = std::get_if<BalloonChange>(&change)) {
        if (!added) continue;
        NOTIFYICONDATAW data = shownData();
        data.uFlags |= NIF_INFO;
        copyText(fitUtf16(balloon->title, kTrayBalloonTitleUnits), data.szInfoTitle);
        copyText(fitUtf16(balloon->text, kTrayBalloonTextUnits), data.szInfo);
        data.dwInfoFlags = balloonFlags(balloon->kind) | NIIF_RESPECT_QUIET_TIME;
        modify(data);
      } else {
        menu = std::move(std::get<std::vector<MenuItem>>(change));
      }
    }
  }

  // The menu as it is now, at the point the shell gave (the mouse, or the
  // icon for the keyboard); its commands are its items' places, so that a
  // new menu arriving while it is open cannot mix up the ids.
  void openMenu(int x, int y) {
    if (menu.empty() || menuOpen) return;
    const std::vector<MenuItem> items = menu;
    MenuHandle popup(CreatePopupMenu());
    if (!popup) return;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const MenuItem& item = items[i];
      if (item.label.empty()) {
        AppendMenuW(popup.get(), MF_SEPARATOR, 0, nullptr);
        continue;
      }
      const UINT flags = MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED) | (item.checked ? MF_CHECKED : 0);
      AppendMenuW(popup.get(), flags, i + 1, toWide(item.label).c_str());
    }
    // Without the window in the foreground the menu would not close when
    // the user clicks elsewhere; the message after it lets it close at once
    // when chosen again.
    SetForegroundWindow(window);
    const UINT alignment = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    menuOpen = true;
    const auto command = static_cast<std::size_t>(TrackPopupMenuEx(
        popup.get(), alignment | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, x, y, window, nullptr));
    menuOpen = false;
    PostMessageW(window, WM_NULL, 0, 0);
    if (closing) {
      DestroyWindow(window);
      return;
    }
    if (command >= 1 && command <= items.size() && chosen) chosen(items[command - 1].id);
  }
};

namespace {

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages reach a window on the thread that made it, which has one icon.
  TrayIcon::Impl* const icon = threadIcon;
  if (icon != nullptr && icon->window == nullptr) icon->window = window;
  if (icon != nullptr && icon->handle(message, wParam, lParam)) return 0;
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrayIcon::TrayIcon(TrayIcon&&) noexcept = default;
TrayIcon& TrayIcon::operator=(TrayIcon&& other) noexcept {
  if (this != &other) {
    TrayIcon gone(std::move(*this));
    impl_ = std::move(other.impl_);
  }
  return *this;
}

TrayIcon::~TrayIcon() {
  if (!impl_) return;
  PostMessageW(impl_->window, kCloseMessage, 0, 0);
  impl_->thread.end();
}

Result<TrayIcon> TrayIcon::start(Options options) {
  auto impl = std::make_unique<Impl>(std::move(options));
  Handover<Error> ready;
  Impl* const icon = impl.get();
  impl->thread = OwnedThread(Context::background(), [icon, &ready](const Context&) { icon->run(ready); });
  Error error = *ready.take(Context::background());
  if (error) {
    impl->thread.end();
    return error;
  }
  return TrayIcon(std::move(impl));
}

void TrayIcon::show(Picture picture, const std::string& tooltip) { impl_->post(ShowChange{picture, tooltip}); }

void TrayIcon::balloon(const std::string& title, const std::string& text, BalloonKind kind) {
  impl_->post(BalloonChange{title, text, kind});
}

void TrayIcon::setMenu(std::vector<MenuItem> items) { impl_->post(std::move(items)); }

void TrayIcon::remove() {
  if (GetCurrentThreadId() == impl_->threadId) {
    impl_->removeNow();
  } else {
    SendMessageW(impl_->window, kRemoveMessage, 0, 0);
  }
}

}  // namespace portal
