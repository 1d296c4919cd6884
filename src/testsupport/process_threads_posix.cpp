#include "testsupport/process_threads.h"

#include <dirent.h>

namespace portal {

std::size_t processThreadCount() {
  std::size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    // cppcheck-suppress readdirCalled ; the stream is this call's own, no other thread reads it
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
  }
  return count;
}

}  // namespace portal
