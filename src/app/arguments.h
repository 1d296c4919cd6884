#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace portal {

// What the command line asks for. Without arguments the program signs in
// once and ends.
enum class ProgramMode { signInOnce, staySignedIn, setup, uninstall, help, version };

struct CommandLine {
  ProgramMode mode = ProgramMode::signInOnce;
  // The login page's address from --portal, as portalAddress() gives it;
  // none means the built-in page.
  std::optional<std::string> portalAddress{};
  // --stored-credentials: the user name and password come from the system's
  // credential store, kept there for the portal in force, not from
  // config.json (with --setup: kept there without asking).
  bool storedCredentials = false;
};

// Reads the arguments after the program's name: "--stay-signed-in",
// "--setup", "--uninstall", "--help", "--version", "--stored-credentials"
// and "--portal ADDRESS" (or "--portal=ADDRESS"). The first argument that cannot be used is the
// error: an unknown one ("unknown option %q"), --portal without an address
// or given twice, or an address that portalAddress() refuses, with its
// error. Otherwise --help goes before --version, and both before the rest;
// of --stay-signed-in, --setup and --uninstall only one may be given.
Result<CommandLine> parseArguments(const std::vector<std::string>& arguments);

// The text --help prints on standard output.
std::string usageText();
// The text --version prints on standard output.
std::string versionText();

}  // namespace portal
