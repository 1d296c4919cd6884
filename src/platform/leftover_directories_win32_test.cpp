#include "platform/leftover_directories.h"

#include <windows.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/path.h"
#include "platform/utf16.h"
#include "testsupport/leftover_sweep_fixture.h"

namespace portal {
namespace {

namespace fs = std::filesystem;

class WindowsLeftoverDirectories : public LeftoverSweepTest {
 protected:
  fs::path path(const std::string& name) const { return fs::path(toWide(joinPath(root_, name))); }

  // A folder with a small tree inside and a lock file, as a browser leaves it.
  void makeProfile(const std::string& name) {
    fs::create_directories(path(name) / "Default" / "Cache");
    std::ofstream(path(name) / "Default" / "Cache" / "data_0") << "x";
    std::ofstream(path(name) / "lockfile") << "";
  }

  // Sets the folder's last change an hour back.
  void makeOld(const std::string& name) {
    HANDLE folder = CreateFileW(path(name).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE) << name;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER time{};
    time.LowPart = now.dwLowDateTime;
    time.HighPart = now.dwHighDateTime;
    time.QuadPart -= 36000000000ULL;  // an hour in 100 ns steps
    const FILETIME hourAgo{time.LowPart, time.HighPart};
    EXPECT_TRUE(SetFileTime(folder, nullptr, nullptr, &hourAgo));
    CloseHandle(folder);
  }
};

TEST_F(WindowsLeftoverDirectories, AFolderWhoseLockFileIsHeldOpenStays) {
  for (const char* name : {"p-1", "p-2", "p-3", "q-4"}) makeProfile(name);
  // Held the way a running browser holds it: open for writing, deletion
  // not shared.
  HANDLE lock = CreateFileW((path("p-1") / "lockfile").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  fs::remove(path("p-2") / "lockfile");
  for (const char* name : {"p-1", "p-2", "q-4"}) makeOld(name);

  removeLeftoverDirectories(root_, kSweep);

  EXPECT_TRUE(fs::exists(path("p-1") / "Default" / "Cache" / "data_0"));
  EXPECT_FALSE(fs::exists(path("p-2")));
  // Changed a moment ago.
  EXPECT_TRUE(fs::exists(path("p-3") / "lockfile"));
  EXPECT_TRUE(fs::exists(path("q-4") / "lockfile"));
  CloseHandle(lock);

  // Once its browser is gone, the next sweep takes it.
  makeOld("p-1");
  removeLeftoverDirectories(root_, kSweep);
  EXPECT_FALSE(fs::exists(path("p-1")));
}

}  // namespace
}  // namespace portal
