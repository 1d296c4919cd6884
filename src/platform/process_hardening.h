#pragma once

namespace portal {

// Keeps this process's memory, which holds a password for as long as it
// runs (setup, or the run that stays signed in), out of crash dumps. On
// Linux no core file is written for it or for the programs it starts (the
// core size limit, soft and hard, is 0), and it is not dumpable: no core
// even where cores go to a handler, and other processes of the same user
// can neither attach to it nor read its memory. A program it starts is
// dumpable again once it executes, as any program is. On Windows the error
// reports made of it leave its heap out. Best effort: nothing here fails
// on valid arguments. Any thread: it holds for the whole process.
void keepOutOfCrashDumps();

}  // namespace portal
