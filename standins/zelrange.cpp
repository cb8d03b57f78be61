// zelrange: queues pages a to b of an existing request as a new request for
// a given destination, form and ffe file. The request is a spooled one
// (RIDnnnn) or an archived one named by the path of its report
// (<date directory>/reports/<name>, its queue file and page index beside it
// in queues/ and indices/, a compressed report unpacked into the archive's
// temporary directory): the date directory must lie inside the archive and
// is opened as a descriptor from "/" (no link, no folder a user can
// change), its files read beneath it. The pages are found through the request's page
// index (or counted anew when it has none); the new request is submitted by
// zellp with the pages on its standard input. Without d= it goes to the
// default destination. zellp's own words are kept back, so that a caller
// with a screen sees nothing when the copy is queued; when zellp refuses
// it, what zellp said (why) goes to zelrange's standard error. It ends 0
// only once zellp has queued the pages: a range that is not two page
// numbers, a reversed one and one whose first page lies beyond the last
// are refused with the reason (a last page beyond the end means up to the
// end, and a first page of 0 page 1).
//   zelrange RIDnnnn|report r=<first>-<last> [d=<destination>] [f=<form>] [F=<ffe>]
#include "zelarchive.h"
#include "zelchkpag.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zelnames.h"
#include "zelreqrec.h"
#include "zelshared.h"
#include "zelspawn.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace zel;

namespace {

int fail(const char* why) {
    std::fprintf(stderr, "zelrange: %s\n", why);
    return 1;
}

// The pages of r=: two page numbers (decimal digits) around a '-'.
struct PageRange {
    long first, last;
};
std::optional<PageRange> page_range(std::string_view r) {
    auto number = [](std::string_view t) -> std::optional<long> {
        if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        return std::strtol(std::string(t).c_str(), nullptr, 10);
    };
    std::size_t dash = r.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto first = number(r.substr(0, dash)), last = number(r.substr(dash + 1));
    if (!first || !last) return std::nullopt;
    return PageRange{*first, *last};
}

std::string value(const std::vector<std::string>& lines, std::string_view key) {
    for (const auto& l : lines)
        if (l.size() >= 3 && std::string_view(l).substr(0, 2) == key && l[2] == ' ') return l.substr(3);
    return {};
}

// The page index of an archived report, open as `fd`: every whole entry of
// the file (none when it could not be opened).
std::vector<PageIndexEntry> archived_index(int fd) {
    std::vector<PageIndexEntry> entries;
    std::string bytes;
    if (fd < 0 || read_fd(fd, bytes, std::size_t(1) << 26) != 0) return entries;
    for (std::size_t at = 0; at + sizeof(PageIndexEntry) <= bytes.size(); at += sizeof(PageIndexEntry)) {
        PageIndexEntry e{};
        std::memcpy(&e, bytes.data() + at, sizeof e);
        entries.push_back(e);
    }
    return entries;
}

std::vector<PageIndexEntry> spooled_index(const std::string& rid) {
    std::vector<PageIndexEntry> entries;
    for (std::uint32_t r = 0; r < 10000000; ++r) {
        PageIndexEntry e{};
        if (read_page_index(rid, r, e) != IndexRead::ok) break;
        entries.push_back(e);
    }
    return entries;
}

// Start offsets of pages 1, 2, ... of the report.
std::vector<long long> page_starts(std::vector<PageIndexEntry> entries, const std::string& data,
                                   const std::string& type, int lines_per_page) {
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
    if (argc > 1 && is_option_word(argv[1])) return unknown_option("zelrange", argv[1], kUsage);
    if (argc < 3 || argc > 6) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    if (!check_home_tree("zelrange")) return 1;
    const std::string what = argv[1];
    // Each keyword at most once; d=, f= and F= given (even empty) are
    // passed on as they came.
    std::optional<std::string_view> r, d, f, F;
    for (int i = 2; i < argc; ++i) {
        std::string_view a = argv[i];
        auto* into = a.starts_with("r=") ? &r : a.starts_with("d=") ? &d : a.starts_with("f=") ? &f
                     : a.starts_with("F=")                          ? &F
                                                                    : nullptr;
        if (into == nullptr || into->has_value()) return fail("bad arguments");
        *into = a.substr(2);
    }
    if (!r) return fail("bad arguments");
    auto range = page_range(*r);
    if (!range) return fail(("the range '" + std::string(*r) + "' is not first-last, two page numbers").c_str());
    // A first page of 0 is page 1 (the fan-out cuts its first range from 0).
    long first = std::max(range->first, 1L);
    long last = range->last;
    if (last < first)
        return fail(("the range " + std::string(*r) + " is reversed: its last page comes before its first").c_str());

    std::string queue, data;
    std::vector<PageIndexEntry> index;
    if (valid_rid(what)) {
        if (read_shared(queue_path(what), queue, 4096) != 0) return fail("cannot read the queue file");
        if (read_file(home_path("reports/" + what), data, std::size_t(1) << 31) != 0)
            return fail("cannot read the report");
        index = spooled_index(what);
    } else {
        // An archived report: <dir>/reports/<name>, a plain name.
        auto slash = what.rfind('/');
        if (slash == std::string::npos || slash < 8 || what.compare(slash - 8, 8, "/reports") != 0)
            return fail("bad arguments");
        const std::string dir = what.substr(0, slash - 8);
        const std::string name = what.substr(slash + 1);
        if (!valid_name(name, 14)) return fail("bad arguments");
        const ArchiveSettings s = archive_settings();
        auto at = open_archive_dir(s, dir);
        if (!at) return fail("not a directory of the archive");
        Fd qfd = open_archived_file(*at, "queues", name);
        if (!qfd || read_fd(qfd.get(), queue, 4096) != 0) return fail("cannot read the queue file");
        auto report = open_archived_report(*at, name, s.tmp);
        if (!report || read_fd(report->fd.get(), data, std::size_t(1) << 31) != 0)
            return fail("cannot read the report");
        index = archived_index(open_archived_file(*at, "indices", name).get());
    }
    std::vector<std::string> lines = split_lines(queue);
    int lpp = std::atoi(value(lines, "LP").c_str());
    std::vector<long long> starts = page_starts(std::move(index), data, value(lines, "FT"), lpp > 0 ? lpp : 66);
    // A last page beyond the end means up to the last page; a first page
    // beyond it has nothing to reprint.
    if (static_cast<std::size_t>(first) > starts.size())
        return fail((what + " has " + std::to_string(starts.size()) + (starts.size() == 1 ? " page" : " pages") +
                     ": there is no page " + std::to_string(first))
                        .c_str());
    long long from = starts[static_cast<std::size_t>(first - 1)];
    long long to = static_cast<std::size_t>(last) < starts.size() ? starts[static_cast<std::size_t>(last)]
                                                                  : static_cast<long long>(data.size());

    std::vector<std::string> args{home_path("bin/zellp")};
    if (d) args.insert(args.end(), {"-d", std::string(*d)});
    if (f) args.insert(args.end(), {"-f", std::string(*f)});
    if (F) args.insert(args.end(), {"-F", std::string(*F)});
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
    // What zellp says is kept in a file of no name (it cannot fill a pipe
    // while the pages are still being written to it).
    Fd said(::memfd_create("zelrange-zellp", MFD_CLOEXEC));
    if (!said) return fail("no file for what zellp says");
    SpawnOptions opts;
    opts.stdin_fd = rd.get();
    opts.stdout_fd = said.get();
    opts.stderr_fd = said.get();
    pid_t pid = spawn(args, env, opts);
    rd.reset();
    if (pid <= 0) return fail("cannot start zellp");
    (void)write_all(wr.get(), std::string_view(data).substr(static_cast<std::size_t>(from),
                                                            static_cast<std::size_t>(to - from)));
    wr.reset();
    int status = wait_child(pid);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (code != 0) {
        std::string words;
        if (::lseek(said.get(), 0, SEEK_SET) == 0) (void)read_fd(said.get(), words, 4000);
        if (words.empty()) words = "zellp ended with exit status " + std::to_string(code) + "\n";
        (void)write_all(2, words);
    }
    return code;
}
