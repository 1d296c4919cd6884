#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace portal {

// What the command line asks for. Without arguments the program signs in
// once and ends. `status` and `stop` are about the running staySignedIn.
enum class ProgramMode { signInOnce, staySignedIn, setup, uninstall, status, stop, help, version };

struct CommandLine {
  ProgramMode mode = ProgramMode::signInOnce;
  // The login page's address from --portal, as portalAddress() gives it;
  // none means the one setup chose, else the built-in page.
  std::optional<std::string> portalAddress{};
  // --stored-credentials: the user name and password come from the system's
  // credential store, kept there for the portal in force, not from
  // config.json (with --setup: kept there without asking).
  bool storedCredentials = false;
  // --config-json: they come from config.json, also where setup chose the
  // store. Never with storedCredentials; only for signing in.
  bool configJson = false;
};

// Reads the arguments after the program's name: "--stay-signed-in",
// "--setup", "--uninstall", "--status", "--stop", "--help", "--version",
// "--stored-credentials", "--config-json" and "--portal ADDRESS" (or
// "--portal=ADDRESS"). The first argument that cannot be used is the
// error: an unknown one ("unknown option %q"), --portal without an address
// or given twice, or an address that portalAddress() refuses, with its
// error. Otherwise --help goes before --version, and both before the rest;
// of --stay-signed-in, --setup, --uninstall, --status and --stop only one
// may be given, of --stored-credentials and --config-json only one,
// --config-json only for signing in, and --status and --stop alone.
Result<CommandLine> parseArguments(const std::vector<std::string>& arguments);

// The text --help prints on standard output.
std::string usageText();
// The text --version prints on standard output.
std::string versionText();

}  // namespace portal
