#include "platform/temp_dir.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/path.h"

namespace portal {
namespace {

namespace fs = std::filesystem;

TEST(TempDirectory, IsFreshPrivateAndRemovedWithItsContents) {
  Result<std::string> first = makeTempDirectory("portal-test-");
  Result<std::string> second = makeTempDirectory("portal-test-");
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_NE(first.value(), second.value());

  const fs::path dir = fs::path(first.value());
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(dir.filename().string().rfind("portal-test-", 0), 0u);
#ifndef _WIN32
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
#endif

  fs::create_directories(dir / "a" / "b");
  std::ofstream(dir / "a" / "b" / "file") << "x";
  EXPECT_FALSE(removeTree(first.value()));
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(removeTree(second.value()));
}

}  // namespace
}  // namespace portal
