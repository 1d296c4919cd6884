#include "testsupport/user_sid_win32.h"

#include <gtest/gtest.h>

#include "platform/this_user_win32.h"

namespace portal {

std::wstring userSid() {
  const Result<Sid> sid = thisUserSid();
  EXPECT_TRUE(sid.ok()) << sid.error().text();
  return sid.ok() ? sid.value().text : std::wstring();
}

}  // namespace portal
