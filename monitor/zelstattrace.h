// The monitor's function trace on standard error: -g names every routine
// entered, -h also the routines that run for every row and every key
// (cursor moves, record parsing, option conversion, sorting).
#pragma once

namespace zelstat {

// 0 off, 1 (-g) routines, 2 (-h) also the per-row and per-key routines.
extern int trace_level;

// Writes `name` and a newline on standard error when the trace level is at
// least `level`.
void trace(const char* name, int level = 1);

}  // namespace zelstat
