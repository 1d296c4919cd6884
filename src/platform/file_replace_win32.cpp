#include "platform/file_replace.h"

#include <windows.h>

#include <algorithm>
#include <random>
#include <utility>

#include "platform/handle_win32.h"
#include "platform/path.h"
#include "platform/system_message.h"
#include "platform/utf16.h"

namespace portal {

namespace {

// Another program that has the file open without delete sharing (a reader
// of config.json, a virus scanner) keeps it from being replaced for a
// moment; the move is tried again for about a second.
constexpr int kMoveAttempts = 20;
constexpr DWORD kMoveRetryMs = 50;

// A fresh file beside `path`, opened for writing and shared with nobody.
Handle createBeside(const std::string& path, std::wstring& tempPath) {
  const std::string name = path.substr(path.find_last_of("\\/") + 1);
  std::mt19937 random(std::random_device{}());
  // A name already taken only means another try; anything else is final.
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = toWide(joinPath(directoryOf(path), "." + name + "." + std::to_string(random())));
    Handle file(CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return Handle();
}

// The bytes written out and on the disk; returns the failure's code or 0.
DWORD fill(Handle file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return GetLastError();
    bytes.remove_prefix(written);
  }
  if (!FlushFileBuffers(file.get())) return GetLastError();
  return 0;
}

}  // namespace

// The new file takes the folder's inherited permissions, which for a folder
// in the user's profile are the user's alone: `ownerOnly` asks for nothing
// more here.
Error replaceFile(const std::string& path, std::string_view bytes, bool /*ownerOnly*/) {
  std::wstring tempPath;
  Handle file = createBeside(path, tempPath);
  if (!file) {
    const DWORD code = GetLastError();
    return Error::make("cannot write in " + directoryOf(path) + ": " + systemMessage(code));
  }
  if (const DWORD code = fill(std::move(file), bytes)) {
    DeleteFileW(tempPath.c_str());
    return Error::make("write " + path + ": " + systemMessage(code));
  }
  // The move takes the name itself: a link at `path` is replaced, not followed.
  const std::wstring target = toWide(path);
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(tempPath.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD code = GetLastError();
    // A folder in the place is refused the same way, and stays.
    const DWORD existing = GetFileAttributesW(target.c_str());
    const bool heldByOthers = (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) &&
                              existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (!heldByOthers || attempt == kMoveAttempts) {
      DeleteFileW(tempPath.c_str());
      return Error::make("replace " + path + ": " + systemMessage(code));
    }
    Sleep(kMoveRetryMs);
  }
}

}  // namespace portal
