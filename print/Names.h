// Names as a terminal is shown them: a file's name may hold any byte but
// '/' and NUL, and control characters among them would move the cursor,
// clear the screen or retitle the window. Shown on a terminal, they are
// escaped; pipes, -0 and JSON keep every byte.
#pragma once

#include <string>
#include <string_view>

namespace vyn::print {

// name with its control characters escaped as C writes them: \e, \n, \t,
// \r, \\ for a backslash, \xHH for any other byte below 0x20, 0x7F and the
// bytes of the C1 controls U+0080 to U+009F as UTF-8 encodes them (C2 80 to
// C2 9F). Every other byte stays as it is.
std::string TerminalName(std::string_view name);
// True when TerminalName would change name.
bool NeedsEscape(std::string_view name);

}  // namespace vyn::print
