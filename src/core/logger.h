#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace portal {

// Where whole log lines go. Until the program wires in its console, lines go
// to standard error through the C library, which is what tests capture.
using LogOutput = void (*)(std::string_view line);

// Replaces the output; called once by main before any other thread starts.
void setLogOutput(LogOutput output);

// Writes one whole line to standard error: "YYYY/MM/DD HH:MM:SS " in local
// time, the message, and a line feed unless the message ends with one.
// Lines from different threads never interleave. Any thread.
void logLine(std::string_view message);

// The line logLine writes for `message`, time stamp and line feed included.
std::string timeStampedLine(std::string_view message);

// `when` in local time, formatted by strftime's `format` (short results only).
std::string localTimeText(std::time_t when, const char* format);

// logLine with "ERROR: " in front, for trouble no caller is waiting for.
void logError(std::string_view message);

}  // namespace portal
