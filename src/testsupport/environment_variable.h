#pragma once

#include <optional>
#include <string>

namespace portal {

// Sets the variable `name` of this process's environment to `value`, or
// removes it when there is no value. The environment is not guarded against
// threads, so a test changes it only while no thread of its own reads it;
// children started afterwards inherit the change. Test thread only.
void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);

}  // namespace portal
