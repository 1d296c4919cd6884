#pragma once

#include <cstddef>
#include <string>

#include "platform/console_input.h"

namespace portal {

// What the test programs that the console input tests ask questions of show
// on their terminal or console. Any thread.

// The prompt of question `number`, counted from 1.
std::string questionPrompt(std::size_t number);

// The report of question `number`'s answer: how it ended, and its text in
// hex, so that a hidden answer the report repeats never shows as typed.
std::string answerReport(std::size_t number, const Answer& answer);

}  // namespace portal
