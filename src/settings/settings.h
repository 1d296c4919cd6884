#pragma once

#include <optional>
#include <string>

#include "core/error.h"

namespace portal {

// What setup chose, for every mode of the program to go by when its options
// say nothing else: the portal's login page and where the user name and
// password are kept. It holds no secret. Without it the program goes by its
// built-in portal and config.json.
struct Settings {
  // As portalAddress() gives it.
  std::string portal;
  // In the system's credential store, for `portal`; else in config.json
  // beside the program.
  bool storedCredentials = false;
};

// The settings file: settings.json in the program's folder of the user's
// settings (userConfigDirectory("portal-login")). Any thread.
Result<std::string> settingsPath();

// settings.json's text: {"portal": "...", "credentials": "credential store"
// or "config.json"} and a line end. Any thread.
std::string encodeSettings(const Settings& settings);

// Reads settings.json's text back. Members it does not know are passed
// over, so that a later version's file still serves. Errors say what is
// wrong: not a JSON object, no usable "portal" (with portalAddress()'s
// reason), a "credentials" other than the two. Any thread.
Result<Settings> decodeSettings(const std::string& text);

// The settings the user's settings file holds; nothing when there is no
// file. The file is read as a plain file of at most 64 KiB, never through a
// link; an error reads "<path>: <what is wrong>". Any thread.
Result<std::optional<Settings>> readSettings();

// Writes the settings file whole or not at all, readable by the user alone,
// making its folder if need be. Any thread.
Error saveSettings(const Settings& settings);

// Removes the settings file: true when there was one. Any thread.
Result<bool> removeSettings();

}  // namespace portal
