#include "testsupport/fake_shell_win32.h"

#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "platform/utf16.h"

namespace portal {

using namespace std::chrono_literals;

// How long a test waits for what the icon's thread does.
constexpr std::chrono::seconds kIconWait{10};

IconPixels iconPixels(const void* icon) {
  ICONINFO info{};
  if (icon == nullptr || !GetIconInfo(static_cast<HICON>(const_cast<void*>(icon)), &info)) return {};
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
  IconPixels out;
  out.size = bitmap.bmWidth;
  out.argb.resize(static_cast<std::size_t>(bitmap.bmWidth) * bitmap.bmHeight);
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(format.bmiHeader);
  format.bmiHeader.biWidth = bitmap.bmWidth;
  format.bmiHeader.biHeight = -bitmap.bmHeight;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  GetDIBits(screen, info.hbmColor, 0, bitmap.bmHeight, out.argb.data(), &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return out;
}

// The generator writes 32-bit DIBs, bottom row first.
std::vector<IconPixels> trayPictureImages(const std::string& name) {
  std::ifstream file(std::string(PORTAL_SOURCE_DIR) + "/src/platform/tray_pictures/" + name + ".ico", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes.at(at)) | static_cast<unsigned char>(bytes.at(at + 1))
                                                                                << 8);
  };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::vector<IconPixels> images;
  if (bytes.size() < 6 || u16(2) != 1) return images;
  for (unsigned i = 0; i < u16(4); ++i) {
    const std::size_t entry = 6 + std::size_t{16} * i;
    IconPixels image;
    image.size = static_cast<unsigned char>(bytes.at(entry));
    const std::size_t offset = u32(entry + 12);
    if (u16(offset + 14) != 32) return {};
    const std::size_t colours = offset + u32(offset);
    image.argb.resize(static_cast<std::size_t>(image.size) * image.size);
    for (int y = 0; y < image.size; ++y) {
      for (int x = 0; x < image.size; ++x) {
        image.argb[static_cast<std::size_t>(image.size - 1 - y) * image.size + x] =
            u32(colours + 4 * (static_cast<std::size_t>(y) * image.size + x));
      }
    }
    images.push_back(std::move(image));
  }
  return images;
}

IconPixels trayPictureImage(const std::string& name, int size) {
  for (IconPixels& image : trayPictureImages(name)) {
    if (image.size == size) return image;
  }
  return {};
}

std::function<bool(unsigned long, const void*)> FakeShell::notify() {
  return [this](unsigned long message, const void* data) {
    const auto* icon = static_cast<const NOTIFYICONDATAW*>(data);
    ShellCall call;
    call.message = message;
    call.window = icon->hWnd;
    call.id = icon->uID;
    call.flags = icon->uFlags;
    call.callbackMessage = icon->uCallbackMessage;
    call.version = icon->uVersion;
    call.tooltip = fromWide(icon->szTip);
    call.infoTitle = fromWide(icon->szInfoTitle);
    call.info = fromWide(icon->szInfo);
    call.infoFlags = icon->dwInfoFlags;
    if ((icon->uFlags & NIF_ICON) != 0) call.icon = iconPixels(icon->hIcon);
    std::lock_guard lock(mutex_);
    call.accepted = real_ ? Shell_NotifyIconW(message, const_cast<NOTIFYICONDATAW*>(icon)) != FALSE : accepting_;
    calls_.push_back(call);
    changed_.notify_all();
    return call.accepted;
  };
}

void FakeShell::accept(bool accepting) {
  std::lock_guard lock(mutex_);
  accepting_ = accepting;
}

std::optional<ShellCall> FakeShell::waitFor(const std::function<bool(const ShellCall&)>& matches, std::size_t from) {
  std::unique_lock lock(mutex_);
  std::optional<ShellCall> found;
  changed_.wait_for(lock, kIconWait, [&] {
    for (std::size_t i = from; i < calls_.size(); ++i) {
      if (matches(calls_[i])) {
        found = calls_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

std::size_t FakeShell::count() {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

std::vector<ShellCall> FakeShell::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::function<bool(const ShellCall&)> isShellMessage(unsigned long message) {
  return [message](const ShellCall& call) { return call.message == message; };
}

bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kIconWait;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

void postIconEvent(const ShellCall& added, unsigned event) {
  PostMessageW(static_cast<HWND>(added.window), added.callbackMessage, MAKEWPARAM(40, 30), MAKELPARAM(event, added.id));
}

namespace {

// The open menu of this process: tests in other processes of the same
// desktop may have theirs open at the same time.
HWND openMenuWindow() {
  for (HWND menu = FindWindowExW(nullptr, nullptr, L"#32768", nullptr); menu != nullptr;
       menu = FindWindowExW(nullptr, menu, L"#32768", nullptr)) {
    DWORD process = 0;
    GetWindowThreadProcessId(menu, &process);
    if (process == GetCurrentProcessId() && IsWindowVisible(menu)) return menu;
  }
  return nullptr;
}

}  // namespace

void* waitForMenuWindow() {
  HWND menu = nullptr;
  eventually([&] {
    menu = openMenuWindow();
    return menu != nullptr;
  });
  return menu;
}

bool noMenuOpen() { return openMenuWindow() == nullptr; }

std::vector<MenuLine> openMenuLines(void* menuWindow) {
  // The message's result is the menu's handle.
  const auto menu = reinterpret_cast<HMENU>(  // NOLINT(performance-no-int-to-ptr)
      SendMessageW(static_cast<HWND>(menuWindow), MN_GETHMENU, 0, 0));
  std::vector<MenuLine> lines;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t label[128] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
    info.dwTypeData = label;
    info.cch = 127;
    GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    lines.push_back({fromWide(label), info.fState, (info.fType & MFT_SEPARATOR) != 0});
  }
  return lines;
}

void chooseByAccessKey(void* menuWindow, wchar_t key) {
  const auto window = static_cast<HWND>(menuWindow);
  PostMessageW(window, WM_CHAR, key, 0);
  // A menu opened next must not be taken for this one while it closes.
  eventually([&] { return !IsWindowVisible(window); });
}

}  // namespace portal
