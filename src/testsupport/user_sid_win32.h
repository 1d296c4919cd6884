#pragma once

#include <string>

namespace portal {

// The SID of the account this process runs as, in its text form
// ("S-1-5-21-..."); a call that fails is a failure of the test. The test's
// thread.
std::wstring userSid();

}  // namespace portal
