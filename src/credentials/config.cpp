#include "credentials/config.h"

#include "core/utf8.h"
#include "credentials/json_reader.h"
#include "credentials/json_syntax.h"
#include "platform/executable_path.h"
#include "platform/file.h"
#include "platform/path.h"

namespace portal {

namespace {

struct ConfigField {
  std::string_view jsonName;  // lower-case ASCII
  std::string Config::*member;
};

constexpr ConfigField kConfigFields[] = {
    {"username", &Config::Username},
    {"password", &Config::Password},
};

// The simple case folding of `rune` when that is a lower-case ASCII letter.
// Besides A-Z only the long s (U+017F) and the Kelvin sign (U+212A) fold
// into ASCII, so for ASCII names this is the whole Unicode fold.
char32_t foldTowardAscii(char32_t rune) {
  if (rune >= U'A' && rune <= U'Z') return rune - U'A' + U'a';
  if (rune == 0x017F) return U's';
  if (rune == 0x212A) return U'k';
  return rune;
}

// True when `key` equals the lower-case ASCII `name` under simple case folding.
bool equalsFolded(std::string_view key, std::string_view name) {
  for (char letter : name) {
    const DecodedRune decoded = decodeRune(key);
    if (decoded.width == 0 || foldTowardAscii(decoded.rune) != static_cast<unsigned char>(letter)) return false;
    key.remove_prefix(decoded.width);
  }
  return key.empty();
}

const ConfigField* fieldForKey(std::string_view key) {
  for (const ConfigField& field : kConfigFields) {
    if (field.jsonName == key) return &field;
  }
  for (const ConfigField& field : kConfigFields) {
    if (equalsFolded(key, field.jsonName)) return &field;
  }
  return nullptr;
}

}  // namespace

Result<Config> decodeConfig(std::string_view bytes) {
  if (Error err = checkJsonSyntax(bytes)) return err;

  ConfigJsonReader reader(bytes);
  const JsonKind top = reader.peek();
  if (top == JsonKind::null) return Config{};
  if (top != JsonKind::object) {
    return Error::make("cannot decode " + std::string(jsonKindName(top)) + " into Config");
  }

  Config config;
  // A wrong kind of value does not stop decoding; the first one is reported.
  Error firstTypeError;
  reader.enterObject();
  std::string key;
  while (reader.nextMember(key)) {
    const ConfigField* field = fieldForKey(key);
    const JsonKind kind = reader.peek();
    if (field != nullptr && kind == JsonKind::string) {
      config.*field->member = reader.readString();
      continue;
    }
    if (field != nullptr && kind != JsonKind::null && !firstTypeError) {
      firstTypeError = Error::make("cannot decode " + std::string(jsonKindName(kind)) + " into Config." +
                                   std::string(field->jsonName) + " of type string");
    }
    reader.skipValue();
  }
  if (firstTypeError) return firstTypeError;
  return config;
}

namespace {

constexpr std::size_t kLargestConfigAgain = std::size_t{64} * 1024;

}  // namespace

Result<std::string> configPath() {
  Result<std::string> executable = executablePath();
  if (!executable.ok()) return executable.error();
  return joinPath(directoryOf(executable.value()), "config.json");
}

Result<Config> readConfig() {
  Result<std::string> path = configPath();
  if (!path.ok()) return path.error();
  Result<std::string> bytes = readWholeFile(path.value());
  if (!bytes.ok()) return bytes.error();
  return decodeConfig(bytes.value());
}

Result<Config> readConfigAgain() {
  Result<std::string> path = configPath();
  if (!path.ok()) return path.error();
  Result<std::string> bytes = readRegularFile(path.value(), kLargestConfigAgain);
  if (!bytes.ok()) return bytes.error();
  return decodeConfig(bytes.value());
}

}  // namespace portal
