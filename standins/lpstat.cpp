// lpstat (stand-in for the outside queue lister): the requests of one queue
// as text on standard output, for the LPD server's queue-state replies:
//   lpstat -o QUEUE [USER | NUMBER]...
// QUEUE is a printer or class (the requests' destination); the RFC 1179 list
// that may follow keeps the requests any word names (zelqlist). The requests
// come from the scheduler's table while it runs, else from the queue files.
// Nothing is written when no request matches (the LPD server then answers
// "no entries"); 1 is the exit for a wrong command line, 2 when the
// requests cannot be read.
#include "zelcatalogs.h"
#include "zelhome.h"
#include "zellog.h"
#include "zellpdjob.h"
#include "zelnames.h"
#include "zelqlist.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

int main(int argc, char** argv) {
    // The usage is the program's own text: it answers --help and a wrong
    // command line without a home tree to read a catalog from.
    const std::string usage = "usage: lpstat -o QUEUE [USER | REQUEST NUMBER]...\n";
    if (zel::help_asked(argc, argv)) {
        std::fputs(usage.c_str(), stdout);
        return 0;
    }
    if (argc < 2) return zel::usage_error("lpstat", "", usage);
    if (std::strcmp(argv[1], "-o") != 0) return zel::bad_argument("lpstat", argv[1], usage);
    if (argc < 3) return zel::usage_error("lpstat", "option -o needs a queue", usage);
    if (!zel::valid_name(argv[2], zel::lpd::kQueueMax))
        return zel::usage_error("lpstat", "not a queue name: " + std::string(argv[2]), usage);
    const std::string queue = argv[2];
    const std::vector<std::string> words(argv + 3, argv + argc);
    if (!zel::check_home_tree("lpstat")) return 2;
    zel::RequestList list;
    if (zel::read_requests(list) != 0) {
        std::fprintf(stderr, "%s\n", zel::lpd_text(LpdMsg::lpstat_cannot_read, {std::to_string(errno)}).c_str());
        return 2;
    }
    auto size_of = [](const std::string& rid) -> long long {
        struct stat st {};
        return ::stat(zel::home_path("reports/" + rid).c_str(), &st) == 0 ? st.st_size : 0;
    };
    const std::string out = zel::queue_listing(queue, zel::select_requests(queue, words, list.requests, size_of));
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0 ? 0 : 2;
}
