// The interactive mode of zelacctrep (not built yet).
#include "zelacctscr.h"

#include <cstdio>

namespace acctrep {

int run_screens(ParsedArgs, const std::string&, bool) {
    std::fputs("zelacctrep: the interactive mode is not available; give the report's arguments without -c\n", stderr);
    return 1;
}

}  // namespace acctrep
