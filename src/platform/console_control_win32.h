#pragma once

namespace portal {

// What the console control handler of a waiting question does with
// `event` (a CTRL_*_EVENT): Ctrl-C and Ctrl-Break end the question, and
// are taken; the console closing, a logoff or a shutdown first gets the
// console's input mode back, then goes on to the handlers before this one,
// which end the process. Whether it took the event. The console calls it on
// a thread of its own; tests call it for the events they cannot send.
bool takeQuestionControlEvent(unsigned long event);

}  // namespace portal
