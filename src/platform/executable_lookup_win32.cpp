#include "platform/executable_lookup.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "core/format.h"
#include "platform/environment.h"
#include "platform/path.h"
#include "platform/path_rules.h"
#include "platform/utf16.h"

namespace portal {

namespace {

bool isExistingFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// PATHEXT lower-cased, each entry with its leading point.
std::vector<std::string> executableExtensions() {
  std::string value = environmentVariable("PATHEXT").value_or("");
  for (char& c : value) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::vector<std::string> extensions;
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t end = std::min(value.find(';', start), value.size());
    std::string entry = value.substr(start, end - start);
    if (!entry.empty()) {
      if (entry.front() != '.') entry.insert(entry.begin(), '.');
      extensions.push_back(std::move(entry));
    }
    start = end + 1;
  }
  if (extensions.empty()) extensions = {".com", ".exe", ".bat", ".cmd"};
  return extensions;
}

bool hasExtension(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  return path.find_first_of("\\/:", dot) == std::string::npos;
}

// The file `path` names, taken as it is when it carries an extension of its
// own, else with the first executable extension under which it exists.
std::optional<std::string> findFile(const std::string& path, const std::vector<std::string>& extensions) {
  if (hasExtension(path) && isExistingFile(path)) return path;
  for (const std::string& extension : extensions) {
    if (isExistingFile(path + extension)) return path + extension;
  }
  return std::nullopt;
}

std::vector<std::string> pathEntries() {
  const std::string value = environmentVariable("PATH").value_or("");
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t end = std::min(value.find(';', start), value.size());
    std::string entry = value.substr(start, end - start);
    // An entry may be quoted, for folder names with a semicolon in them.
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') entry = entry.substr(1, entry.size() - 2);
    if (!entry.empty()) entries.push_back(std::move(entry));
    start = end + 1;
  }
  return entries;
}

Error lookupError(std::string_view name, std::string_view why) {
  return Error::make("exec: " + quote(name) + ": " + std::string(why));
}

}  // namespace

Result<std::string> lookupExecutable(std::string_view name) {
  const std::string file(name);
  const std::vector<std::string> extensions = executableExtensions();
  if (file.find_first_of(":\\/") != std::string::npos) {
    if (std::optional<std::string> found = findFile(file, extensions)) return *found;
    return lookupError(name, "file does not exist");
  }

  // The system would look in the current directory before PATH. A program
  // found there depends on where we were started from, which makes it easy
  // to plant, so such matches, and those through relative PATH entries,
  // are refused; they only change the error.
  bool foundRelative = false;
  if (!file.empty()) {
    if (!environmentVariable("NoDefaultCurrentDirectoryInExePath"))
      foundRelative = findFile(file, extensions).has_value();
    for (const std::string& dir : pathEntries()) {
      std::optional<std::string> found = findFile(joinPath(dir, file), extensions);
      if (!found) continue;
      if (windows_path::isAbsolute(*found)) return *found;
      foundRelative = true;
    }
  }
  if (foundRelative) return lookupError(name, "cannot run executable found relative to current directory");
  return lookupError(name, "executable file not found in %PATH%");
}

}  // namespace portal
