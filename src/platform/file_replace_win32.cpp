#include "platform/file_replace.h"

#include <windows.h>

#include <algorithm>
#include <random>
#include <utility>

#include "platform/handle_win32.h"
#include "platform/path.h"
#include "platform/system_message.h"
#include "platform/this_user_win32.h"
#include "platform/utf16.h"

namespace portal {

namespace {

// Another program that has the file open without delete sharing (a reader
// of config.json, a virus scanner) keeps it from being replaced for a
// moment; the move is tried again for about a second.
constexpr int kMoveAttempts = 20;
constexpr DWORD kMoveRetryMs = 50;

// Full access for the user this process runs as and for the system, and
// for no one else: the DACL is protected, so nothing is inherited from the
// folder.
Result<SecurityDescriptor> ownerOnlyDescriptor() {
  Result<Sid> user = thisUserSid();
  if (!user.ok()) return user.error();
  return SecurityDescriptor::fromSddl(L"D:P(A;;FA;;;" + user.value().text + L")(A;;FA;;;SY)");
}

// A fresh file beside `path`, opened for writing and shared with nobody. A
// descriptor, when given, is the file's from its creation on, so it is never
// open to more than that descriptor lets in.
Handle createBeside(const std::string& path, const SecurityDescriptor& descriptor, std::wstring& tempPath) {
  const std::string name = path.substr(path.find_last_of("\\/") + 1);
  std::mt19937 random(std::random_device{}());
  // A name already taken only means another try; anything else is final.
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = toWide(joinPath(directoryOf(path), "." + name + "." + std::to_string(random())));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    Handle file(CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, descriptor.get() ? &attributes : nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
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

Error replaceFile(const std::string& path, std::string_view bytes, bool ownerOnly) {
  SecurityDescriptor descriptor;
  if (ownerOnly) {
    Result<SecurityDescriptor> made = ownerOnlyDescriptor();
    if (!made.ok()) return Error::make("cannot write in " + directoryOf(path) + ": " + made.error().cause().text());
    descriptor = std::move(made.value());
  }
  std::wstring tempPath;
  Handle file = createBeside(path, descriptor, tempPath);
  if (!file) {
    const DWORD code = GetLastError();
    return Error::make("cannot write in " + directoryOf(path) + ": " + systemMessage(code));
  }
  if (const DWORD code = fill(std::move(file), bytes)) {
    DeleteFileW(tempPath.c_str());
    return Error::make("write " + path + ": " + systemMessage(code));
  }
  // The move takes the name itself: a link at `path` is replaced, not followed.
  // A move within a volume keeps the file's security descriptor, so the file
  // at `path` is the one made owner-only.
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
