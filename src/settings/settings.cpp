#include "settings/settings.h"

#include <filesystem>
#include <system_error>

#include <boost/json.hpp>

#include "platform/file.h"
#include "platform/file_replace.h"
#include "platform/path.h"
#include "platform/state_dir.h"
#include "portal/portal_address.h"

namespace portal {

namespace json = boost::json;

namespace {

constexpr const char* kFolder = "portal-login";
constexpr const char* kFileName = "settings.json";
constexpr std::size_t kMaxBytes = std::size_t{64} * 1024;
constexpr const char* kInStore = "credential store";
constexpr const char* kInConfig = "config.json";

Result<std::string> pathIn(bool makeFolder) {
  Result<std::string> folder = userConfigDirectory(kFolder, makeFolder);
  if (!folder.ok()) return folder.error();
  return joinPath(folder.value(), kFileName);
}

}  // namespace

Result<std::string> settingsPath() { return pathIn(false); }

std::string encodeSettings(const Settings& settings) {
  json::object object;
  object["portal"] = settings.portal;
  object["credentials"] = settings.storedCredentials ? kInStore : kInConfig;
  return json::serialize(object) + "\n";
}

Result<Settings> decodeSettings(const std::string& text) {
  json::error_code error;
  const json::value value = json::parse(text, error);
  if (error || !value.is_object()) return Error::make("not a JSON object");
  const json::object& object = value.as_object();
  Settings settings;
  const json::value* portal = object.if_contains("portal");
  if (portal == nullptr || !portal->is_string()) return Error::make("no \"portal\" address");
  Result<std::string> address = portalAddress(std::string(portal->as_string()));
  if (!address.ok()) return address.error();
  settings.portal = std::move(address.value());
  const json::value* credentials = object.if_contains("credentials");
  const json::string* kept = credentials != nullptr ? credentials->if_string() : nullptr;
  if (kept == nullptr || (*kept != kInStore && *kept != kInConfig)) {
    return Error::make(std::string("\"credentials\" must be \"") + kInStore + "\" or \"" + kInConfig + "\"");
  }
  settings.storedCredentials = *kept == kInStore;
  return settings;
}

Result<std::optional<Settings>> readSettings() {
  Result<std::string> path = settingsPath();
  if (!path.ok()) return path.error();
  if (nothingAt(path.value())) return std::optional<Settings>();
  Result<std::string> text = readRegularFile(path.value(), kMaxBytes);
  if (!text.ok()) return text.error();
  Result<Settings> settings = decodeSettings(text.value());
  if (!settings.ok()) return Error::make(path.value() + ": " + settings.error().text());
  return std::optional<Settings>(std::move(settings.value()));
}

Error saveSettings(const Settings& settings) {
  Result<std::string> path = pathIn(true);
  if (!path.ok()) return path.error();
  return replaceFile(path.value(), encodeSettings(settings), true);
}

Result<bool> removeSettings() {
  Result<std::string> path = settingsPath();
  if (!path.ok()) return path.error();
  if (nothingAt(path.value())) return false;
  std::error_code error;
  const std::u8string name(path.value().begin(), path.value().end());
  if (!std::filesystem::remove(std::filesystem::path(name), error) && error) {
    return Error::make("remove " + path.value() + ": " + error.message());
  }
  return true;
}

}  // namespace portal
