#include "platform/leftover_directories.h"

#include <windows.h>

#include <aclapi.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/handle_win32.h"
#include "platform/leftover_rules.h"
#include "platform/this_user_win32.h"
#include "platform/utf16.h"

namespace portal {

namespace {

// Deeper trees are left for a later sweep; a browser profile is far
// shallower, and every level holds a handle open.
constexpr int kMaxDepth = 32;

// What removing an entry takes: deleting it and telling a folder from a file.
constexpr DWORD kEntryAccess = DELETE | FILE_READ_ATTRIBUTES;

// Opens the entry at `path` itself, never what a link or junction there
// points at. Without FILE_SHARE_DELETE nobody can rename or remove it while
// the handle is open, so the paths below it keep leading where they led.
Handle openEntry(const std::wstring& path, DWORD access) {
  return Handle(CreateFileW(path.c_str(), access | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

std::wstring childPath(const std::wstring& dir, std::wstring_view name) {
  std::wstring path = dir;
  path += L'\\';
  path += name;
  return path;
}

std::optional<FILE_BASIC_INFO> basicInfo(HANDLE handle) {
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info)) return std::nullopt;
  return info;
}

bool isRealDirectory(const FILE_BASIC_INFO& info) {
  return (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Marks the open entry for deletion, which happens when its last handle
// closes; a link goes, not what it points at.
bool deleteByHandle(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

std::chrono::system_clock::time_point fromFileTime(LARGE_INTEGER time) {
  // File times count 100 ns steps from 1601, the system clock from 1970.
  constexpr long long kEpochDifference = 116444736000000000LL;
  using Ticks = std::chrono::duration<long long, std::ratio<1, 10000000>>;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(Ticks(time.QuadPart - kEpochDifference)));
}

// Names in the directory open as `dir`, from its start, without "." and
// "..", at most `limit` and those found before the budget's time is up;
// nothing when it cannot be read.
template <typename Wanted>
std::optional<std::vector<std::wstring>> entryNames(HANDLE dir, std::size_t limit, const SweepBudget& budget,
                                                    Wanted wanted) {
  std::vector<std::wstring> names;
  // 64 KiB, aligned for the records' 64-bit fields.
  std::vector<std::uint64_t> buffer(8192);
  const auto bufferBytes = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (names.size() < limit && !budget.timeUp()) {
    if (!GetFileInformationByHandleEx(dir, kind, buffer.data(), bufferBytes)) {
      if (GetLastError() == ERROR_NO_MORE_FILES) break;
      return std::nullopt;
    }
    kind = FileIdBothDirectoryInfo;
    const auto* records = reinterpret_cast<const std::byte*>(buffer.data());
    for (std::size_t offset = 0; names.size() < limit && !budget.timeUp();) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(records + offset);
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(WCHAR));
      if (name != L"." && name != L".." && wanted(name)) names.emplace_back(name);
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
    }
  }
  return names;
}

// Whether the entry's owner is this user, or the owner this user's new
// files get (an elevated administrator's files belong to the group).
bool ownedByThisUser(HANDLE entry) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(entry, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  std::unique_ptr<void, HLOCAL (*)(HLOCAL)> descriptorOwner(descriptor, LocalFree);
  const Result<Sid> user = thisUserSid();
  const Result<Sid> defaultOwner = thisUserDefaultOwnerSid();
  return (user.ok() && user.value().is(owner)) || (defaultOwner.ok() && defaultOwner.value().is(owner));
}

bool ownFolder(const std::wstring& path) {
  const Handle folder = openEntry(path, FILE_READ_ATTRIBUTES | READ_CONTROL);
  if (!folder) return false;
  const auto info = basicInfo(folder.get());
  return info && isRealDirectory(*info) && ownedByThisUser(folder.get());
}

// A running browser keeps its lock file open without sharing its deletion,
// so deleting the file succeeds exactly when no browser uses the folder.
bool lockReleased(const std::wstring& lockPath) {
  const Handle lock(CreateFileW(lockPath.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
  if (!lock) return GetLastError() == ERROR_FILE_NOT_FOUND;
  return deleteByHandle(lock.get());
}

// Removes everything inside the directory at `path`, open as `dir`,
// spending one entry of `budget` per entry. True when it is empty.
bool removeContents(const std::wstring& path, HANDLE dir, int depth, SweepBudget& budget) {
  for (;;) {
    if (budget.entriesLeft() <= 0) return false;
    const auto names =
        entryNames(dir, static_cast<std::size_t>(budget.entriesLeft()), budget, [](std::wstring_view) { return true; });
    if (!names) return false;
    if (names->empty()) return true;
    bool removedAny = false;
    for (const std::wstring& name : *names) {
      if (!budget.take()) return false;
      const std::wstring childName = childPath(path, name);
      Handle entry = openEntry(childName, kEntryAccess | FILE_LIST_DIRECTORY);
      // A file that someone holds open without sharing its reading can
      // still be deleted.
      if (!entry) entry = openEntry(childName, kEntryAccess);
      if (!entry) continue;
      const auto info = basicInfo(entry.get());
      if (!info) continue;
      if (isRealDirectory(*info) &&
          (depth >= kMaxDepth || !removeContents(childName, entry.get(), depth + 1, budget))) {
        continue;
      }
      if (deleteByHandle(entry.get())) removedAny = true;
    }
    // Entries that stay cannot be removed; trying them again would not help.
    if (!removedAny) return false;
  }
}

void removeLeftover(const std::wstring& path, const LeftoverSweep& sweep, SweepBudget& budget) {
  const Handle folder = openEntry(path, kEntryAccess | FILE_LIST_DIRECTORY | READ_CONTROL);
  if (!folder) return;
  const auto info = basicInfo(folder.get());
  if (!info || !isRealDirectory(*info) ||
      !untouchedFor(fromFileTime(info->LastWriteTime), std::chrono::system_clock::now(), sweep.quietPeriod) ||
      !ownedByThisUser(folder.get()) || !lockReleased(childPath(path, toWide(sweep.windowsLockFile)))) {
    return;
  }
  if (removeContents(path, folder.get(), 1, budget)) deleteByHandle(folder.get());
}

}  // namespace

void removeLeftoverDirectories(const std::string& parent, const LeftoverSweep& sweep) {
  std::wstring dir = toWide(parent);
  while (!dir.empty() && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  // The directory itself is the system's choice and may be reached through
  // a link; only what lies inside is guarded. Others may go on using it.
  const Handle parentDir(CreateFileW(dir.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!parentDir) return;
  // Only this user's folders count towards the bound: anyone can fill a
  // shared directory with folders of that name.
  SweepBudget budget(sweep.maxEntries, sweep.timeLimit);
  const auto candidates =
      entryNames(parentDir.get(), static_cast<std::size_t>(sweep.maxFolders), budget, [&](std::wstring_view name) {
        return isLeftoverName(fromWide(name), sweep.namePrefix) && ownFolder(childPath(dir, name));
      });
  if (!candidates) return;
  for (const std::wstring& name : *candidates) {
    if (budget.entriesLeft() <= 0) break;
    removeLeftover(childPath(dir, name), sweep, budget);
  }
}

}  // namespace portal
