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
  bool status = false;
  bool stop = false;
  bool stored = false;
  bool configJson = false;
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
    } else if (argument == "--status") {
      status = true;
    } else if (argument == "--stop") {
      stop = true;
    } else if (argument == "--stored-credentials") {
      stored = true;
    } else if (argument == "--config-json") {
      configJson = true;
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
  const bool given = portal || stored || configJson;
  CommandLine line{.portalAddress = std::move(portal), .storedCredentials = stored, .configJson = configJson};
  if (help) {
    line.mode = ProgramMode::help;
    return line;
  }
  if (version) {
    line.mode = ProgramMode::version;
    return line;
  }
  if (static_cast<int>(stay) + static_cast<int>(setup) + static_cast<int>(uninstall) + static_cast<int>(status) +
          static_cast<int>(stop) >
      1) {
    return Error::make("give only one of --stay-signed-in, --setup, --uninstall, --status and --stop");
  }
  if (stored && configJson) return Error::make("give only one of --stored-credentials and --config-json");
  if (stay) {
    line.mode = ProgramMode::staySignedIn;
  } else if (setup) {
    line.mode = ProgramMode::setup;
  } else if (uninstall) {
    line.mode = ProgramMode::uninstall;
  } else if (status || stop) {
    line.mode = status ? ProgramMode::status : ProgramMode::stop;
    // They ask the running watcher, whatever it watches.
    if (given) return Error::make(std::string(status ? "--status" : "--stop") + " goes alone: give it no other option");
  }
  if (configJson && (setup || uninstall)) {
    return Error::make(std::string("--config-json is for signing in, not for ") + (setup ? "--setup" : "--uninstall"));
  }
  return line;
}

std::string usageText() {
  return "Usage: portal-login [--stay-signed-in | --setup | --uninstall]\n"
         "                    [--portal ADDRESS] [--stored-credentials | --config-json]\n"
         "       portal-login --status | --stop\n"
         "\n"
         "Signs in at the network gateway's login portal, in a browser window that\n"
         "stays open. It goes to the portal that setup chose and takes the user\n"
         "name and password from where setup kept them (setup saves both in\n"
         "settings.json, in ~/.config/portal-login on Linux or in\n"
         "%LOCALAPPDATA%\\portal-login on Windows). Before any setup it goes to\n"
         "the built-in portal, with the user name and password from config.json\n"
         "beside the program. --portal, --stored-credentials and --config-json\n"
         "override both.\n"
         "\n"
         "  --setup           the first run: asks for the portal, the user name and\n"
         "                    the password, checks them by signing in, keeps them\n"
         "                    in the system's credential store or in config.json\n"
         "                    and, if you want, signs you in at every logon; with\n"
         "                    standard input not a terminal it reads its answers\n"
         "                    as lines from it, one per question\n"
         "  --uninstall       ends the program that keeps you signed in, and\n"
         "                    removes the entry that setup made to sign you in at\n"
         "                    every logon, the credentials it kept in the\n"
         "                    system's credential store and its settings;\n"
         "                    config.json stays\n"
         "  --stay-signed-in  keep running: wait for the network, tell whether the\n"
         "                    sign-in was accepted, and sign in again when the\n"
         "                    gateway ends the session; ends when the browser is\n"
         "                    closed\n"
         "  --status          say in one line what the program that keeps you\n"
         "                    signed in (--stay-signed-in) is doing; status 1\n"
         "                    when none runs\n"
         "  --stop            end the program that keeps you signed in, as closing\n"
         "                    its browser window does\n"
         "  --portal ADDRESS  sign in at this portal (with --setup: propose it)\n"
         "                    instead of the one setup chose or the built-in\n"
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
         "  --config-json     take them from config.json beside the program, not\n"
         "                    from the credential store where setup kept them\n"
         "  --help            show this text\n"
         "  --version         show the program's version\n";
}

std::string versionText() { return "portal-login " PORTAL_VERSION "\n"; }

}  // namespace portal
