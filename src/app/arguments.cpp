#include "app/arguments.h"

#include <string_view>

#include "core/format.h"
#include "portal/portal_address.h"

namespace portal {

namespace {

constexpr std::string_view kPortalOption = "--portal";

}  // namespace

Result<CommandLine> parseArguments(const std::vector<std::string>& arguments) {
  bool help = false;
  bool version = false;
  bool stay = false;
  bool setup = false;
  bool uninstall = false;
  bool stored = false;
  std::optional<std::string> portal;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help") {
      help = true;
    } else if (argument == "--version") {
      version = true;
    } else if (argument == "--stay-signed-in") {
      stay = true;
    } else if (argument == "--setup") {
      setup = true;
    } else if (argument == "--uninstall") {
      uninstall = true;
    } else if (argument == "--stored-credentials") {
      stored = true;
    } else if (argument == kPortalOption || argument.starts_with("--portal=")) {
      std::string given;
      if (argument != kPortalOption) {
        given = argument.substr(kPortalOption.size() + 1);
      } else if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("--")) {
        // No address starts with "--": such a word is the next option,
        // and the address was left out.
        given = arguments[++i];
      } else {
        return Error::make("--portal needs the portal's address after it, as in --portal 10.0.0.1");
      }
      if (portal) return Error::make("--portal is given twice: give the portal's address once");
      Result<std::string> address = portalAddress(given);
      if (!address.ok()) return address.error();
      portal = std::move(address.value());
    } else {
      return Error::make("unknown option " + quote(argument));
    }
  }
  CommandLine line{.portalAddress = std::move(portal), .storedCredentials = stored};
  if (help) {
    line.mode = ProgramMode::help;
  } else if (version) {
    line.mode = ProgramMode::version;
  } else if (static_cast<int>(stay) + static_cast<int>(setup) + static_cast<int>(uninstall) > 1) {
    return Error::make("give only one of --stay-signed-in, --setup and --uninstall");
  } else if (stay) {
    line.mode = ProgramMode::staySignedIn;
  } else if (setup) {
    line.mode = ProgramMode::setup;
  } else if (uninstall) {
    line.mode = ProgramMode::uninstall;
  }
  return line;
}

std::string usageText() {
  return "Usage: portal-login [--stay-signed-in | --setup | --uninstall] [--portal ADDRESS]\n"
         "                    [--stored-credentials]\n"
         "\n"
         "Signs in at the network gateway's login portal with the user name and\n"
         "password from config.json beside the program, in a browser window that\n"
         "stays open.\n"
         "\n"
         "  --setup           the first run: asks for the portal, the user name and\n"
         "                    the password, checks them by signing in, keeps them\n"
         "                    in the system's credential store or in config.json\n"
         "                    and, if you want, signs you in at every logon; with\n"
         "                    standard input not a terminal it reads its answers\n"
         "                    as lines from it, one per question\n"
         "  --uninstall       removes the entry that setup made to sign you in at\n"
         "                    every logon and the credentials it kept in the\n"
         "                    system's credential store; config.json stays\n"
         "  --stay-signed-in  keep running: wait for the network, tell whether the\n"
         "                    sign-in was accepted, and sign in again when the\n"
         "                    gateway ends the session; ends when the browser is\n"
         "                    closed\n"
         "  --portal ADDRESS  sign in (or with --setup, propose) this portal instead of\n"
         "                    " +
         portalUrl() +
         ":\n"
         "                    its host (an IPv4 address, an IPv6 address in\n"
         "                    brackets or a name) with an optional :port, e.g.\n"
         "                    10.0.0.1 or [fd00::1]:8443, for the login page\n"
         "                    http://HOST:8090/httpclient.html (or that port),\n"
         "                    or the login page's whole http:// or https:// address\n"
         "  --stored-credentials\n"
         "                    take the user name and password from the system's\n"
         "                    credential store (where setup keeps them), not from\n"
         "                    config.json\n"
         "  --help            show this text\n"
         "  --version         show the program's version\n";
}

std::string versionText() { return "portal-login " PORTAL_VERSION "\n"; }

}  // namespace portal
