// zelrange: queues pages a to b of an existing request as a new request for
// a given destination, form and ffe file. The pages are found through the
// request's page index (or counted anew when it has none); the new request
// is submitted by zellp with the pages on its standard input.
//   zelrange RIDnnnn r=<first>-<last> d=<destination> f=<form> F=<ffe>
#include "zelchkpag.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zelnames.h"
#include "zelreqrec.h"
#include "zelshared.h"
#include "zelspawn.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace zel;

namespace {

int fail(const char* why) {
    std::fprintf(stderr, "zelrange: %s\n", why);
    return 1;
}

std::string value(const std::vector<std::string>& lines, std::string_view key) {
    for (const auto& l : lines)
        if (l.size() >= 3 && std::string_view(l).substr(0, 2) == key && l[2] == ' ') return l.substr(3);
    return {};
}

// Start offsets of pages 1, 2, ... of the report.
std::vector<long long> page_starts(const std::string& rid, const std::string& data, const std::string& type,
                                   int lines_per_page) {
    std::vector<PageIndexEntry> entries;
    for (std::uint32_t r = 0; r < 10000000; ++r) {
        PageIndexEntry e{};
        if (read_page_index(rid, r, e) != IndexRead::ok) break;
        entries.push_back(e);
    }
    if (entries.empty()) {
        PageMatcher m;
        m.set_data_type(type);
        m.feed({reinterpret_cast<const unsigned char*>(data.data()), data.size()}, lines_per_page, &entries);
    }
    std::vector<long long> starts{0};
    for (const auto& e : entries) {
        long long off = e.offset;
        if (off <= starts.back() || off >= static_cast<long long>(data.size())) continue;
        starts.push_back(off);
    }
    return starts;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    constexpr const char* kUsage =
        "usage: zelrange RIDnnnn r=first-last d=dest f=form F=ffe\n"
        "Queues pages first to last of request RIDnnnn as a new request for dest.\n";
    if (help_asked(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 6) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    if (!check_home_tree("zelrange")) return 1;
    std::string rid = argv[1];
    std::string_view r = argv[2], d = argv[3], f = argv[4], F = argv[5];
    if (!valid_rid(rid) || !r.starts_with("r=") || !d.starts_with("d=") || !f.starts_with("f=") ||
        !F.starts_with("F="))
        return fail("bad arguments");
    r.remove_prefix(2);
    std::size_t dash = r.find('-');
    if (dash == std::string_view::npos) return fail("bad range");
    long first = std::strtol(std::string(r.substr(0, dash)).c_str(), nullptr, 10);
    long last = std::strtol(std::string(r.substr(dash + 1)).c_str(), nullptr, 10);
    if (first < 1) first = 1;
    if (last < first) return 0;

    std::string queue, data;
    if (read_shared(queue_path(rid), queue, 4096) != 0) return fail("cannot read the queue file");
    if (read_file(home_path("reports/" + rid), data, std::size_t(1) << 31) != 0) return fail("cannot read the report");
    std::vector<std::string> lines = split_lines(queue);
    int lpp = std::atoi(value(lines, "LP").c_str());
    std::vector<long long> starts = page_starts(rid, data, value(lines, "FT"), lpp > 0 ? lpp : 66);
    if (static_cast<std::size_t>(first) > starts.size()) return 0;
    long long from = starts[static_cast<std::size_t>(first - 1)];
    long long to = static_cast<std::size_t>(last) < starts.size() ? starts[static_cast<std::size_t>(last)]
                                                                  : static_cast<long long>(data.size());

    std::vector<std::string> args{home_path("bin/zellp"), "-s", "-d", std::string(d.substr(2)), "-f",
                                  std::string(f.substr(2)), "-F", std::string(F.substr(2))};
    std::string title = value(lines, "TT");
    if (!title.empty()) args.insert(args.end(), {"-t", title});
    std::string prty = value(lines, "PR");
    if (!prty.empty()) args.insert(args.end(), {"-q", prty});
    Env env = current_env();
    // The pages keep the request's owner and data type.
    std::string owner = value(lines, "US");
    if (::getuid() == 0 && !owner.empty()) env_set(env, "TVXRUSER", owner);
    std::string type = value(lines, "FT");
    if (!type.empty()) env_set(env, "DATATYPE", type);
    env_set(env, "DONETHAT", "y");

    int pfd[2];
    if (::pipe2(pfd, O_CLOEXEC) != 0) return fail("no pipe");
    Fd rd(pfd[0]), wr(pfd[1]);
    SpawnOptions opts;
    opts.stdin_fd = rd.get();
    opts.stdout_fd = 1;
    opts.stderr_fd = 2;
    pid_t pid = spawn(args, env, opts);
    rd.reset();
    if (pid <= 0) return fail("cannot start zellp");
    (void)write_all(wr.get(), std::string_view(data).substr(static_cast<std::size_t>(from),
                                                            static_cast<std::size_t>(to - from)));
    wr.reset();
    int status = wait_child(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
