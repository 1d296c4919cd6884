#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace portal {

// The user's portal credentials, read from config.json.
struct Config {
  std::string Username;
  std::string Password;
};

// Decodes config.json's bytes strictly; the error texts are those the
// program reports after "FATAL: ".
Result<Config> decodeConfig(std::string_view bytes);

// config.json's path: in the directory of the running executable. Any
// thread.
Result<std::string> configPath();

// Reads and decodes config.json from the directory of the running executable.
Result<Config> readConfig();

// The same for a program that reads config.json again and again while it
// runs: only a regular file of at most 64 KiB is read, never through a link,
// and never blocking on a FIFO or device (readRegularFile's errors).
Result<Config> readConfigAgain();

}  // namespace portal
