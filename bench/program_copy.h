#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "core/error.h"

namespace portal {

// Copies portal-login into `folder` (made here) beside a config.json holding
// `config`, as a user installs it.
inline Error installProgramCopy(const std::string& program, const std::string& folder, const char* config) {
  std::error_code ec;
  std::filesystem::create_directory(folder, ec);
  if (!ec) std::filesystem::copy_file(program, folder + "/portal-login", ec);
  if (ec) return Error::make("cannot set up " + folder + ": " + ec.message());
  std::ofstream(folder + "/config.json", std::ios::binary) << config;
  return Error();
}

}  // namespace portal
