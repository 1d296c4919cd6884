#include "platform/logon_entry.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "core/format.h"
#include "core/utf8.h"
#include "platform/environment.h"
#include "platform/fd_posix.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/system_message.h"

namespace portal {

namespace {

constexpr std::string_view kFileName = "portal-login.desktop";
constexpr std::string_view kGroup = "[Desktop Entry]";
constexpr std::string_view kMarkKey = "X-Portal-Login";

// Characters that the Desktop Entry rules reserve in an Exec line: an
// argument holding one is quoted.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
// Characters that take a backslash within quotes.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

std::optional<std::string> autostartDirectory() {
  // A relative path in either variable means nothing, and is passed over.
  if (auto config = environmentVariable("XDG_CONFIG_HOME"); config && config->starts_with('/')) {
    return joinPath(*config, "autostart");
  }
  if (auto home = environmentVariable("HOME"); home && home->starts_with('/')) {
    return joinPath(*home, ".config/autostart");
  }
  return std::nullopt;
}

Result<std::string> entryPath() {
  const std::optional<std::string> directory = autostartDirectory();
  if (!directory) return Error::make("neither XDG_CONFIG_HOME nor HOME is an absolute path");
  return joinPath(*directory, kFileName);
}

Error notOurs(const std::string& path) {
  return Error::make(path + " is not an entry this program wrote; it is left as it is");
}

// One argument of an Exec line. A "%" is doubled everywhere, or it would
// start a field code.
std::string execArgument(std::string_view argument) {
  const bool quoted = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  std::string out = quoted ? "\"" : "";
  for (char c : argument) {
    if (quoted && kEscapedInQuotes.find(c) != std::string_view::npos) out.push_back('\\');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  if (quoted) out.push_back('"');
  return out;
}

// The Exec value as the file holds it: the line's own quoting, then the
// escaping of every string value, which is undone first when the file is
// read (so a backslash within quotes ends up as four).
std::string execValue(const std::vector<std::string>& command) {
  std::string line;
  for (const std::string& argument : command) {
    if (!line.empty()) line.push_back(' ');
    line += execArgument(argument);
  }
  std::string value;
  for (char c : line) {
    if (c == '\\') value.push_back('\\');
    value.push_back(c);
  }
  return value;
}

// A string value with its escapes undone; nothing for an unknown escape.
std::optional<std::string> unescapedValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out.push_back(value[i]);
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case 's': out.push_back(' '); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      default: return std::nullopt;
    }
  }
  return out;
}

// The arguments of an Exec line. Only "%%" is taken of the field codes: a
// line with another, or that breaks the quoting rules, was not written here.
std::optional<std::vector<std::string>> execArguments(std::string_view line) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) break;
    const bool quoted = line[i] == '"';
    if (quoted) ++i;
    std::string argument;
    for (;;) {
      if (i == line.size()) {
        if (quoted) return std::nullopt;
        break;
      }
      const char c = line[i];
      if (!quoted && c == ' ') break;
      if (quoted && c == '"') {
        ++i;
        if (i < line.size() && line[i] != ' ') return std::nullopt;
        break;
      }
      if (c == '%') {
        if (i + 1 == line.size() || line[i + 1] != '%') return std::nullopt;
        ++i;
      } else if (quoted && c == '\\') {
        if (i + 1 == line.size() || kEscapedInQuotes.find(line[i + 1]) == std::string_view::npos) return std::nullopt;
        ++i;
      } else if (!quoted && kReserved.find(c) != std::string_view::npos) {
        return std::nullopt;
      }
      argument.push_back(line[i]);
      ++i;
    }
    arguments.push_back(std::move(argument));
  }
  if (arguments.empty()) return std::nullopt;
  return arguments;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// What a file in the entry's place holds: whether it carries our mark, and
// its Exec value as written.
struct EntryFile {
  bool ours = false;
  std::optional<std::string> exec;
};

EntryFile readEntryFile(std::string_view text) {
  EntryFile entry;
  bool inGroup = false;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inGroup = line == kGroup;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!inGroup || equals == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.substr(0, equals));
    const std::string_view value = trimmed(line.substr(equals + 1));
    if (key == kMarkKey) entry.ours = value == "1";
    if (key == "Exec" && !entry.exec) entry.exec = std::string(value);
  }
  return entry;
}

// What is in the entry's place: nothing, our entry (with its Exec value), or
// something else.
enum class Occupant { none, ours, other };
struct Place {
  Occupant occupant = Occupant::none;
  std::optional<std::string> exec;
};

Result<Place> look(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Place{};
    return Error::make("stat " + path + ": " + systemMessage(errno));
  }
  // A link could lead the replacement or the removal elsewhere.
  if (!S_ISREG(status.st_mode)) return Place{Occupant::other, std::nullopt};
  Result<std::string> text = readWholeFile(path);
  if (!text.ok()) return text.error();
  EntryFile entry = readEntryFile(text.value());
  if (!entry.ours) return Place{Occupant::other, std::nullopt};
  return Place{Occupant::ours, std::move(entry.exec)};
}

// Desktop files are UTF-8 text of one line per key, so a control character
// (a line break above all) or a byte that is not UTF-8 has no place there.
Error checkWritable(const std::vector<std::string>& command) {
  if (command.empty() || command.front().empty()) return Error::make("the logon entry needs a program to run");
  // GLib checks that the program exists before it runs an entry, and looks
  // for it by the path with "%%" still doubled: its desktops would never
  // start it.
  if (command.front().find('%') != std::string::npos) {
    return Error::make("the logon entry cannot start " + quote(command.front()) +
                       ": desktops do not find a program whose path holds a \"%\"");
  }
  for (const std::string& argument : command) {
    for (char c : argument) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        return Error::make("the logon entry cannot hold " + quote(argument) + ": it has a control character");
      }
    }
    if (!isValidUtf8(argument)) {
      return Error::make("the logon entry cannot hold " + quote(argument) + ": it is not UTF-8 text");
    }
  }
  return Error();
}

// Writes `text` to a new file beside `path`, then renames it over `path`:
// a reader sees the old file or the new one, never a part. The new file's
// name does not end in ".desktop" until the rename, so a desktop that looks
// meanwhile passes it over.
Error replaceFile(const std::string& path, std::string_view text) {
  std::string temporary = joinPath(directoryOf(path), ".portal-login.desktop-XXXXXX");
  Fd file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) return Error::make("create " + temporary + ": " + systemMessage(errno));
  const auto fail = [&](const std::string& step, int code) {
    ::unlink(temporary.c_str());
    return Error::make(step + " " + temporary + ": " + systemMessage(code));
  };
  while (!text.empty()) {
    const ssize_t written = ::write(file.get(), text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  // On the disk before the rename, or a crash could leave an empty file.
  if (::fsync(file.get()) != 0) return fail("write", errno);
  if (::close(file.release()) != 0) return fail("write", errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return Error::make("rename " + temporary + " to " + path + ": " + systemMessage(code));
  }
  return Error();
}

}  // namespace

Error installLogonEntry(const std::vector<std::string>& command) {
  if (Error err = checkWritable(command)) return err;
  Result<std::string> path = entryPath();
  if (!path.ok()) return path.error();
  Result<Place> place = look(path.value());
  if (!place.ok()) return place.error();
  if (place.value().occupant == Occupant::other) return notOurs(path.value());

  const std::string directory = directoryOf(path.value());
  std::error_code made;
  std::filesystem::create_directories(directory, made);
  if (made) return Error::make("mkdir " + directory + ": " + systemMessage(made.value()));

  return replaceFile(path.value(), std::string(kGroup) +
                                       "\n"
                                       "# Written by portal-login, which replaces or removes it when asked to.\n"
                                       "Type=Application\n"
                                       "Name=Portal login\n"
                                       "Comment=Sign in at the network portal\n"
                                       "Exec=" +
                                       execValue(command) +
                                       "\n"
                                       "Terminal=false\n" +
                                       std::string(kMarkKey) + "=1\n");
}

Result<bool> removeLogonEntry() {
  Result<std::string> path = entryPath();
  if (!path.ok()) return path.error();
  Result<Place> place = look(path.value());
  if (!place.ok()) return place.error();
  if (place.value().occupant == Occupant::none) return false;
  if (place.value().occupant == Occupant::other) return notOurs(path.value());
  if (::unlink(path.value().c_str()) != 0) {
    if (errno == ENOENT) return false;
    return Error::make("remove " + path.value() + ": " + systemMessage(errno));
  }
  return true;
}

Result<std::optional<std::vector<std::string>>> logonEntryCommand() {
  Result<std::string> path = entryPath();
  if (!path.ok()) return path.error();
  Result<Place> place = look(path.value());
  if (!place.ok()) return place.error();
  if (place.value().occupant == Occupant::none) return std::optional<std::vector<std::string>>();
  if (place.value().occupant == Occupant::other) return notOurs(path.value());

  std::optional<std::vector<std::string>> command;
  if (place.value().exec) {
    if (const std::optional<std::string> line = unescapedValue(*place.value().exec)) command = execArguments(*line);
  }
  if (!command) return Error::make(path.value() + ": its Exec line is not a command this program wrote");
  return command;
}

std::string logonEntryLocation() {
  Result<std::string> path = entryPath();
  return path.ok() ? path.value() : "~/.config/autostart/" + std::string(kFileName);
}

}  // namespace portal
