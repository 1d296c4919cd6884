#pragma once

#include <string>

#include "core/error.h"
#include "credentials/config.h"

namespace portal {

// config.json's text for `config`, which decodeConfig reads back as exactly
// the same bytes: {"username": "...", "password": "..."} and a line end.
// What JSON requires escaped is escaped ('"', '\' and the control
// characters U+0000 to U+001F, those with a short escape as \b \f \n \r \t,
// the rest as \u00XX); everything else stands as the UTF-8 it is. Fails
// for text that is not valid UTF-8, which could not be read back as it was:
// "the user name is not valid UTF-8 text" / "the password is not valid
// UTF-8 text". Any thread.
Result<std::string> encodeConfig(const Config& config);

}  // namespace portal
