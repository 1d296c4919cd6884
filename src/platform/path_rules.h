#pragma once

#include <string>
#include <string_view>

namespace portal {

// Lexical path rules of both platforms, kept apart from the platform choice
// so that each set can be exercised on any machine. Nothing touches the disk.
// Any thread.

namespace windows_path {

// Either separator is accepted; results use the backslash.
bool isSeparator(char c);
// The leading drive ("C:") or share ("\\host\share") of `path`, or "".
std::string_view volumeName(std::string_view path);
// A path that names the same place whatever the current directory and drive.
bool isAbsolute(std::string_view path);
std::string clean(std::string_view path);
std::string directoryOf(std::string_view path);
std::string join(std::string_view dir, std::string_view name);

}  // namespace windows_path

namespace posix_path {

bool isAbsolute(std::string_view path);
std::string clean(std::string_view path);
std::string directoryOf(std::string_view path);
std::string join(std::string_view dir, std::string_view name);

}  // namespace posix_path

}  // namespace portal
