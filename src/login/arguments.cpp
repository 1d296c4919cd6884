#include "login/arguments.h"

#include "core/format.h"

namespace portal {

Result<ProgramMode> parseArguments(const std::vector<std::string>& arguments) {
  bool help = false;
  bool version = false;
  bool stay = false;
  for (const std::string& argument : arguments) {
    if (argument == "--help") {
      help = true;
    } else if (argument == "--version") {
      version = true;
    } else if (argument == "--stay-signed-in") {
      stay = true;
    } else {
      return Error::make("unknown option " + quote(argument));
    }
  }
  if (help) return ProgramMode::help;
  if (version) return ProgramMode::version;
  return stay ? ProgramMode::staySignedIn : ProgramMode::signInOnce;
}

std::string usageText() {
  return "Usage: portal-login [--stay-signed-in]\n"
         "\n"
         "Signs in at the network gateway's login portal with the user name and\n"
         "password from config.json beside the program, in a browser window that\n"
         "stays open.\n"
         "\n"
         "  --stay-signed-in  keep running: wait for the network, tell whether the\n"
         "                    sign-in was accepted, and sign in again when the\n"
         "                    gateway ends the session; ends when the browser is\n"
         "                    closed\n"
         "  --help            show this text\n"
         "  --version         show the program's version\n";
}

std::string versionText() { return "portal-login " PORTAL_VERSION "\n"; }

}  // namespace portal
