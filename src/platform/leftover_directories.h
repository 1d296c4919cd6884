#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace portal {

// Which folders an earlier run of this program left behind in a directory,
// and how much one sweep may do.
struct LeftoverSweep {
  // Folders named this prefix followed by digits.
  std::string_view namePrefix;
  // The lock that whoever still uses a folder holds inside it. On POSIX a
  // symbolic link whose target "<host>-<pid>" names its process; on Windows
  // a file that the process keeps open without letting it be deleted.
  std::string_view posixLockLink;
  std::string_view windowsLockFile;
  // A folder changed more recently than this may still be waiting for its
  // lock, or belong to a run that started a moment ago.
  std::chrono::system_clock::duration quietPeriod{};
  // Bounds of one sweep, so that a crowded directory cannot hold it up:
  // matching folders of this user's looked at, entries removed or tried in
  // them, and the time it takes.
  int maxFolders = 0;
  int maxEntries = 0;
  std::chrono::steady_clock::duration timeLimit{};
};

// Removes from `parent` the leftover folders `sweep` describes that belong
// to this user, are real directories (no links, no junctions), have stayed
// untouched for the quiet period and are not locked, with everything in
// them. Never follows a link, not even one swapped in meanwhile: it descends
// by directory handles. Skips whatever it cannot check or remove and reports
// nothing; a folder the bounds leave unfinished is taken up again by a later
// sweep. Any thread.
void removeLeftoverDirectories(const std::string& parent, const LeftoverSweep& sweep);

}  // namespace portal
