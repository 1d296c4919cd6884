#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace portal {

// The program's icon in the Windows notification area: a picture of its
// state with a tooltip, balloons (shown as notifications on Windows 10 and
// 11), and a menu on a right-click or the keyboard's context key. Windows
// only; there is no POSIX counterpart.
//
// The icon has a hidden window and a message loop on a thread of its own;
// every call below only hands its change to that thread, so none waits for
// the shell. When Explorer starts again, or the notification area was not
// there yet when the icon started (as at logon), the icon is added again
// with its latest picture and tooltip as soon as the shell is back.
//
// Move-only owner; the owning thread calls it, except show(), balloon(),
// setMenu() and remove(), which any thread may call.
class TrayIcon {
 public:
  // What the icon shows; each has a picture of its own in the program's
  // resources, drawn for 16, 20, 24 and 32 pixels.
  enum class Picture {
    signedIn,           // a green check
    signingIn,          // amber dots
    waitingForNetwork,  // a grey network with no signal
    refused,            // a red cross: the portal refused the credentials
    needsUser,          // a blue question mark: the user has to answer in the window
    signedOut,          // grey pause bars: the user signed out
    problem,            // an amber warning sign: e.g. the credential store cannot be read
  };
  static constexpr Picture kPictures[] = {Picture::signedIn, Picture::signingIn, Picture::waitingForNetwork,
                                          Picture::refused,  Picture::needsUser, Picture::signedOut,
                                          Picture::problem};

  enum class BalloonKind { info, warning, error };

  // One line of the menu. The label is UTF-8; "&" marks the letter after
  // it as the item's access key ("&&" shows one "&"); an empty label makes
  // a separator line. `id` is given back when the item is chosen.
  struct MenuItem {
    int id = 0;
    std::string label;
    bool enabled = true;
    bool checked = false;
  };

  struct Options {
    Picture picture = Picture::signingIn;
    std::string tooltip;  // UTF-8
    std::vector<MenuItem> menu;
    // The user chose the menu's item `id`. Runs on the icon's thread and
    // must return quickly (the icon answers nothing meanwhile) and never
    // wait for the owner's thread.
    std::function<void(int id)> chosen;
    // The icon's default action: a left click, a double-click (which may
    // call it more than once), or Enter or Space on the icon. Runs as
    // `chosen` does.
    std::function<void()> activated;
    // How the icon talks to the shell: Shell_NotifyIconW, with `data` a
    // NOTIFYICONDATAW, returning whether the shell took it. The system's
    // own when empty; tests replace it to see what is sent and to play a
    // shell that is missing or comes back.
    std::function<bool(unsigned long message, const void* data)> notify;
  };

  // Makes the icon's window and thread and adds the icon. An error, with
  // the system's text, when the window cannot be made; a shell that is not
  // there (yet) is no error: the icon is added once it is.
  static Result<TrayIcon> start(Options options);

  TrayIcon(TrayIcon&&) noexcept;
  TrayIcon& operator=(TrayIcon&&) noexcept;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  // Removes the icon and ends its thread, closing a menu that is open. It
  // waits only for a callback under way, so never from inside one.
  ~TrayIcon();

  // The picture and tooltip from now on; a tooltip longer than 127 UTF-16
  // units is cut after a whole character and ends with "…".
  void show(Picture picture, const std::string& tooltip);
  // A balloon from the icon, title and text in UTF-8 (cut as the tooltip
  // is, to 63 and 255 units), which Windows holds back in the user's quiet
  // time (the first hour after a new account's first logon). Dropped while
  // the icon is not in the notification area.
  void balloon(const std::string& title, const std::string& text, BalloonKind kind);
  // The menu from the next time it opens; no menu opens while it is empty.
  void setMenu(std::vector<MenuItem> items);
  // Takes the icon out of the notification area for good, for a program
  // about to end without destroying it (which would leave the picture
  // there until the mouse passes over it). Later changes are dropped. Also
  // from inside a callback; from another thread it returns once the icon
  // is out.
  void remove();

  struct Impl;

 private:
  explicit TrayIcon(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace portal
