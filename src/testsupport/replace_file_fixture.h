#pragma once

#include <string>

#include <gtest/gtest.h>

namespace portal {

// A test of replaceFile in a fresh folder of its own (`folder_`), which
// must be removable after it, writing `path_`: config.json in that folder.
// The test's thread.
class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string folder_;
  std::string path_;
};

}  // namespace portal
