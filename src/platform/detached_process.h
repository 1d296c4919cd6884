#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/error.h"

namespace portal {

// Starts the program at `path` (a path, not looked up on PATH) with `args`
// (without the program name), in the working directory of this process and
// with this process's environment, `extraEnvironment` laid over it (an
// empty value sets the variable empty). The program is detached: it gets no
// console or terminal and no standard streams at all (standard input,
// output and error closed, so a program that writes its lines where there
// is no standard error writes them to its log), a session (POSIX) or
// process group (Windows) of its own, and it keeps running when this
// program, its console window or its terminal goes. On POSIX it is not our
// child either: a process in between starts it and ends at once, so nothing
// here waits for it, ever. Returns its process id once it runs the program;
// a program that cannot be started is an error here, e.g. "start <path>: No
// such file or directory". Any thread.
Result<long> startDetached(const std::string& path, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& extraEnvironment);

}  // namespace portal
