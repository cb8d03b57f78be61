// The status server's settings, fixed at the daemon's start and inherited by
// every connection process, and its trace (tmp/lpddebug).
#include "zelbkst.h"

#include "zelfiles.h"

namespace zelbkst {

namespace {

Settings& the_settings() {
    static Settings s;
    return s;
}

}  // namespace

Settings& edit_settings() { return the_settings(); }

const Settings& settings() { return the_settings(); }

void trace(const char* routine) {
    if (!the_settings().trace || the_settings().trace_fd < 0) return;
    std::string line = "\n";
    line += routine;
    (void)zel::write_all(the_settings().trace_fd, line);
}

void trace_frame(bool received, std::string_view bytes) {
    if (!the_settings().trace_frames || the_settings().trace_fd < 0) return;
    std::string rec = received ? "\nrecv=\n" : "\nsend=\n";
    if (received) {
        std::string_view shown = bytes.substr(0, 80);
        // A web login's password is not written down: the text after its
        // comma is left out.
        if (shown.starts_with("g")) {
            auto comma = shown.find(',');
            if (comma != std::string_view::npos) shown = shown.substr(0, comma + 1);
        }
        rec += shown;
    } else {
        rec += bytes;
    }
    (void)zel::write_all(the_settings().trace_fd, rec);
}

}  // namespace zelbkst
