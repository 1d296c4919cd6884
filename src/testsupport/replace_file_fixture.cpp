#include "testsupport/replace_file_fixture.h"

#include "platform/path.h"
#include "platform/temp_dir.h"

namespace portal {

void ReplaceFileTest::SetUp() {
  Result<std::string> dir = makeTempDirectory("file-replace-test");
  ASSERT_TRUE(dir.ok()) << dir.error().text();
  folder_ = dir.value();
  path_ = joinPath(folder_, "config.json");
}

void ReplaceFileTest::TearDown() { EXPECT_FALSE(removeTree(folder_)); }

}  // namespace portal
