#include "testsupport/leftover_sweep_fixture.h"

#include "platform/temp_dir.h"

namespace portal {

void LeftoverSweepTest::SetUp() { root_ = makeTempDirectory("leftover-test-").value(); }

void LeftoverSweepTest::TearDown() { removeTree(root_); }

}  // namespace portal
