#pragma once

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "platform/leftover_directories.h"

namespace portal {

// A test of removeLeftoverDirectories in a fresh folder of its own
// (`root_`), removed after it, with a sweep of its own. The test's thread.
class LeftoverSweepTest : public ::testing::Test {
 protected:
  // Folders named p-<digits>, locked the way a browser locks its profile,
  // quiet for ten minutes, and bounds that a test reaches only when it
  // lowers them.
  static constexpr LeftoverSweep kSweep{
      .namePrefix = "p-",
      .posixLockLink = "SingletonLock",
      .windowsLockFile = "lockfile",
      .quietPeriod = std::chrono::minutes(10),
      .maxFolders = 100,
      .maxEntries = 1000,
      .timeLimit = std::chrono::minutes(1),
  };

  void SetUp() override;
  void TearDown() override;

  std::string root_;
};

}  // namespace portal
