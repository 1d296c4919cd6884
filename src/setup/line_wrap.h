#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace portal {

// The widest line setup writes on a terminal: one column short of the usual
// 80, since a console that moves to the next line after the last column
// would show an empty line after each full one.
inline constexpr std::size_t kTerminalColumns = 79;

// `text` (UTF-8) with each of its lines broken at spaces into lines of at
// most `columns` characters: the space at a break becomes the line end. A
// word longer than a line stays whole, on a line of its own; spaces at the
// end stay where they are (a prompt's last one), and no line is broken
// anywhere but at a space. Any thread.
std::string wrapped(std::string_view text, std::size_t columns);

}  // namespace portal
