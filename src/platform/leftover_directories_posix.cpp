#include "platform/leftover_directories.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <vector>

#include "platform/fd_posix.h"
#include "platform/leftover_rules.h"

namespace portal {

namespace {

// Deeper trees are left for a later sweep; a browser profile is far
// shallower, and every level holds a descriptor open.
constexpr int kMaxDepth = 32;

constexpr int kOpenDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Names in the directory `dir` that `wanted` accepts, without "." and
// "..", at most `limit` and those found before the budget's time is up;
// nothing when it cannot be read.
template <typename Wanted>
std::optional<std::vector<std::string>> entryNames(int dir, std::size_t limit, const SweepBudget& budget,
                                                   Wanted wanted) {
  std::vector<std::string> names;
  // The stream takes a descriptor of its own; `dir` stays for the *at calls.
  const int streamFd = ::dup(dir);
  if (streamFd < 0) return std::nullopt;
  DIR* stream = ::fdopendir(streamFd);
  if (stream == nullptr) {
    ::close(streamFd);
    return std::nullopt;
  }
  // The duplicate shares the position of earlier reads.
  ::rewinddir(stream);
  while (names.size() < limit && !budget.timeUp()) {
    // cppcheck-suppress readdirCalled ; the stream is this call's own, no other thread reads it
    const dirent* entry = ::readdir(stream);  // NOLINT(concurrency-mt-unsafe): the stream is this call's own
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != ".." && wanted(name)) names.emplace_back(name);
  }
  ::closedir(stream);
  return names;
}

std::optional<std::string> hostName() {
  // The whole buffer: a name of the longest length fills all of it but the
  // terminator, which a name cut short would not be given, so it is set here.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name) != 0) return std::nullopt;
  name[HOST_NAME_MAX] = '\0';
  return std::string(name);
}

// Whether the browser lock in `folder` shows that nobody uses it: absent,
// or naming this host and a process that no longer exists.
bool lockReleased(int folder, const LeftoverSweep& sweep) {
  const std::string lockName(sweep.posixLockLink);
  char target[PATH_MAX];
  const ssize_t length = ::readlinkat(folder, lockName.c_str(), target, sizeof target);
  // A lock that is there but cannot be read (no link, say) holds.
  if (length < 0) return errno == ENOENT;
  if (static_cast<std::size_t>(length) >= sizeof target) return false;
  const auto owner = parseLockOwner(std::string_view(target, static_cast<std::size_t>(length)));
  const auto host = hostName();
  if (!owner || !host || owner->host != *host) return false;
  // EPERM means the process exists under another user.
  return ::kill(static_cast<pid_t>(owner->pid), 0) != 0 && errno == ESRCH;
}

// Removes everything inside the directory `dir`, spending one entry of
// `budget` per entry. True when it is empty afterwards.
bool removeContents(int dir, int depth, SweepBudget& budget) {
  for (;;) {
    if (budget.entriesLeft() <= 0) return false;
    const auto names =
        entryNames(dir, static_cast<std::size_t>(budget.entriesLeft()), budget, [](std::string_view) { return true; });
    if (!names) return false;
    if (names->empty()) return true;
    bool removedAny = false;
    for (const std::string& name : *names) {
      if (!budget.take()) return false;
      struct stat st {};
      if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (depth >= kMaxDepth) continue;
        // O_NOFOLLOW: a directory swapped for a link since the look above
        // fails to open here instead of being followed.
        Fd child(::openat(dir, name.c_str(), kOpenDirectory));
        if (child.get() < 0) continue;
        if (!removeContents(child.get(), depth + 1, budget)) continue;
        if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0) removedAny = true;
      } else if (::unlinkat(dir, name.c_str(), 0) == 0) {
        removedAny = true;
      }
    }
    // Entries that stay cannot be removed; trying them again would not help.
    if (!removedAny) return false;
  }
}

bool ownDirectory(const struct stat& st) { return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid(); }

bool ownQuietDirectory(const struct stat& st, const LeftoverSweep& sweep) {
  const auto changed =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return ownDirectory(st) && untouchedFor(changed, std::chrono::system_clock::now(), sweep.quietPeriod);
}

void removeLeftover(int parent, const std::string& name, const LeftoverSweep& sweep, SweepBudget& budget) {
  struct stat seen {};
  if (::fstatat(parent, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !ownQuietDirectory(seen, sweep)) return;
  Fd folder(::openat(parent, name.c_str(), kOpenDirectory));
  if (folder.get() < 0) return;
  // What is open now is what gets checked and emptied, whatever the name
  // points at meanwhile.
  struct stat opened {};
  if (::fstat(folder.get(), &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino ||
      !ownQuietDirectory(opened, sweep)) {
    return;
  }
  if (!lockReleased(folder.get(), sweep)) return;
  if (removeContents(folder.get(), 1, budget)) ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

void removeLeftoverDirectories(const std::string& parent, const LeftoverSweep& sweep) {
  // The directory itself is the system's choice and may be reached through
  // a link (as /tmp is on some systems); only what lies inside is guarded.
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return;
  // Only this user's folders count towards the bound: anyone can fill a
  // shared directory with folders of that name.
  SweepBudget budget(sweep.maxEntries, sweep.timeLimit);
  const auto candidates =
      entryNames(dir.get(), static_cast<std::size_t>(sweep.maxFolders), budget, [&](std::string_view name) {
        struct stat st {};
        return isLeftoverName(name, sweep.namePrefix) &&
               ::fstatat(dir.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && ownDirectory(st);
      });

  if (!candidates) return;
  for (const std::string& name : *candidates) {
    if (budget.entriesLeft() <= 0) break;
    removeLeftover(dir.get(), name, sweep, budget);
  }
}

}  // namespace portal
