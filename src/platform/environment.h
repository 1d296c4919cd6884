#pragma once

#include <optional>
#include <string>

namespace portal {

// An environment variable's value in UTF-8, or nothing when it is unset.
std::optional<std::string> environmentVariable(const std::string& name);

}  // namespace portal
