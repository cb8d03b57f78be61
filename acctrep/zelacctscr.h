// The interactive mode of zelacctrep: the customize and view screens over
// the report engine, their dialogs and the information pages.
#pragma once

#include "zelacctrpt.h"

#include <string>

namespace acctrep {

// Runs the screens with the parsed settings; returns the exit code.
int run_screens(ParsedArgs parsed, const std::string& home, bool home_set);

}  // namespace acctrep
