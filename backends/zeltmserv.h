// Pieces of the terminal-server port sender zeltmserv that are kept apart
// from its main source.
#pragma once

namespace zel {

// Loads the terminfo description of `term` and gives its numbers "bufsz"
// and "cps" (negative when the description has none). Returns 1 when the
// description was loaded, else the terminfo error code (0: no such type or
// no type given, -1: no terminfo database).
int printer_rates(const char* term, int& bufsz, int& cps);

}  // namespace zel
