// The monitor's function trace (zelstattrace.h).
#include "zelstattrace.h"

#include <cstring>
#include <unistd.h>

namespace zelstat {

int trace_level = 0;

void trace(const char* name, int level) {
    if (trace_level < level) return;
    // One write per line, so that the trace stays whole beside the screen.
    char line[128];
    std::size_t n = std::strlen(name);
    if (n > sizeof line - 1) n = sizeof line - 1;
    std::memcpy(line, name, n);
    line[n++] = '\n';
    ssize_t w = ::write(STDERR_FILENO, line, n);
    (void)w;
}

}  // namespace zelstat
