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

// Reads and decodes config.json from the directory of the running executable.
Result<Config> readConfig();

}  // namespace portal
