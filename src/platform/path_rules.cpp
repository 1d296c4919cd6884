#include "platform/path_rules.h"

#include <vector>

namespace portal {

namespace {

// Cleans what follows the volume: repeated separators collapse, "." goes,
// ".." takes the element before it, and ".." cannot climb above a root.
// Returns "." for a relative path that cleans away to nothing.
template <class IsSeparator>
std::string cleanElements(std::string_view path, IsSeparator isSeparator, char separator) {
  const bool rooted = !path.empty() && isSeparator(path.front());
  std::vector<std::string_view> kept;
  std::size_t i = 0;
  while (i < path.size()) {
    if (isSeparator(path[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    const std::string_view element = path.substr(i, end - i);
    i = end;
    if (element == ".") continue;
    if (element == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
      }
      continue;
    }
    kept.push_back(element);
  }

  std::string out;
  if (rooted) out.push_back(separator);
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out.push_back(separator);
    out.append(kept[k]);
  }
  if (out.empty()) out.push_back('.');
  return out;
}

std::string withBackslashes(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

bool isDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isPosixSeparator(char c) { return c == '/'; }

}  // namespace

namespace windows_path {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::string_view volumeName(std::string_view path) {
  if (path.size() >= 2 && isDriveLetter(path[0]) && path[1] == ':') return path.substr(0, 2);
  // "\\host\share", and likewise the device forms "\\.\X" and "\\?\X".
  if (path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
    std::size_t end = 2;
    while (end < path.size() && !isSeparator(path[end])) ++end;  // host
    if (end + 1 < path.size() && !isSeparator(path[end + 1])) {
      ++end;
      while (end < path.size() && !isSeparator(path[end])) ++end;  // share
    }
    return path.substr(0, end);
  }
  return {};
}

bool isAbsolute(std::string_view path) {
  const std::string_view volume = volumeName(path);
  if (volume.size() > 2) return true;  // a share
  return volume.size() == 2 && path.size() > 2 && isSeparator(path[2]);
}

std::string clean(std::string_view path) {
  const std::string_view volume = volumeName(path);
  const std::string_view rest = path.substr(volume.size());
  if (rest.empty()) {
    // A share alone is complete; a bare drive means its current directory.
    if (volume.size() > 2) return withBackslashes(volume);
    return withBackslashes(volume) + ".";
  }
  std::string cleaned = cleanElements(rest, isSeparator, '\\');
  // Without a volume, a first element such as "c:x" would turn into one;
  // a leading ".\" keeps it a plain name.
  if (volume.empty() && !isSeparator(cleaned.front())) {
    const std::size_t firstEnd = cleaned.find('\\');
    if (cleaned.substr(0, firstEnd).find(':') != std::string::npos) cleaned.insert(0, ".\\");
  }
  return withBackslashes(volume) + cleaned;
}

std::string directoryOf(std::string_view path) {
  const std::string_view volume = volumeName(path);
  std::size_t i = path.size();
  while (i > volume.size() && !isSeparator(path[i - 1])) --i;
  const std::string_view inside = path.substr(volume.size(), i - volume.size());
  std::string dir = inside.empty() ? std::string(".") : cleanElements(inside, isSeparator, '\\');
  if (dir == "." && volume.size() > 2) return withBackslashes(volume);
  return withBackslashes(volume) + dir;
}

std::string join(std::string_view dir, std::string_view name) {
  if (dir.empty() && name.empty()) return {};
  if (dir.empty()) return clean(name);
  if (name.empty()) return clean(dir);
  // "C:" is the current directory of drive C; a backslash would make it the root.
  if (dir.size() == 2 && volumeName(dir).size() == 2) return clean(std::string(dir) + std::string(name));

  std::string joined = clean(std::string(dir) + "\\" + std::string(name));
  // Two relative pieces must not fuse into a share name ("\" + "host\share").
  if (volumeName(joined).size() > 2 && volumeName(dir).size() <= 2) {
    std::string head = clean(dir);
    if (head.back() != '\\') head.push_back('\\');
    return head + clean(name);
  }
  return joined;
}

}  // namespace windows_path

namespace posix_path {

bool isAbsolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string clean(std::string_view path) { return cleanElements(path, isPosixSeparator, '/'); }

std::string directoryOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return clean(path.substr(0, slash + 1));
}

std::string join(std::string_view dir, std::string_view name) {
  if (dir.empty() && name.empty()) return {};
  if (dir.empty()) return clean(name);
  if (name.empty()) return clean(dir);
  return clean(std::string(dir) + "/" + std::string(name));
}

}  // namespace posix_path

}  // namespace portal
