#pragma once

#include <string>
#include <vector>

namespace portal {

// The line that, typed or pasted at a shell's prompt, starts `words[0]`
// with exactly the rest of `words` as its arguments, for each platform's
// shell, kept apart from the platform choice so that both can be checked
// on any machine. `words` holds at least the program. Any thread.

// For sh and the shells that follow it (dash, bash, zsh), interactive or
// not: a word of letters, digits and "-_./:,+@%=" stays as it is, anything
// else goes in single quotes, each "'" in it written '\''. Quoted as well:
// an empty word, a word that starts with "=" (zsh would put a program's
// path in its place), and a program word without a "/" (it could be a
// keyword or an alias), with a "=" (it could be a variable assignment) or
// starting with "%" (a job).
std::string posixShellCommandLine(const std::vector<std::string>& words);

// For cmd, where delayed expansion is off (its default). The program that
// cmd starts splits its line again by the rules of CommandLineToArgvW, so
// the words are first written by those rules: the program in double
// quotes, each argument as quoteWindowsArgument writes it. cmd then reads
// that line before the program does:
//  - Inside the program's quotes cmd takes & | < > ^ ( ) ! , ; = and blanks
//    as plain text.
//  - In the arguments every double quote gets a caret, so that cmd never
//    reads them as quoting, and so does each of & | < > ^ ( ) and !: cmd
//    removes the carets and takes those characters as plain text.
//  - cmd replaces %name% with the variable's value, inside quotes too, and
//    no escape stops it; where no variable has that name it leaves the text
//    as it is. So each "%" in an argument is followed by a double quote:
//    the quotes of the text after it, or an empty pair that the program's
//    split drops ("50% off" is written 50%" off", "%PATH%" as %""PATH%"").
//    Every name that cmd could look up then starts with a double quote,
//    which no variable's name does (cmd could define one: set ^"x=1).
//  - Not so in the program's path, which the program's split reads up to
//    the next double quote, so that nothing can be put in: cmd replaces
//    %name% in it where a variable has that name, and no line prevents
//    that. A double quote in the path cannot be written at all (no Windows
//    file name holds one).
// Where delayed expansion is on (cmd /V:ON, or the registry's
// DelayedExpansion), cmd also replaces !name! and removes a second round of
// carets in a line that holds "!": no one line is right both ways, so a
// word with "!" is right only where it is off.
std::string cmdCommandLine(const std::vector<std::string>& words);

}  // namespace portal
