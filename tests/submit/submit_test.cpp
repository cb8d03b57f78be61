// The submission command zellp run as a whole program in private home trees:
// the queue files it writes byte for byte, the report files, request
// numbers, refused input and rights, hostile titles and file names, the
// spooler event script, interruption, and the commands the scheduler gets.
#include "secsupport.h"
#include "submit_support.h"
#include "zeltest.h"

#include "zelchkpag.h"
#include "zelconst.h"
#include "zeldaemon.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelreqrec.h"
#include "zellog.h"
#include "zelshared.h"
#include "zeltypes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <pty.h>
#include <set>
#include <regex>
#include <sys/ipc.h>
#include <thread>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using zeltest::HomeTree;
using zeltest::RunResult;

std::string node() { return sectest::node_name(); }

using Lines = std::vector<std::pair<std::string, std::string>>;

// The lines zellp writes for a plain request, in their order.
Lines base_lines() {
    return {{"ST", "0"},       {"EX", "0"},        {"TL", "*"},          {"FL", "RID0001"},
            {"HO", node() + "!root"}, {"FE", "none"}, {"CR", "001"},     {"CP", "000"},
            {"PT", "0000001"}, {"PP", "0000000"},  {"DT", "lp0"},        {"OP", "purge "},
            {"TT", "in.txt"},  {"FM", "stock"},    {"PC", "default"},    {"CS", "default"},
            {"HD", "resume"},  {"FT", "simple"},   {"PR", "20"},         {"TM", "000000000000"},
            {"LP", "66"},      {"US", "root"},     {"TE", "000000000000"}};
}

// Option lines first (in command-line order), then the base lines whose key
// no option gave, with the changed values.
std::string expected_text(const Lines& options, const std::map<std::string, std::string>& changed,
                          const std::string& tl) {
    std::string out;
    for (const auto& [k, v] : options) out += k + " " + v + "\n";
    for (auto [k, v] : base_lines()) {
        bool given = false;
        for (const auto& o : options) given = given || o.first == k;
        if (given) continue;
        if (auto it = changed.find(k); it != changed.end()) v = it->second;
        if (k == "TL") v = tl;
        out += k + " " + v + "\n";
    }
    return out;
}

std::string tl_of(const std::string& queue) {
    std::smatch m;
    static const std::regex re("(^|\n)TL ([0-9]{12})\n");
    return std::regex_search(queue, m, re) ? m[2].str() : "";
}

mode_t mode_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class Submit : public ::testing::Test {
protected:
    void SetUp() override {
        h.write("printers/lp0/configuration", "Status: accept\n");
        h.write("printers/lp1/configuration", "Status: accept\n");
        h.write("constants/destdefault", "lp0\n");  // the site's default destination
        // A stand-in for the site's event script: records its arguments.
        h.write("event/spooler.sh", "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$LPHOME/event.args\"\n", 0755);
        work = h / "work";
        ::mkdir(work.c_str(), 0755);
    }

    zel::Env env(const std::vector<std::pair<std::string, std::string>>& extra = {}) const {
        zel::Env e = submittest::lp_env(h);
        for (const auto& [k, v] : extra) zel::env_set(e, k, v);
        return e;
    }

    RunResult lp(std::vector<std::string> args, std::string_view input = {},
                 const std::vector<std::pair<std::string, std::string>>& extra = {}) const {
        args.insert(args.begin(), h / "bin/zellp");
        // Runs from the work directory, where a canary would appear.
        std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", work};
        argv.insert(argv.end(), args.begin(), args.end());
        return zeltest::run(argv, env(extra), input, std::chrono::seconds(120));
    }

    std::string input(const std::string& name, std::string_view content) const {
        h.write("work/" + name, content);
        return work + "/" + name;
    }

    // The 16 arguments the event script received.
    std::vector<std::string> event_args() const {
        std::vector<std::string> out;
        if (!h.exists("event.args")) return out;
        std::string all = h.read("event.args");
        std::size_t pos = 0;
        while (pos < all.size()) {
            std::size_t z = all.find('\0', pos);
            if (z == std::string::npos) break;
            out.push_back(all.substr(pos, z - pos));
            pos = z + 1;
        }
        return out;
    }

    std::vector<std::string> queue_files() const {
        std::vector<std::string> out;
        for (int n = 0; n <= 9999; ++n) {
            char rid[16];
            std::snprintf(rid, sizeof rid, "RID%04d", n);
            if (h.exists(std::string("queues/") + rid)) out.push_back(rid);
        }
        return out;
    }

    HomeTree h;
    std::string work;
};

// ---------------------------------------------------------------------------
// A table of submissions and the exact queue files they leave.

struct Case {
    const char* name;
    std::vector<std::string> args;  // "{FILE}" stands for the input file
    bool use_file;
    Lines options;
    std::map<std::string, std::string> changed;
};

std::string when_1224_2037() {
    struct tm t {};
    t.tm_year = 2037 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 24;
    t.tm_hour = 9;
    t.tm_min = 30;
    t.tm_isdst = -1;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%012lld", static_cast<long long>(std::mktime(&t)));
    return buf;
}

std::vector<Case> cases() {
    return {
        {"file", {"{FILE}"}, true, {}, {}},
        {"stdin", {}, false, {}, {{"TT", "STDIN"}}},
        {"dash", {"-"}, false, {}, {{"TT", "STDIN"}}},
        {"dest", {"-d", "lp1", "{FILE}"}, true, {{"DT", "lp1"}}, {}},
        {"dest_joined", {"-dlp1", "{FILE}"}, true, {{"DT", "lp1"}}, {}},
        {"dest_twice", {"-d", "lp1", "-d", "lp0", "{FILE}"}, true, {{"DT", "lp1"}}, {}},
        {"raw", {"-o", "raw", "{FILE}"}, true, {{"OP", "raw purge "}}, {{"FT", "graphics"}}},
        // Raw data, whose pages are not counted, stores its printer type's
        // page length too.
        {"raw_terminal", {"-d", "lpvt", "-o", "raw", "{FILE}"}, true, {{"DT", "lpvt"}, {"OP", "raw purge "}},
         {{"FT", "graphics"}, {"LP", "24"}}},
        {"title", {"-t", "My Title with blanks and more", "{FILE}"}, true, {{"TT", "MyTitlewithblanksand"}}, {}},
        {"title_N", {"-N", "t2", "{FILE}"}, true, {{"TT", "t2"}}, {}},
        {"title_blank_first", {"-t", " x", "{FILE}"}, true, {}, {}},
        {"copies", {"-n", "7", "{FILE}"}, true, {{"CR", "007"}}, {}},
        {"hold", {"-h", "{FILE}"}, true, {{"HD", "hold"}}, {}},
        {"hold_release", {"-H", "release", "{FILE}"}, true, {{"HD", "resume"}}, {}},
        {"hold_first_counts", {"-h", "-H", "resume", "{FILE}"}, true, {{"HD", "hold"}}, {}},
        {"priority", {"-q", "7", "{FILE}"}, true, {{"PR", "7"}}, {}},
        {"priority_high", {"-q", "45", "{FILE}"}, true, {{"PR", "20"}}, {}},
        {"form", {"-f", "wide", "{FILE}"}, true, {{"FM", "wide"}}, {{"LP", "20"}}},
        {"ffe", {"-F", "none", "{FILE}"}, true, {{"FE", "none"}}, {}},
        {"pcntl", {"-p", "ctl1", "{FILE}"}, true, {{"PC", "ctl1"}}, {}},
        {"charset", {"-S", "a b", "{FILE}"}, true, {{"CS", "ab"}}, {}},
        {"charset_empty", {"-S", " ", "{FILE}"}, true, {{"CS", "default"}}, {}},
        {"type", {"-T", "graphics", "{FILE}"}, true, {{"FT", "graphics"}}, {}},
        {"type_unknown", {"-T", "pdf", "{FILE}"}, true, {}, {}},
        {"timed_off", {"-W", "off", "{FILE}"}, true, {{"TM", "000000000000"}}, {}},
        {"timed", {"-W", "12/24/37,09:30", "{FILE}"}, true, {{"TM", when_1224_2037()}}, {{"ST", "10"}}},
        {"words", {"-o", "nobanner,restart=5", "{FILE}"}, true, {{"OP", "nob restart=5 purge "}}, {}},
        {"words_family", {"-o", "banner,nobanner", "{FILE}"}, true, {{"OP", "ban purge "}}, {}},
        {"words_keep", {"-o", "keep", "{FILE}"}, true, {{"OP", "nopurge "}}, {}},
        {"words_restart_alone", {"-o", "restart", "{FILE}"}, true, {{"OP", "restart=1 purge "}}, {}},
        {"words_continue", {"-o", "continue,fb", "{FILE}"}, true, {{"OP", "fb purge "}}, {}},
        {"words_two", {"-o", "nob", "-o", "nofb", "{FILE}"}, true, {{"OP", "nob nofb purge "}}, {}},
        {"words_leading_comma", {"-o", ",ban", "{FILE}"}, true, {{"OP", " ban purge "}}, {}},
        {"ignored_letters", {"-c", "-m", "{FILE}"}, true, {}, {}},
        // Other print commands' letters (alone, grouped, with a value) are
        // named and ignored: -P chooses no destination.
        {"other_commands_letters",
         {"-A", "-B", "-C", "-D", "-E", "-G", "-I", "-J", "-K", "-L", "-M", "-O", "-Q", "-R", "-U", "-V", "-X", "-Y",
          "-Z", "-abegj", "-klruvxzw", "-P", "lp1", "-ylp1", "-!", "x", "{FILE}"},
         true, {}, {}},
        // Copy counts out of range are the nearest count, never refused.
        {"copies_zero", {"-n", "0", "{FILE}"}, true, {{"CR", "001"}}, {}},
        {"copies_negative", {"-n", "-3", "{FILE}"}, true, {{"CR", "001"}}, {}},
        {"copies_text", {"-n", "abc", "{FILE}"}, true, {{"CR", "001"}}, {}},
        {"copies_over", {"-n", "1500", "{FILE}"}, true, {{"CR", "999"}}, {}},
        {"silent", {"-s", "{FILE}"}, true, {}, {}},
    };
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SubmitCase : public Submit, public ::testing::WithParamInterface<Case> {};

TEST_P(SubmitCase, WritesTheQueueFileAndReport) {
    const Case& c = GetParam();
    h.write("forms/wide/lines", "20\n");
    h.write("printers/lpvt/configuration", "Mode: serial\nTerminfo: vt100\nBanner: banner\nStatus: accept\n");
    std::string data = "first line\nsecond line\n";
    std::string file = input("in.txt", data);
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(a == "{FILE}" ? file : a);
    RunResult r = lp(args, c.use_file ? "" : data);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    std::string q = h.read("queues/RID0001");
    std::string tl = tl_of(q);
    ASSERT_FALSE(tl.empty()) << q;
    EXPECT_LE(std::labs(std::atol(tl.c_str()) - std::time(nullptr)), 120);
    EXPECT_EQ(q, expected_text(c.options, c.changed, tl));
    EXPECT_EQ(mode_of(h / "queues/RID0001"), 0444u);
    EXPECT_EQ(h.read("reports/RID0001"), data);
    EXPECT_EQ(mode_of(h / "reports/RID0001"), 0400u);
    EXPECT_EQ(h.read("constants/number"), "0002\n");
    // Standard output tells the accepted request and nothing else; a
    // warning goes to standard error alone.
    std::string name = c.name;
    if (name == "silent") {
        EXPECT_EQ(r.out, "");
    } else {
        std::string dest = submittest::value_in(q, "DT");
        EXPECT_EQ(r.out, "Data of request RID0001 spooled\n"
                         "The scheduler is not running: the request waits until it starts\n"
                         "Request id is RID0001 (destination " + dest + ")\n");
    }
    std::string warning = name == "dest_twice"   ? "Destination lp0 ignored: only the first -d counts\n"
                          : name == "type_unknown" ? "Data type pdf is unknown and was ignored\n"
                                                   : "";
    if (name == "other_commands_letters")
        for (char letter : std::string("ABCDEGIJKLMOQRUVXYZabegjklruvxzwPy!"))
            warning += std::string("Option -") + letter + " is not supported\n";
    EXPECT_EQ(r.err, warning);
    // Each warning is in the system log too.
    const std::string log = h.read("messages/messages");
    for (const std::string& line : zel::split_lines(warning)) EXPECT_NE(log.find(line), std::string::npos) << line;
    auto ev = event_args();
    ASSERT_EQ(ev.size(), 16u);
    EXPECT_EQ(ev[0], "0");
    EXPECT_EQ(ev[1], "00");
    EXPECT_EQ(ev[2], "RID0001");
}

INSTANTIATE_TEST_SUITE_P(Table, SubmitCase, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Submit, EnvironmentDefaultsEnterTheRecord) {
    std::string file = input("in.txt", "x\n");
    RunResult r = lp({file}, "",
                     {{"LPDEST", "lp1"}, {"FILEBREAK", "y"}, {"COPYBREAK", "n"}, {"TVXARCHIVE", "yk"},
                      {"PRNTCNTL", "ctl2"}, {"DATATYPE", "igp-vgl"}, {"SILENT", "y"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::string q = h.read("queues/RID0001");
    EXPECT_EQ(q, expected_text({}, {{"DT", "lp1"}, {"OP", "purge archk filebreak nocopybreak "}, {"PC", "ctl2"},
                                    {"FT", "igp-vgl"}, {"PT", "0000000"}},
                               tl_of(q)));
}

TEST_F(Submit, PrinterGivesDefaultFormAndPageLength) {
    h.write("printers/lp2/configuration",
            "Mode: serial\nTerminfo: vt100\nBanner: banner\nStatus: accept\nDef_form: letter\n");
    std::string file = input("in.txt", "x\n");
    RunResult r = lp({"-d", "lp2", file});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::string q = h.read("queues/RID0001");
    EXPECT_NE(q.find("\nFM letter\n"), std::string::npos) << q;
    // No lines file for the form: the terminal type's page length.
    EXPECT_NE(q.find("\nLP 24\n"), std::string::npos) << q;
    // A form with its own lines file wins over the terminal type.
    h.write("forms/letter/lines", "60\n");
    ASSERT_EQ(lp({"-d", "lp2", file}).exit_code, 0);
    EXPECT_NE(h.read("queues/RID0002").find("\nLP 60\n"), std::string::npos);
}

TEST_F(Submit, SeveralFilesGetOneRequestEach) {
    std::string a = input("a.txt", "file a\n");
    std::string b = input("b.txt", "file b\n");
    std::string c = input("c.txt", "file c\n");
    RunResult r = lp({"-t", "many", a, b, c});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // This run takes the first number and spools the last file; the others
    // follow in order.
    EXPECT_EQ(h.read("reports/RID0001"), "file c\n");
    EXPECT_EQ(h.read("reports/RID0002"), "file a\n");
    EXPECT_EQ(h.read("reports/RID0003"), "file b\n");
    for (const char* rid : {"RID0001", "RID0002", "RID0003"})
        EXPECT_NE(h.read(std::string("queues/") + rid).find("TT many\n"), std::string::npos) << rid;
    EXPECT_EQ(h.log_matching("Submitting").size(), 3u);
}

// ---------------------------------------------------------------------------
// Pages and data types.

TEST_F(Submit, TextPagesAndIndexAreStored) {
    std::string data;
    for (int i = 0; i < 70; ++i) data += "line\n";
    RunResult r = lp({}, data, {{"INDEX", "y"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string q = h.read("queues/RID0001");
    EXPECT_NE(q.find("PT 0000002\n"), std::string::npos) << q;
    EXPECT_NE(q.find("FT simple\n"), std::string::npos) << q;
    std::string index = h.read("indices/RID0001");
    ASSERT_EQ(index.size(), 16u);
    zel::PageIndexEntry e[2];
    std::memcpy(e, index.data(), sizeof e);
    EXPECT_EQ(e[0].page, 1);
    EXPECT_EQ(e[0].offset, 0);
    EXPECT_EQ(e[1].page, 2);
    EXPECT_EQ(e[1].offset, 66 * 5);
}

// Data larger than one read of a regular file is copied whole and counted
// page by page alike, whether zellp reads a file it names, a file on its
// standard input, or a pipe it waits on; each request leaves its queue file
// alone in queues/ (no temporary beside it), and its two lines in the log.
TEST_F(Submit, LargeDataIsCopiedAndCountedAlikeFromAFileARedirectAndAPipe) {
    std::string data;
    for (int i = 0; i < 9000; ++i) {
        data += "text line " + std::to_string(i) + "\n";
        if (i % 1000 == 999) data += "\f";
    }
    ASSERT_GT(data.size(), 2u * 65536);
    std::string file = input("big.txt", data);

    ASSERT_EQ(lp({file}, "", {{"INDEX", "y"}}).exit_code, 0);
    {
        zel::Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(in);
        zel::Env e = env({{"INDEX", "y"}});
        zel::SpawnOptions opts;
        opts.stdin_fd = in.get();
        pid_t pid = zel::spawn({h / "bin/zellp"}, e, opts);
        int st = zel::wait_child(pid);
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    ASSERT_EQ(lp({}, data, {{"INDEX", "y"}}).exit_code, 0);

    std::vector<std::string> rids{"RID0001", "RID0002", "RID0003"};
    EXPECT_EQ(queue_files(), rids);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(h / "queues")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, rids);
    std::string pages = submittest::value_in(h.read("queues/RID0001"), "PT");
    EXPECT_GT(std::atol(pages.c_str()), 100);
    std::string index = h.read("indices/RID0001");
    EXPECT_GT(index.size(), 100 * sizeof(zel::PageIndexEntry));
    for (const auto& rid : rids) {
        SCOPED_TRACE(rid);
        EXPECT_EQ(h.read("reports/" + rid), data);
        std::string q = h.read("queues/" + rid);
        EXPECT_EQ(submittest::value_in(q, "PT"), pages) << q;
        EXPECT_EQ(submittest::value_in(q, "ST"), "0") << q;
        EXPECT_EQ(mode_of(h / ("queues/" + rid)), 0444u);
        EXPECT_EQ(h.read("indices/" + rid), index);
        EXPECT_EQ(h.log_matching("Data of request " + rid + " spooled").size(), 1u);
        EXPECT_EQ(h.log_matching("Request id is " + rid + " ").size(), 1u);
    }
}

TEST_F(Submit, PostScriptOnStandardInputIsProbedAndCounted) {
    std::string data = "%!PS-Adobe-3.0\n%%Pages: 2\n";
    std::size_t p1 = data.size();
    data += "%%Page: 1 1\nshowpage\n";
    std::size_t p2 = data.size();
    data += "%%Page: 2 2\nshowpage\n%%EOF\n";
    RunResult r = lp({}, data, {{"INDEX", "y"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string q = h.read("queues/RID0001");
    EXPECT_NE(q.find("FT post-DSC\n"), std::string::npos) << q;
    EXPECT_NE(q.find("PT 0000002\n"), std::string::npos) << q;
    std::string index = h.read("indices/RID0001");
    ASSERT_EQ(index.size(), 24u);
    zel::PageIndexEntry e[3];
    std::memcpy(e, index.data(), sizeof e);
    EXPECT_EQ(e[0].page, 0);
    EXPECT_EQ(e[1].offset, static_cast<int>(p1));
    EXPECT_EQ(e[2].page, 2);
    EXPECT_EQ(e[2].offset, static_cast<int>(p2));
}

TEST_F(Submit, ProbeNamesTheDataType) {
    struct {
        std::string data;
        const char* type;
    } table[] = {
        {"plain words\n", "simple"},
        {"%!PS-Adobe-3.0\nshowpage\n", "post-NR"},
        {"%!PS-Adobe-3.0\n%%Page: 1 1\n", "post-DSC"},
        {"%!\nshowpage\n", "post"},
        {"^PY^-\n", "igp-vgl"},
        {std::string("\x01\x02\x00\x03bin", 7), "graphics"},
    };
    int n = 1;
    for (const auto& row : table) {
        std::string file = input("f" + std::to_string(n), row.data);
        RunResult r = lp({file});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        char rid[16];
        std::snprintf(rid, sizeof rid, "RID%04d", n++);
        std::string q = h.read(std::string("queues/") + rid);
        EXPECT_NE(q.find(std::string("FT ") + row.type + "\n"), std::string::npos) << row.type << "\n" << q;
    }
}

// ---------------------------------------------------------------------------
// Request numbers.

TEST_F(Submit, ParallelSubmissionsGetDistinctNumbers) {
    std::string file = input("in.txt", "data\n");
    std::vector<pid_t> pids;
    zel::Env e = env({{"SILENT", "y"}});
    for (int i = 0; i < 20; ++i) {
        pid_t pid = zel::spawn({h / "bin/zellp", "-t", "p" + std::to_string(i), file}, e);
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int st = zel::wait_child(pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    auto q = queue_files();
    ASSERT_EQ(q.size(), 20u);
    EXPECT_EQ(q.front(), "RID0001");
    EXPECT_EQ(q.back(), "RID0020");
    std::set<std::string> titles;
    for (const auto& rid : q) {
        std::string text = h.read("queues/" + rid);
        auto pos = text.find("TT ");
        titles.insert(text.substr(pos, text.find('\n', pos) - pos));
        EXPECT_EQ(h.read("reports/" + rid), "data\n");
    }
    EXPECT_EQ(titles.size(), 20u);
    EXPECT_EQ(h.read("constants/number"), "0021\n");
}

// A holder of the counter's lock that does not let go (stopped here; a
// caller can freeze its own set-user-id zellp the same way) holds up no
// submission past the lock's bound, and the runs that then read and write
// the counter at once, without the lock, still get a number each: a number
// is made one run's by its claim, not by the lock.
TEST_F(Submit, ACounterLockNobodyLetsGoOfStillGivesEachRunItsOwnNumber) {
    std::string file = input("in.txt", "data\n");
    // Numbers 0001 to 0300 in use: the runs walk over them side by side.
    for (int n = 1; n <= 300; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "indices/P%04d", n);
        h.write(name, "");
    }
    const std::string counter = h / "constants/number";
    zeltest::StoppedChild holder;
    holder.pid = zeltest::fork_run([&] {
        int fd = ::open(counter.c_str(), O_RDWR);
        if (fd < 0 || ::lockf(fd, F_LOCK, 0) != 0) return 1;
        ::raise(SIGSTOP);
        return 0;
    });
    ASSERT_TRUE(holder.stopped());
    std::vector<pid_t> pids;
    zel::Env e = env({{"SILENT", "y"}, {"INDEX", "n"}});
    constexpr int kRuns = 12;
    for (int i = 0; i < kRuns; ++i) {
        pid_t pid = zel::spawn({h / "bin/zellp", "-t", "p" + std::to_string(i), file}, e);
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int st = zel::wait_child(pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    }
    EXPECT_EQ(zeltest::file_lock_holder(counter), holder.pid);
    auto q = queue_files();
    ASSERT_EQ(q.size(), static_cast<std::size_t>(kRuns));
    std::set<std::string> titles;
    for (const auto& rid : q) {
        EXPECT_GT(std::stoi(rid.substr(3)), 300) << rid;
        titles.insert(h.queue_key(rid, "TT"));
        EXPECT_EQ(h.read("reports/" + rid), "data\n");
    }
    EXPECT_EQ(titles.size(), static_cast<std::size_t>(kRuns));
    // The frozen holder is logged by the run that waited the bound out; the
    // runs that saw the counter move after it went on without waiting more.
    const std::size_t logged =
        h.log_matching("constants/number stayed locked for 2 seconds: going on without the lock").size();
    EXPECT_GE(logged, 1u);
    EXPECT_LE(logged, static_cast<std::size_t>(kRuns));
}

// A counter lock that is busy, not stuck (here one process holds it while
// the counter moves on, as a crowd of submissions keeps it), is not waited
// out: the run goes on without it as soon as it sees the counter move, takes
// a number of its own, and logs nothing.
TEST_F(Submit, ABusyCounterLockIsNotWaitedOutNorLogged) {
    std::string file = input("in.txt", "data\n");
    const std::string counter = h / "constants/number";
    struct Busy {
        pid_t pid = -1;
        ~Busy() {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } holder;
    holder.pid = zeltest::fork_run([&] {
        int fd = ::open(counter.c_str(), O_RDWR);
        if (fd < 0 || ::lockf(fd, F_LOCK, 0) != 0) return 1;
        for (int n = 100;; n = n < 9000 ? n + 1 : 100) {
            const std::string text = std::to_string(10000 + n).substr(1) + "\n";
            if (::pwrite(fd, text.data(), 5, 0) != 5) return 1;
            ::usleep(20000);
        }
    });
    ASSERT_TRUE(zeltest::wait_until([&] { return zeltest::file_lock_holder(counter) == holder.pid; }));
    RunResult r = lp({file});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(queue_files().size(), 1u);
    EXPECT_TRUE(h.log_matching("stayed locked").empty()) << h.read("messages/messages");
}

// A submission interrupted before its request was made (here while it waits
// for the request counter, which a stopped process holds) says so plainly:
// nothing was queued. It names no request, keeps no number and leaves no
// file.
TEST_F(Submit, AnInterruptionBeforeTheRequestWasMadeSaysNothingWasQueued) {
    std::string file = input("in.txt", "data\n");
    const std::string counter = h / "constants/number";
    zeltest::StoppedChild holder;
    holder.pid = zeltest::fork_run([&] {
        int fd = ::open(counter.c_str(), O_RDWR);
        if (fd < 0 || ::lockf(fd, F_LOCK, 0) != 0) return 1;
        ::raise(SIGSTOP);
        return 0;
    });
    ASSERT_TRUE(holder.stopped());
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    zel::SpawnOptions opts;
    opts.stderr_fd = err[1];
    pid_t pid = zel::spawn({h / "bin/zellp", file}, env(), opts);
    ::close(err[1]);
    ASSERT_GT(pid, 0);
    // Waiting for the counter's lock: its wait is on the kernel's list.
    const std::string waiter = "-> POSIX  ADVISORY  WRITE " + std::to_string(pid) + " ";
    EXPECT_TRUE(zeltest::wait_until([&] {
        std::string locks;
        return zel::read_file("/proc/locks", locks) == 0 && locks.find(waiter) != std::string::npos;
    }));
    ::kill(pid, SIGTERM);
    int st = zel::wait_child(pid);
    std::string said;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err[0], buf, sizeof buf)) > 0) said.append(buf, static_cast<std::size_t>(n));
    ::close(err[0]);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    const std::string line = "Interrupted by signal 15 before the request was made: nothing was queued";
    EXPECT_NE(said.find(line + "\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("NotFound"), std::string::npos) << said;
    EXPECT_EQ(h.log_matching(line).size(), 1u) << h.read("messages/messages");
    EXPECT_TRUE(queue_files().empty());
    EXPECT_EQ(h.read("constants/number"), "0001\n");
}

// A number claimed by a run that is still making its files (a run its
// caller froze right after it took the number, here a stopped process
// holding the number's claim) is passed by, though none of its files is
// there yet and the counter points at it; once that run is gone, with no
// file made, the number is free again.
TEST_F(Submit, ANumberAnotherRunHoldsIsPassedBy) {
    h.use();
    std::string file = input("in.txt", "data\n");
    const std::string claim = zel::number_claim_path("RID0005");
    zeltest::StoppedChild holder;
    holder.pid = zeltest::fork_run([&] {
        if (zel::try_claim(claim) != 1) return 1;
        ::raise(SIGSTOP);
        return 0;
    });
    ASSERT_TRUE(holder.stopped());
    h.write("constants/number", "0005\n", 0600);
    ASSERT_EQ(lp({file}).exit_code, 0);
    EXPECT_FALSE(h.exists("queues/RID0005"));
    EXPECT_TRUE(h.exists("queues/RID0006"));
    holder.end();
    h.write("constants/number", "0005\n", 0600);
    ASSERT_EQ(lp({file}).exit_code, 0);
    EXPECT_TRUE(h.exists("queues/RID0005"));
    EXPECT_EQ(h.read("constants/number"), "0006\n");
}

TEST_F(Submit, NumbersWrapAndSkipThoseInUse) {
    std::string file = input("in.txt", "data\n");
    h.write("constants/number", "9999\n");
    ASSERT_EQ(lp({file}).exit_code, 0);
    EXPECT_TRUE(h.exists("queues/RID9999"));
    EXPECT_EQ(h.read("constants/number"), "0001\n");
    // 0001 and 0002 are still queued: the next request gets 0003.
    h.write_queue_file("RID0001", {"ST 1"});
    h.write_queue_file("RID0002", {"ST 1"});
    RunResult r = lp({file});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("RID0003"), std::string::npos) << r.out;
    EXPECT_EQ(h.read("reports/RID0003"), "data\n");
    EXPECT_EQ(h.read("constants/number"), "0004\n");
    EXPECT_EQ(h.read("queues/RID0001"), "ST 1\n");
}

// The counter is not synced: after a crash of the machine it can come back
// older than the numbers in use. No number is handed out twice: those with a
// queue file are skipped, and so are those whose report or page files are
// still there without it (a purge a crash cut short), so a new request never
// meets an older request's page index.
TEST_F(Submit, CounterOlderThanTheNumbersInUseHandsNoneOutTwice) {
    h.write("constants/index", "y\n");
    std::map<std::string, std::string> before;  // every file of the requests made
    for (int i = 1; i <= 4; ++i) {
        std::string file = input("in" + std::to_string(i) + ".txt", "page of request " + std::to_string(i) + "\n");
        ASSERT_EQ(lp({file}).exit_code, 0);
    }
    ASSERT_EQ(h.read("constants/number"), "0005\n");
    // RID0003 purged with its queue file gone first, the rest left.
    h.remove("queues/RID0003");
    h.write("indices/P0003", "0000001\n");
    for (const char* dir : {"queues", "reports", "indices"})
        for (const auto& e : std::filesystem::directory_iterator(h / dir))
            before[std::string(dir) + "/" + e.path().filename().string()] = h.read(std::string(dir) + "/" + e.path().filename().string());
    ASSERT_TRUE(before.contains("indices/RID0003"));

    h.write("constants/number", "0001\n");  // what the disk kept of it
    std::set<std::string> given;
    for (int i = 5; i <= 6; ++i) {
        RunResult r = lp({input("new.txt", "new data\n")}, {}, {{"INDEX", "n"}});
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        std::size_t at = r.out.find("RID");
        ASSERT_NE(at, std::string::npos) << r.out;
        given.insert(r.out.substr(at, 7));
    }
    EXPECT_EQ(given, (std::set<std::string>{"RID0005", "RID0006"}));
    for (const auto& [rel, text] : before) EXPECT_EQ(h.read(rel), text) << rel;
    EXPECT_EQ(h.read("reports/RID0005"), "new data\n");
    EXPECT_FALSE(h.exists("indices/RID0005"));
    EXPECT_EQ(h.read("constants/number"), "0007\n");
}

// Numbers run from 0001 to 9999: a counter that holds no such number (what a
// crash of the machine leaves, an empty file, zero, text) gives 0001, or the
// next free number after it, never RID0000 and never a number in use.
TEST_F(Submit, CounterWithoutANumberStartsAtOne) {
    std::string file = input("in.txt", "data\n");
    struct CounterCase {
        const char* what;
        std::string counter;
        std::vector<std::string> in_use;
        const char* rid;
        const char* after;
    };
    const std::vector<CounterCase> cases = {
        {"empty file", "", {}, "RID0001", "0002\n"},
        {"zero bytes of a crash", std::string(5, '\0'), {}, "RID0001", "0002\n"},
        {"zero", "0000\n", {}, "RID0001", "0002\n"},
        {"a line end alone", "\n", {}, "RID0001", "0002\n"},
        {"text", "abcd\n", {}, "RID0001", "0002\n"},
        {"the last number", "9999\n", {}, "RID9999", "0001\n"},
        {"zero bytes, 0001 and 0002 in use", std::string(5, '\0'), {"RID0001", "RID0002"}, "RID0003", "0004\n"},
        {"zero, 0001 in use", "0000\n", {"RID0001"}, "RID0002", "0003\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& rid : queue_files()) {
            h.remove("queues/" + rid);
            if (h.exists("reports/" + rid)) h.remove("reports/" + rid);
            if (h.exists("indices/" + rid)) h.remove("indices/" + rid);
        }
        for (const auto& rid : c.in_use) h.write_queue_file(rid, {"ST 1"});
        h.write("constants/number", c.counter, 0600);
        RunResult r = lp({file}, {}, {{"INDEX", "n"}});
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(c.rid), std::string::npos) << r.out;
        EXPECT_FALSE(h.exists("queues/RID0000"));
        EXPECT_EQ(h.read(std::string("reports/") + c.rid), "data\n");
        for (const auto& rid : c.in_use) EXPECT_EQ(h.queue_key(rid, "ST"), "1") << rid;
        EXPECT_EQ(h.read("constants/number"), c.after);
    }
}

TEST_F(Submit, MissingCounterRefusesTheRequest) {
    std::string file = input("in.txt", "data\n");
    h.remove("constants/number");
    RunResult r = lp({file});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(h.log_matching("Cannot take a request number").size(), 1u);
    EXPECT_NE(r.err.find("The request was not accepted"), std::string::npos);
    EXPECT_TRUE(queue_files().empty());
    auto ev = event_args();
    ASSERT_EQ(ev.size(), 16u);
    EXPECT_EQ(ev[0], "1");
    EXPECT_EQ(ev[1], "09");
}

TEST_F(Submit, AllNumbersInUseEndAfterOneRound) {
    std::string file = input("in.txt", "data\n");
    for (int n = 0; n <= 9999; ++n) {
        char p[32];
        std::snprintf(p, sizeof p, "queues/RID%04d", n);
        h.write(p, "");
    }
    RunResult r = lp({file});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(h.log_matching("Cannot take a request number (9999)").size(), 1u);
}

// ---------------------------------------------------------------------------
// Refused and unusable input: message, status, exit code, nothing half made.

TEST_F(Submit, UnknownDestinationIsRefused) {
    std::string file = input("in.txt", "data\n");
    h.write("printers/shut/configuration", "Mode: x\nStatus: reject\n");
    h.write("classes/cl", ".reject\nlp0\n");
    std::string long_name(300, 'p');
    for (const char* dest : {"nosuch", ".hidden", "../printers/lp0", "shut", "cl", "", "lp0\nTT x", long_name.c_str()}) {
        SCOPED_TRACE(dest);
        std::filesystem::remove(h / "event.args");
        RunResult r = lp({"-d", dest, file});
        EXPECT_EQ(r.exit_code, 1);
        // One reason each: a destination of ours says it refuses, any other
        // name that it is unknown or refuses.
        bool exists = std::string(dest) == "shut" || std::string(dest) == "cl";
        EXPECT_EQ(r.err.find("is unknown or does not accept requests") != std::string::npos, !exists) << r.err;
        EXPECT_EQ(r.err.find("Destination " + std::string(dest) + " does not accept") != std::string::npos, exists);
        auto ev = event_args();
        ASSERT_EQ(ev.size(), 16u);
        EXPECT_EQ(ev[1], "03");
    }
    EXPECT_TRUE(queue_files().empty());
    EXPECT_EQ(h.read("constants/number"), "0001\n");
}

TEST_F(Submit, ClassAndAnyAreDestinations) {
    std::string file = input("in.txt", "data\n");
    h.write("classes/cl", ".accept\nlp0\n");
    EXPECT_EQ(lp({"-d", "cl", file}).exit_code, 0);
    EXPECT_EQ(lp({"-d", "any", file}).exit_code, 0);
    EXPECT_NE(h.read("queues/RID0001").find("DT cl\n"), std::string::npos);
    EXPECT_NE(h.read("queues/RID0002").find("DT any\n"), std::string::npos);
}

TEST_F(Submit, SwitchFileRedirectsNewRequests) {
    std::string file = input("in.txt", "data\n");
    h.write("printers/lp0/switch", "lp1\n");
    ASSERT_EQ(lp({file}).exit_code, 0);
    EXPECT_NE(h.read("queues/RID0001").find("DT lp1\n"), std::string::npos);
    h.write("printers/lp0/switch", "gone\n");
    RunResult r = lp({file});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(event_args().at(1), "11");
    EXPECT_FALSE(h.exists("queues/RID0002"));
}

// Data that is missing, empty (or only a form feed or carriage return) or
// a directory is refused whole: the reason on standard error, nothing on
// standard output, exit 1, no file left behind and no request number used,
// so the next request takes the first number.
TEST_F(Submit, BadInputIsRefusedWholeAndKeepsNoNumber) {
    struct Row {
        const char* name;
        const char* content;  // nullptr: the file does not exist
        const char* message;
    };
    const Row table[] = {
        {"missing", nullptr, "Cannot open {PATH}, error 2 (No such file or directory)"},
        {"empty", "", "{PATH} is empty: nothing to print"},
        {"formfeed", "\f", "{PATH} is empty: nothing to print"},
        {"return", "\r", "{PATH} is empty: nothing to print"},
        {"directory", nullptr, "Cannot copy the data of {PATH}, error 21 (Is a directory)"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        std::string path = work + "/" + row.name;
        if (row.content != nullptr) input(row.name, row.content);
        if (std::string(row.name) == "directory") ::mkdir(path.c_str(), 0755);
        std::string message = std::regex_replace(row.message, std::regex("\\{PATH\\}"), path);
        RunResult r = lp({path});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, message + "\nThe request was not accepted\n");
        EXPECT_TRUE(queue_files().empty());
        EXPECT_FALSE(h.exists("reports/RID0001"));
        EXPECT_FALSE(h.exists("indices/RID0001"));
        EXPECT_EQ(h.read("constants/number"), "0001\n");
        auto ev = event_args();
        ASSERT_EQ(ev.size(), 16u);
        EXPECT_EQ(ev[0], "1");
        EXPECT_EQ(ev[1], "08");
    }
    // Standard input: empty, or a directory.
    RunResult r = lp({});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "STDIN is empty: nothing to print\nThe request was not accepted\n");
    r = lp({"-"});
    EXPECT_EQ(r.exit_code, 1);
    std::vector<std::string> sh{"/bin/sh", "-c", "exec \"$0\" < \"$1\"", h / "bin/zellp", work};
    r = zeltest::run(sh, env());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Cannot copy the data of STDIN, error 21 (Is a directory)\nThe request was not accepted\n");
    EXPECT_TRUE(queue_files().empty());
    EXPECT_EQ(h.read("constants/number"), "0001\n");
    // The next accepted request has the first number.
    std::string good = input("good.txt", "data\n");
    r = lp({good});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Request id is RID0001 "), std::string::npos) << r.out;
    EXPECT_EQ(h.read("constants/number"), "0002\n");
}

// Refusals after the number was taken (a destination the switch file sends
// nowhere, a fan-out list's extra numbers) give back what they took; a
// number another run took meanwhile is never given back twice.
TEST_F(Submit, RefusedRequestsGiveTheirNumbersBack) {
    std::string file = input("in.txt", "data\n");
    std::string empty = input("empty.txt", "");
    h.write("printers/lp0/switch", "gone\n");
    for (int i = 0; i < 2; ++i) EXPECT_EQ(lp({file}).exit_code, 1);
    EXPECT_EQ(h.read("constants/number"), "0001\n");
    h.remove("printers/lp0/switch");
    h.write("ffeconfig/both", "066 N\nlp0 none stock all none\nlp1 none stock all none\n");
    for (int i = 0; i < 2; ++i) {
        RunResult r = lp({"-f", "both", empty});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(queue_files().empty());
    EXPECT_EQ(h.read("constants/number"), "0001\n");
    RunResult r = lp({"-f", "both", file});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(queue_files(), (std::vector<std::string>{"RID0001", "RID0002"}));
    EXPECT_EQ(h.read("constants/number"), "0003\n");
    // A counter moved on by another run stays where that run left it.
    h.write("constants/number", "0007\n");
    r = lp({"-d", "lp0", "-n", "2", empty});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(h.read("constants/number"), "0007\n");
}

// Several files: each is a request of its own that tells its own id or
// refusal; a refused one leaves nothing and makes the exit a failure, while
// the others are queued.
TEST_F(Submit, SeveralFilesWithARefusedOne) {
    std::string good = input("good.txt", "good\n");
    std::string dir = work + "/dir";
    ::mkdir(dir.c_str(), 0755);
    RunResult r = lp({dir, good});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Cannot copy the data of " + dir + ", error 21 (Is a directory)\nThe request was not accepted\n");
    EXPECT_NE(r.out.find("Request id is RID0001 "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not accepted"), std::string::npos) << r.out;
    EXPECT_EQ(queue_files(), std::vector<std::string>{"RID0001"});
    EXPECT_EQ(h.read("reports/RID0001"), "good\n");
    EXPECT_EQ(submittest::value_in(h.read("queues/RID0001"), "ST"), "0");
    // The refused run gave its number back: the next request has 0002.
    EXPECT_EQ(h.read("constants/number"), "0002\n");
    r = lp({good, dir});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("Request id is RID0003 "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("error 21 (Is a directory)"), std::string::npos) << r.err;
    EXPECT_EQ(queue_files(), (std::vector<std::string>{"RID0001", "RID0003"}));
    // Both accepted: exit 0, each id told.
    r = lp({good, good});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(zeltest::occurrences(r.out, "Request id is"), 2u) << r.out;
}

TEST_F(Submit, UnreadableInputIsJudgedWithTheUsersRights) {
    // Root reads every file, so the user's rights are those of an ordinary
    // user only in a set-user-id run; here the file is a directory, which
    // cannot be copied: refused with the reason, nothing left, exit 1.
    RunResult r = lp({work});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Cannot copy the data of " + work + ", error 21 (Is a directory)"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Request id is"), std::string::npos) << r.out;
    EXPECT_FALSE(h.exists("queues/RID0001"));
    EXPECT_EQ(event_args().at(1), "08");
}

TEST_F(Submit, UnusableOptionValuesAreRefused) {
    std::string file = input("in.txt", "data\n");
    struct {
        std::vector<std::string> args;
        const char* message;
        const char* code;
    } table[] = {
        {{"-q", "abc"}, "Option -q: the value abc is not valid", "07"},
        {{"-q", "-3"}, "Option -q: the value -3 is not valid", "07"},
        {{"-f", "../etc"}, "Option -f is not supported", "07"},
        {{"-p", ".x"}, "Option -p is not supported", "07"},
        {{"-p", "a/b"}, "Option -p is not supported", "07"},
        {{"-F", "missing"}, "Form fan-out entry missing does not exist", "00"},
        {{"-W", "12/24/98"}, "Start time 12/24/98 is not valid", "05"},
        {{"-W", "1/1/5,10:00"}, "is not valid", "05"},
        {{"-o", "ban\nTT forged"}, "Option -o is not supported", "07"},
        // A sign outside the command's letters, or a letter without its
        // value, is refused with the usage, named by the program.
        {{"-0"}, "zellp: Option -0 is not one of this command's", "07"},
        {{"-@"}, "zellp: Option -@ is not one of this command's", "07"},
        {{"-d"}, "zellp: Option -d needs a value", "07"},
        {{"-P"}, "zellp: Option -P needs a value", "07"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.args[0] + " " + (row.args.size() > 1 ? row.args[1] : ""));
        std::filesystem::remove(h / "event.args");
        auto args = row.args;
        // A letter without its value ends the command line.
        if (std::string_view(row.message).find("needs a value") == std::string_view::npos) args.push_back(file);
        RunResult r = lp(args);
        EXPECT_EQ(r.exit_code, 1);
        // A refusal writes nothing on standard output: its reason (or the
        // usage) goes to standard error.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
        // An option that was not taken is named, then the usage follows.
        if (std::string_view(row.message).find("this command's") != std::string_view::npos ||
            std::string_view(row.message).find("needs a value") != std::string_view::npos) {
            EXPECT_NE(r.err.find("\nusage: zellp"), std::string::npos) << r.err;
        }
        auto ev = event_args();
        ASSERT_EQ(ev.size(), 16u);
        EXPECT_EQ(ev[1], row.code);
    }
    EXPECT_TRUE(queue_files().empty());
    // No refusal kept a request number: the next request has the first.
    EXPECT_EQ(h.read("constants/number"), "0001\n");
    // The usage asked for is the answer, on standard output.
    RunResult help = lp({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.starts_with("usage: zellp")) << help.out;
    EXPECT_EQ(help.err, "");
}

TEST_F(Submit, MalformedRequestIdIsNeverOpened) {
    std::string file = input("in.txt", "data\n");
    h.write("secret", "ST 0\n");
    for (const char* id : {"RID/../../secret", "RID12345", "RID12", "../queues/RID0001", "RIDabcd", "FOO"}) {
        SCOPED_TRACE(id);
        RunResult r = lp({"-i", id, "-t", "x"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(std::string("Option -i: the value ") + id + " is not valid"), std::string::npos) << r.err;
        EXPECT_FALSE(h.exists("event.args"));  // this exit runs no event script
    }
    EXPECT_EQ(h.read("secret"), "ST 0\n");
}

TEST_F(Submit, PageLimitKeepsTheBlocksBeforeIt) {
    h.write("constants/pagemax", "2\n");
    std::string data;
    for (int i = 0; i < 2000; ++i) data += "a line of text number " + std::to_string(i) + "\n";
    std::string file = input("big.txt", data);
    RunResult r = lp({file});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The request is accepted (standard output); the cut is a warning.
    EXPECT_NE(r.out.find("Data of request RID0001 spooled"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Request id is RID0001"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Page limit reached: request RID0001"), std::string::npos) << r.err;
    std::string report = h.read("reports/RID0001");
    EXPECT_LT(report.size(), data.size());
    EXPECT_EQ(report.size() % 4096, 0u);
    EXPECT_EQ(data.substr(0, report.size()), report);
    std::string q = h.read("queues/RID0001");
    EXPECT_NE(q.find("ST 0\n"), std::string::npos) << q;
}

using submittest::option_arg;
using submittest::option_list;
using submittest::stated_room;

// One limit for an option list: the room the rest of the record leaves it in
// a request table entry. A list of that room is queued whole, one character
// more is refused with that room before any file is written, and a change
// that would pass it is refused with the request left as it was. The input
// path, long as it may be, only takes the room while the data is spooled.
TEST_F(Submit, OptionListsUpToTheRequestsRoomAreTakenWholeAndLongerOnesRefused) {
    std::string file = input(std::string(80, 'n'), "data\n");
    RunResult r = lp({"-o", option_arg(300), file});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    std::size_t room = stated_room(r.out + r.err);
    ASSERT_GT(room, 100u) << r.out << r.err;
    ASSERT_LE(room, 251u);
    EXPECT_NE((r.out + r.err).find("Option list of 300 characters"), std::string::npos) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("The request was not accepted"), std::string::npos);
    EXPECT_TRUE(queue_files().empty());
    EXPECT_FALSE(h.exists("reports/RID0001"));

    struct Case {
        const char* name;
        std::size_t length;
        std::vector<std::string> more;  // options beside -o
        bool queued;
    };
    const Case cases[] = {
        {"one past the room", room + 1, {}, false},
        {"the room", room, {}, true},
        {"the room, timed", room, {"-W", "12/24/37,09:30"}, true},
    };
    std::vector<std::string> queued;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.more;
        args.insert(args.end(), {"-o", option_arg(c.length), file});
        r = lp(args);
        std::vector<std::string> now = queue_files();
        if (!c.queued) {
            EXPECT_EQ(r.exit_code, 1) << r.out;
            EXPECT_EQ(stated_room(r.out + r.err), room) << r.out << r.err;
            EXPECT_EQ(now, queued);
            continue;
        }
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        ASSERT_EQ(now.size(), queued.size() + 1);
        std::string rid = now.back();
        queued = now;
        std::string q = h.read("queues/" + rid);
        EXPECT_NE(("\n" + q).find("\nOP " + option_list(c.length) + "\n"), std::string::npos) << q;
        zel::RequestRecord rec = zel::new_record(rid);
        ASSERT_GT(zel::parse_queue_text(q, rec, 28), 0);
        EXPECT_TRUE(zel::record_fits(rec)) << q;
        EXPECT_GE(zel::option_room(rec), room) << q;  // the lines per page may still grow
    }

    // A change that passes the room is refused, the file unchanged.
    ASSERT_FALSE(queued.empty());
    std::string before = h.read("queues/" + queued[0]);
    r = lp({"-i", queued[0], "-o", "z"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(stated_room(r.out + r.err), room) << r.out << r.err;
    EXPECT_EQ(h.read("queues/" + queued[0]), before);

    // A long input path is no reason to refuse: the record keeps its end
    // while spooling, and the report's name after.
    std::string deep = input(std::string(200, 'm'), "data\n");
    r = lp({"-o", option_arg(room), deep});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string rid = queue_files().back();
    EXPECT_NE(h.read("queues/" + rid).find("FL " + rid + "\n"), std::string::npos) << h.read("queues/" + rid);
}

// One -o word at the lengths that matter: the room the request has for its
// list (stated by the refusal of a word far too long), one past it, 130 and
// 200 characters. A new request from a file or from standard input, and a
// change of a queued request, store the word whole or refuse it with the
// room, exit 1 and every file as it was; a change takes no more than a new
// request of the same shape. The list stored is the word and "purge".
TEST_F(Submit, OneLongOptionWordIsStoredWholeOrRefusedWithTheRoom) {
    std::string file = input("in.txt", "data\n");
    enum class Way { File, Stdin, Change };
    struct Source {
        const char* name;
        Way way;
    };
    std::map<std::string, std::string> before;  // every queue and report file
    auto snapshot = [&] {
        std::map<std::string, std::string> out;
        for (const std::string& rid : queue_files()) {
            out["queues/" + rid] = h.read("queues/" + rid);
            if (h.exists("reports/" + rid)) out["reports/" + rid] = h.read("reports/" + rid);
        }
        return out;
    };
    std::string target;  // the request a change is made to
    auto run = [&](Way way, std::size_t n) {
        std::vector<std::string> args{"-o", std::string(n, 'w')};
        if (way == Way::Change) {
            // A fresh request each time: a kept word would stay in the list.
            RunResult made = lp({file});
            EXPECT_EQ(made.exit_code, 0) << made.out << made.err;
            target = queue_files().back();
            args.insert(args.begin(), {"-i", target});
        } else if (way == Way::File) {
            args.push_back(file);
        }
        before = snapshot();
        return lp(args, way == Way::Stdin ? "data\n" : "");
    };
    std::map<Way, std::size_t> rooms;
    for (const Source& src : {Source{"file", Way::File}, Source{"stdin", Way::Stdin}, Source{"change", Way::Change}}) {
        SCOPED_TRACE(src.name);
        RunResult r = run(src.way, 300);
        ASSERT_EQ(r.exit_code, 1) << r.out << r.err;
        std::size_t room = stated_room(r.out + r.err);
        ASSERT_GT(room, 100u) << r.out << r.err;
        rooms[src.way] = room;
        const std::size_t lengths[] = {room - 7, room - 6, 130, 200};
        for (std::size_t n : lengths) {
            SCOPED_TRACE(n);
            r = run(src.way, n);
            std::string said = r.out + r.err;
            EXPECT_EQ(said.find("Cannot open"), std::string::npos) << said;
            if (n + 7 <= room) {
                ASSERT_EQ(r.exit_code, 0) << said;
                std::string rid = src.way == Way::Change ? target : queue_files().back();
                std::string op = src.way == Way::Change ? "purge " + std::string(n, 'w') + " "
                                                        : std::string(n, 'w') + " purge ";
                EXPECT_EQ(submittest::value_in(h.read("queues/" + rid), "OP"), op);
                if (src.way == Way::Change) EXPECT_NE(said.find(rid + " for lp0 changed"), std::string::npos) << said;
                else EXPECT_NE(said.find("Request id is " + rid), std::string::npos) << said;
                continue;
            }
            EXPECT_EQ(r.exit_code, 1) << said;
            EXPECT_NE(said.find("Option list of " + std::to_string(n + 7) + " characters: this request holds at most " +
                                std::to_string(room)),
                      std::string::npos)
                << said;
            EXPECT_NE(said.find("The request was not accepted"), std::string::npos) << said;
            EXPECT_EQ(said.find("changed"), std::string::npos) << said;
            EXPECT_EQ(snapshot(), before);
        }
    }
    EXPECT_EQ(rooms[Way::Change], rooms[Way::File]);
}

// ---------------------------------------------------------------------------
// Rights.

TEST_F(Submit, RefusedRightWritesNothing) {
    // The guest group's model refuses submitting (slot 10) everywhere.
    std::string model(50, '3');
    model[10] = '0';
    h.write("security/nodest.M", model);
    std::string group = "n";
    std::string row(30, '\0');
    std::memcpy(row.data(), "default", 7);
    std::memcpy(row.data() + 15, "nodest", 6);
    h.write("security/guest.G", group + row);
    std::string file = input("in.txt", "data\n");
    RunResult r = lp({"-d", "lp0", file}, "", {{"TVXRUSER", "alice"}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("The request was not accepted"), std::string::npos) << r.err;
    EXPECT_EQ(h.log_matching("Permission denied").size(), 1u);
    EXPECT_TRUE(queue_files().empty());
    EXPECT_EQ(h.read("constants/number"), "0001\n");
    auto ev = event_args();
    ASSERT_EQ(ev.size(), 16u);
    EXPECT_EQ(ev[0], "1");
    EXPECT_EQ(ev[1], "04");
    EXPECT_EQ(ev[3], "unknown");

    // The same user may submit where the model allows it.
    model[10] = '3';
    h.write("security/nodest.M", model);
    r = lp({"-d", "lp0", file}, "", {{"TVXRUSER", "alice"}});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(h.read("queues/RID0001").find("US alice\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Hostile text: titles and file names arrive intact, nothing runs.

const char* const kHostile[] = {"$(touch CANARY)", "`touch CANARY`", "a;touch CANARY", "a|touch CANARY",
                                "a&touch CANARY", "it's \"quoted\"", "two\nlines", "../up", "$HOME"};

TEST_F(Submit, HostileTitlesArriveIntact) {
    std::string file = input("in.txt", "data\n");
    int n = 1;
    std::vector<std::string> titles(std::begin(kHostile), std::end(kHostile));
    titles.push_back(std::string(300, 't'));
    for (const auto& t : titles) {
        SCOPED_TRACE(t);
        RunResult r = lp({"-t", t, file});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        std::string kept;
        for (char c : t)
            if (c >= 0x21 && c <= 0x7e) kept += c;
        kept = kept.substr(0, 20);
        char rid[16];
        std::snprintf(rid, sizeof rid, "RID%04d", n++);
        std::string q = h.read(std::string("queues/") + rid);
        EXPECT_TRUE(q.starts_with("TT " + kept + "\n")) << q;
        EXPECT_EQ(std::count(q.begin(), q.end(), '\n'), 23);
        auto ev = event_args();
        ASSERT_EQ(ev.size(), 16u);
        EXPECT_EQ(ev[14], kept);
    }
    EXPECT_FALSE(std::filesystem::exists(work + "/CANARY"));
    EXPECT_FALSE(std::filesystem::exists(h / "CANARY"));
}

TEST_F(Submit, HostileFileNamesArriveIntact) {
    int n = 1;
    for (const char* name : kHostile) {
        std::string base = name;
        if (base.find('/') != std::string::npos) continue;
        SCOPED_TRACE(base);
        std::string file = input(base, "data of " + base + "\n");
        RunResult r = lp({file});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        char rid[16];
        std::snprintf(rid, sizeof rid, "RID%04d", n++);
        EXPECT_EQ(h.read(std::string("reports/") + rid), "data of " + base + "\n");
        std::string title = base.substr(0, 20);
        for (char& c : title)
            if (c == '\n') c = '?';
        std::string q = h.read(std::string("queues/") + rid);
        EXPECT_NE(q.find("\nTT " + title + "\n"), std::string::npos) << q;
        EXPECT_EQ(std::count(q.begin(), q.end(), '\n'), 23);
        auto ev = event_args();
        ASSERT_EQ(ev.size(), 16u);
        EXPECT_EQ(ev[14], title);
    }
    EXPECT_FALSE(std::filesystem::exists(work + "/CANARY"));
}

// ---------------------------------------------------------------------------
// The event script gets the run's summary.

TEST_F(Submit, EventScriptGetsTheSummary) {
    std::string file = input("in.txt", "one\ntwo\n");
    RunResult r = lp({"-d", "lp1", "-n", "3", "-q", "5", "-p", "pc1", "-t", "Report", "-T", "simple", file});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> want{"0",     "00",     "RID0001", "lp1", "0000001", "003",        "stock", "root",
                                  "5",     "simple", "pc1",     "66",  "0000000008", "n",        "Report", "none"};
    EXPECT_EQ(event_args(), want);
}

// ---------------------------------------------------------------------------
// Interruption.

TEST_F(Submit, InterruptWhileReadingStandardInput) {
    // zellp keeps SIGINT ignored when it was ignored at its start: the test
    // starts it with the default.
    ::signal(SIGINT, SIG_DFL);
    for (const char* intnotify : {"y\n", "n\n"}) {
        SCOPED_TRACE(intnotify);
        h.write("constants/intnotify", intnotify);
        std::filesystem::remove(h / "event.args");
        int in[2];
        ASSERT_EQ(::pipe(in), 0);
        zel::SpawnOptions opts;
        opts.stdin_fd = in[0];
        pid_t pid = zel::spawn({h / "bin/zellp", "-t", "typed"}, env(), opts);
        ::close(in[0]);
        ASSERT_GT(pid, 0);
        std::string rid = std::string(intnotify) == "y\n" ? "RID0001" : "RID0002";
        ASSERT_EQ(::write(in[1], "part one\n", 9), 9);
        ASSERT_TRUE(zeltest::wait_until([&] {
            return h.exists("reports/" + rid) && h.read("reports/" + rid) == "part one\n";
        }));
        ::kill(pid, SIGINT);
        int st = zel::wait_child(pid);
        ::close(in[1]);
        ASSERT_TRUE(WIFEXITED(st));
        std::string q = h.read("queues/" + rid);
        EXPECT_NE(q.find("EX 2\n"), std::string::npos) << q;
        EXPECT_NE(q.find("FL " + rid + "\n"), std::string::npos) << q;
        if (std::string(intnotify) == "y\n") {
            EXPECT_EQ(WEXITSTATUS(st), 1);
            EXPECT_NE(q.find("ST 2\n"), std::string::npos) << q;
            EXPECT_EQ(event_args().at(1), "08");
        } else {
            EXPECT_EQ(WEXITSTATUS(st), 0);
            EXPECT_NE(q.find("ST 0\n"), std::string::npos) << q;
            EXPECT_EQ(event_args().at(1), "00");
        }
        EXPECT_EQ(h.log_matching("interrupted by signal 2").size(), std::string(intnotify) == "y\n" ? 1u : 2u);
    }
}

TEST_F(Submit, InterruptBeforeAnyByteCancelsTheRequest) {
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    zel::SpawnOptions opts;
    opts.stdin_fd = in[0];
    pid_t pid = zel::spawn({h / "bin/zellp"}, env(), opts);
    ::close(in[0]);
    ASSERT_TRUE(zeltest::wait_until([&] { return h.exists("reports/RID0001"); }));
    ::kill(pid, SIGTSTP);  // handled like an interruption, not a stop
    int st = zel::wait_child(pid);
    ::close(in[1]);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    std::string q = h.read("queues/RID0001");
    EXPECT_NE(q.find("ST 5\n"), std::string::npos) << q;
    EXPECT_NE(q.find("OP purge\n"), std::string::npos) << q;
    EXPECT_NE(q.find("EX 20\n"), std::string::npos) << q;
    EXPECT_EQ(event_args().at(1), "08");
}

TEST_F(Submit, ChangesMadeWhileSpoolingSurviveTheFinalRewrite) {
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    zel::SpawnOptions opts;
    opts.stdin_fd = in[0];
    pid_t pid = zel::spawn({h / "bin/zellp", "-t", "merge"}, env(), opts);
    ::close(in[0]);
    ASSERT_EQ(::write(in[1], "part\n", 5), 5);
    ASSERT_TRUE(zeltest::wait_until([&] { return h.exists("reports/RID0001") && h.read("reports/RID0001") == "part\n"; }));
    // Another writer changes the queue file meanwhile, under its lock.
    std::string q = h.read("queues/RID0001");
    ASSERT_NE(q.find("ST 9\n"), std::string::npos) << q;
    auto replace = [&](const std::string& from, const std::string& to) {
        auto pos = q.find(from);
        ASSERT_NE(pos, std::string::npos) << from;
        q.replace(pos, from.size(), to);
    };
    replace("DT lp0\n", "DT lp1\n");
    replace("HD resume\n", "HD hold\n");
    replace("PT 0000000\n", "PT 0000099\n");
    replace("OP purge \n", "OP nopurge \n");
    ASSERT_EQ(zel::rewrite_shared(h / "queues/RID0001", q, false, 0444), 0);
    ::close(in[1]);
    int st = zel::wait_child(pid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    std::string final = h.read("queues/RID0001");
    EXPECT_NE(final.find("\nDT lp1\n"), std::string::npos) << final;
    EXPECT_NE(final.find("\nHD hold\n"), std::string::npos) << final;
    EXPECT_NE(final.find("\nOP nopurge \n"), std::string::npos) << final;
    // The spooler's own results win.
    EXPECT_NE(final.find("\nPT 0000001\n"), std::string::npos) << final;
    EXPECT_NE(final.find("\nST 0\n"), std::string::npos) << final;
    EXPECT_NE(final.find("\nFL RID0001\n"), std::string::npos) << final;
}

TEST_F(Submit, FaultLogsAndEndsAtOnce) {
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    zel::SpawnOptions opts;
    opts.stdin_fd = in[0];
    pid_t pid = zel::spawn({h / "bin/zellp"}, env(), opts);
    ::close(in[0]);
    ASSERT_EQ(::write(in[1], "some\n", 5), 5);
    ASSERT_TRUE(zeltest::wait_until([&] { return h.exists("reports/RID0001") && h.read("reports/RID0001") == "some\n"; }));
    std::time_t before = std::time(nullptr);
    ::kill(pid, SIGSEGV);
    int st = zel::wait_child(pid);
    ::close(in[1]);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    auto lines = h.log_matching("Request RID0001 interrupted by signal 11");
    ASSERT_EQ(lines.size(), 1u);
    // The date is the log's usual one.
    std::string date = lines[0].substr(0, 24);
    EXPECT_TRUE(date == zel::ctime24(before) || date == zel::ctime24(before + 1)) << lines[0];
    // No status is recorded and no event script runs.
    EXPECT_NE(h.read("queues/RID0001").find("ST 9\n"), std::string::npos);
    EXPECT_FALSE(h.exists("event.args"));
}

TEST_F(Submit, IgnoredInterruptStaysIgnored) {
    // Started in the background with SIGINT ignored, zellp cannot be
    // interrupted by it and spools the whole input.
    struct sigaction old {};
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ign, &old);
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    zel::SpawnOptions opts;
    opts.stdin_fd = in[0];
    pid_t pid = zel::spawn({h / "bin/zellp"}, env(), opts);
    ::sigaction(SIGINT, &old, nullptr);
    ::close(in[0]);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::write(in[1], "first\n", 6), 6);
    ASSERT_TRUE(zeltest::wait_until([&] { return h.exists("reports/RID0001") && h.read("reports/RID0001") == "first\n"; }));
    ::kill(pid, SIGINT);
    ASSERT_EQ(::write(in[1], "second\n", 7), 7);
    ::close(in[1]);
    int st = zel::wait_child(pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(h.read("reports/RID0001"), "first\nsecond\n");
    EXPECT_NE(h.read("queues/RID0001").find("ST 0\n"), std::string::npos);
    EXPECT_TRUE(h.log_matching("interrupted").empty());
}

TEST_F(Submit, DataTypedAtATerminalIsAnnounced) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    zel::SpawnOptions opts;
    opts.stdin_fd = in[0];
    opts.stdout_fd = slave;
    pid_t pid = zel::spawn({h / "bin/zellp"}, env(), opts);
    ::close(in[0]);
    ::close(slave);
    ASSERT_EQ(::write(in[1], "typed\n", 6), 6);
    ::close(in[1]);
    // Keep the terminal drained while the program writes to it.
    int flags = ::fcntl(master, F_GETFL);
    ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    int st = 0;
    char buf[512];
    while (::waitpid(pid, &st, WNOHANG) == 0) {
        while (::read(master, buf, sizeof buf) > 0) {
        }
        ::usleep(20000);
    }
    ::close(master);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(h.log_matching("Type the data of request RID0001").size(), 1u);
    EXPECT_EQ(h.read("reports/RID0001"), "typed\n");

    // Piped output announces nothing.
    RunResult r = lp({}, "piped\n");
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(h.log_matching("Type the data").size(), 1u);
}

// ---------------------------------------------------------------------------
// The scheduler's queue: commands 11 and 12, and a full queue.

// The scheduler counts as running: a process of ours holds its lock file.
class SubmitLockHeld : public Submit {
protected:
    void SetUp() override {
        Submit::SetUp();
        lock_fd = ::open((h / "system/lock").c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(lock_fd, 0);
        ASSERT_EQ(::lockf(lock_fd, F_LOCK, 0), 0);
    }
    void TearDown() override {
        if (q >= 0) ::msgctl(q, IPC_RMID, nullptr);
        if (lock_fd >= 0) ::close(lock_fd);
    }
    zeltest::PrivateNamespaces ns;
    int lock_fd = -1;
    int q = -1;
};

// ... and the test reads its queue.
class SubmitSched : public SubmitLockHeld {
protected:
    void SetUp() override {
        SubmitLockHeld::SetUp();
        q = ::msgget(h.key(), IPC_CREAT | 0666);
        ASSERT_GE(q, 0);
    }
    bool receive(zel::sched_msg& m) { return submittest::receive_from(q, m); }
};

TEST_F(SubmitSched, SendsNewRequestThenChange) {
    std::string file = input("in.txt", "data\n");
    RunResult r = lp({"-d", "lp1", "-o", "restart=2", file});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("scheduler is not running"), std::string::npos);
    zel::sched_msg m{};
    ASSERT_TRUE(receive(m));
    EXPECT_EQ(m.code, 11);
    EXPECT_EQ(m.value, 0);
    EXPECT_STREQ(m.rid, "RID0001");
    EXPECT_STREQ(m.name, "lp1");
    EXPECT_EQ(m.flag, 'n');
    ASSERT_TRUE(receive(m));
    EXPECT_EQ(m.code, 12);
    EXPECT_STREQ(m.rid, "RID0001");
    EXPECT_STREQ(m.name, "lp1");
    EXPECT_EQ(m.flag, 'y');
    EXPECT_FALSE(receive(m));

    // TVXNOTUP: no command, and no word of a scheduler that is down.
    r = lp({file}, "", {{"TVXNOTUP", "1"}});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_FALSE(receive(m));
    EXPECT_EQ(r.out.find("scheduler is not running"), std::string::npos);
    EXPECT_NE(r.out.find("Request id is RID0002"), std::string::npos);
}

// Stops the scheduler a test started, also when the test fails.
struct SchedulerStop {
    HomeTree& h;
    zel::Env e;
    ~SchedulerStop() { zeltest::run({h / "bin/zelshut"}, e); }
};

std::map<std::string, std::string> table_requests(int key, int reqmax) {
    std::map<std::string, std::string> out;
    int sem = ::semget(key, 1, 0);
    int shm = ::shmget(key, zel::request_table_size(reqmax), 0);
    if (sem == -1 || shm == -1) return out;
    void* at = ::shmat(shm, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void*>(-1)) return out;
    struct sembuf lock[2] = {{0, 0, 0}, {0, 1, SEM_UNDO}};
    struct sembuf unlock[1] = {{0, -1, SEM_UNDO}};
    if (::semop(sem, lock, 2) == 0) {
        const char* base = static_cast<const char*>(at);
        auto head = reinterpret_cast<const zel::RequestTableHead*>(base);
        auto slots = reinterpret_cast<const zel::RequestSlot*>(base + zel::kRequestSlotsOffset);
        int steps = 0;
        for (int i = head->used_head; i >= 0 && i < reqmax && steps++ < reqmax; i = slots[i].next) {
            std::string text(slots[i].text, strnlen(slots[i].text, sizeof slots[i].text));
            if (text.size() >= 10) out[text.substr(3, 7)] = text;
        }
        ::semop(sem, unlock, 1);
    }
    ::shmdt(at);
    return out;
}

// The scheduler counts as running, but its queue is not there: the
// announcements fail.
class SubmitLostQueue : public SubmitLockHeld {
protected:
    static std::size_t count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

TEST_F(SubmitLostQueue, NeverAnnouncedMeansNoIdAndAFailureButTheRequestWaitsForTheNextStart) {
    std::string file = input("in.txt", "data\n");
    RunResult r = lp({"-d", "lp1", "-t", "lost", file});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.out.find("Request id is"), std::string::npos) << r.out;
    EXPECT_EQ(count(r.err, "about request RID0001"), 2u) << r.err;  // both failed announcements name it
    std::string queued = h.read("queues/RID0001");
    ASSERT_NE(queued.find("\nST 0\n"), std::string::npos) << queued;

    // The next start of the scheduler takes it in.
    h.use();
    ::close(lock_fd);
    lock_fd = -1;
    zel::Env e = env();
    zel::env_unset(e, "DONETHAT");
    RunResult start = zeltest::run({h / "bin/zelsched"}, e);
    ASSERT_EQ(start.exit_code, 0) << start.out << start.err;
    SchedulerStop stop{h, e};
    ASSERT_TRUE(zeltest::wait_until([] { return zel::lock_holder(zel::kSchedLockFile) > 1; })) << h.read("messages/messages");
    std::string text;
    ASSERT_TRUE(zeltest::wait_until([&] {
        auto t = table_requests(h.key(), zel::const_reqmax());
        text = t.count("RID0001") ? t["RID0001"] : "";
        return !text.empty();
    })) << h.read("messages/messages");
    EXPECT_NE(text.find("\nTT lost\n"), std::string::npos) << text;
}

TEST_F(SubmitLostQueue, IdIsToldAtTheEndWhenOnlyTheFirstAnnouncementFailed) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    zel::SpawnOptions opts;
    opts.stdin_fd = in[0];
    opts.stdout_fd = out[1];
    pid_t pid = zel::spawn({h / "bin/zellp", "-d", "lp1"}, env(), opts);
    ::close(in[0]);
    ::close(out[1]);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::write(in[1], "part\n", 5), 5);
    ASSERT_TRUE(zeltest::wait_until([&] { return h.read("reports/RID0001") == "part\n"; }));
    // The scheduler's queue is back before the data ends.
    q = ::msgget(h.key(), IPC_CREAT | 0666);
    ASSERT_GE(q, 0);
    ::close(in[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int st = zel::wait_child(pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << said;
    EXPECT_EQ(count(said, "Request id is RID0001"), 1u) << said;
    zel::SchedMsgBuf m{};
    ASSERT_EQ(::msgrcv(q, &m, zel::kSchedMsgSize, 1, IPC_NOWAIT), static_cast<ssize_t>(zel::kSchedMsgSize));
    EXPECT_EQ(m.body.code, 12);
    EXPECT_STREQ(m.body.rid, "RID0001");
}

TEST_F(SubmitSched, FailedSpoolIsRefusedAndTheSchedulerTold) {
    // A directory cannot be read: the request is refused whole, and the
    // scheduler, which listed it as being spooled, hears of the change at
    // once (its queue file is gone).
    RunResult r = lp({work});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.find("Request id is"), std::string::npos) << r.out;
    EXPECT_FALSE(h.exists("queues/RID0001"));
    EXPECT_FALSE(h.exists("reports/RID0001"));
    zel::sched_msg m{};
    ASSERT_TRUE(receive(m));
    EXPECT_EQ(m.code, 11);
    ASSERT_TRUE(receive(m));
    EXPECT_EQ(m.code, 12);
    EXPECT_STREQ(m.rid, "RID0001");
    EXPECT_FALSE(receive(m));
}

// Data that is missing or empty is refused before the scheduler hears of
// the request: no command names a number that was never queued (the
// scheduler would log the removal of a request it never had).
TEST_F(SubmitSched, DataRefusedAtItsOpenIsNeverAnnounced) {
    const std::string empty = input("empty.txt", "");
    for (const std::string& file : {work + "/missing.txt", empty}) {
        SCOPED_TRACE(file);
        RunResult r = lp({"-d", "lp1", file});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("The request was not accepted"), std::string::npos) << r.err;
        EXPECT_FALSE(h.exists("queues/RID0001"));
        zel::sched_msg m{};
        EXPECT_FALSE(receive(m)) << "command " << m.code << " for " << m.rid;
    }
}

TEST_F(SubmitSched, FullQueueNeverHangsTheCommand) {
    // Fill the queue until a send would wait.
    zel::SchedMsgBuf buf{};
    buf.mtype = 7;
    while (::msgsnd(q, &buf, zel::kSchedMsgSize, IPC_NOWAIT) == 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    std::string file = input("in.txt", "data\n");
    RunResult r = lp({file});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(h.log_matching("Cannot tell the scheduler about request RID0001").size(), 2u);
    // The request is spooled all the same and waits in its files.
    EXPECT_EQ(h.read("reports/RID0001"), "data\n");
    EXPECT_NE(h.read("queues/RID0001").find("ST 0\n"), std::string::npos);
}


// ---------------------------------------------------------------------------
// A full disk under reports/.

// A full disk refuses the request at once: the reason is told, no id, and
// nothing of the request stays behind, so the next request that fits is
// accepted.
TEST_F(Submit, FullDiskRefusesTheRequestAndLeavesNothing) {
    std::string reports = h / "reports";
    ASSERT_EQ(::mount("tmpfs", reports.c_str(), "tmpfs", 0, "size=8k"), 0) << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{reports};
    std::string data(64 * 1024, 'x');
    for (std::size_t i = 80; i < data.size(); i += 81) data[i] = '\n';
    std::string file = input("big.txt", data);
    RunResult r = lp({"-o", "index", file}, "", {{"INDEX", "y"}});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.err.find("Cannot copy the data of " + reports + "/RID0001, error 28 (No space left on device)"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("The request was not accepted"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Request id is"), std::string::npos) << r.out;
    for (const char* f : {"queues/RID0001", "reports/RID0001", "indices/RID0001", "indices/P0001"})
        EXPECT_FALSE(h.exists(f)) << f;
    EXPECT_EQ(event_args().at(1), "08");

    // The refused request gave its number back.
    r = lp({input("small.txt", "a line\n")});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Request id is RID0001"), std::string::npos) << r.out;
    EXPECT_EQ(h.read("reports/RID0001"), "a line\n");
}

// ---------------------------------------------------------------------------
// An ordinary user through the set-user-id program.

TEST_F(Submit, OrdinaryUserThroughSetUserId) {
    sectest::TestUser user;
    ASSERT_TRUE(user.ok());
    // The tree's own copy of the program, set-user-id root as installed.
    std::string prog = h / "bin/zellp";
    std::filesystem::remove(prog);
    std::filesystem::copy_file(zeltest::stage_dir() + "/bin/zellp", prog);
    ASSERT_EQ(::chmod(prog.c_str(), 04755), 0);
    std::string own = input("own.txt", "mine\n");
    std::string secret = input("secret.txt", "not yours\n");
    ::chmod(secret.c_str(), 0600);
    auto as_user = [&](const std::string& file, const std::vector<std::pair<std::string, std::string>>& extra) {
        zel::Env e = env(extra);
        // A set-user-id run takes the tree it is installed in, whatever
        // LPHOME says.
        zel::env_set(e, "LPHOME", "/nonexistent");
        return zeltest::run({"/usr/bin/setpriv", "--reuid=" + user.name(), "--regid=users", "--clear-groups",
                             prog, file},
                            e);
    };

    // Trust variables set by an ordinary user count for nothing.
    RunResult r = as_user(own, {{"TVXRUSER", "root"}, {"TVXSECURED", "1"}, {"TVXRHOST", "elsewhere"}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string q = h.read("queues/RID0001");
    EXPECT_NE(q.find("\nUS " + user.name() + "\n"), std::string::npos) << q;
    EXPECT_NE(q.find("\nHO " + node() + "!" + user.name() + "\n"), std::string::npos) << q;
    EXPECT_EQ(h.read("reports/RID0001"), "mine\n");
    struct stat st;
    ASSERT_EQ(::stat((h / "reports/RID0001").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);

    // A file the user may not read is not copied with root's rights.
    r = as_user(secret, {});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Cannot read " + secret + ", error 13"), std::string::npos) << r.err;
    // Refused whole: nothing stays, and its number is given back.
    EXPECT_FALSE(h.exists("reports/RID0002"));
    EXPECT_FALSE(h.exists("queues/RID0002"));
    EXPECT_EQ(h.read("constants/number"), "0002\n");

    // Rights are the user's own: a model that refuses submitting to lp0.
    std::string model(50, '3');
    model[10] = '0';
    h.write("security/nodest.M", model);
    std::string row(30, '\0');
    std::memcpy(row.data(), "lp0", 3);
    std::memcpy(row.data() + 15, "nodest", 6);
    h.write("security/guest.G", "n" + row);
    zel::Env e = env();
    r = zeltest::run({"/usr/bin/setpriv", "--reuid=" + user.name(), "--regid=users", "--clear-groups", prog, "-d",
                      "lp0", own},
                     e);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.err.find("The request was not accepted"), std::string::npos) << r.err;
    EXPECT_FALSE(h.exists("queues/RID0003"));
}


// A program started with a signal at its default action, whatever the test
// process does with it (an ignored signal would stay ignored in the child).
pid_t spawn_with_default(int sig, const std::vector<std::string>& argv, const zel::Env& env,
                         const zel::SpawnOptions& opts) {
    struct sigaction dfl {}, old {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, &old);
    pid_t pid = zel::spawn(argv, env, opts);
    ::sigaction(sig, &old, nullptr);
    return pid;
}

// An ordinary user whose standard output is a pipe nobody reads
// ("zellp ... | true"): the messages are lost, the request is not. It is
// spooled whole and ready, and the exit is the usual one.
TEST_F(Submit, AClosedOutputLeavesNoRequestBeingSpooled) {
    sectest::TestUser user;
    ASSERT_TRUE(user.ok());
    std::string prog = h / "bin/zellp";
    std::filesystem::remove(prog);
    std::filesystem::copy_file(zeltest::stage_dir() + "/bin/zellp", prog);
    ASSERT_EQ(::chmod(prog.c_str(), 04755), 0);
    std::string file = input("piped.txt", "through a closed pipe\n");
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    ::close(p[0]);
    zel::SpawnOptions o;
    o.stdout_fd = p[1];
    pid_t pid = spawn_with_default(SIGPIPE,
                                   {"/usr/bin/setpriv", "--reuid=" + user.name(), "--regid=users", "--clear-groups",
                                    prog, "-d", "lp0", file},
                                   env(), o);
    ::close(p[1]);
    ASSERT_GT(pid, 0);
    int status = zel::wait_child(pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string q = h.read("queues/RID0001");
    EXPECT_NE(q.find("ST 0\n"), std::string::npos) << q;
    EXPECT_NE(q.find("\nUS " + user.name() + "\n"), std::string::npos) << q;
    EXPECT_EQ(h.read("reports/RID0001"), "through a closed pipe\n");
}

// A write of the data that fails at once (here past the file-size limit,
// EFBIG, which would otherwise end the command with SIGXFSZ) ends the
// request as a failed copy: status 2 with the error, never status 9.
TEST_F(Submit, AFailedWriteEndsTheRequestNotItsCommand) {
    std::string file = input("big.txt", std::string(64 * 1024, 'x'));
    zel::SpawnOptions o;
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    o.stdout_fd = out[1];
    o.stderr_fd = out[1];  // both streams: what it said at all
    pid_t pid = spawn_with_default(SIGXFSZ, {"/usr/bin/prlimit", "--fsize=8192", "--", h / "bin/zellp", "-d", "lp0", file},
                                   env(), o);
    ::close(out[1]);
    ASSERT_GT(pid, 0);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = zel::wait_child(pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(said.find("Cannot copy the data of " + h / "reports/RID0001" + ", error 27"), std::string::npos) << said;
    EXPECT_EQ(said.find("Request id is"), std::string::npos) << said;
    // Refused whole: nothing of the request stays.
    EXPECT_FALSE(h.exists("queues/RID0001"));
    EXPECT_FALSE(h.exists("reports/RID0001"));
    EXPECT_EQ(event_args().at(1), "08");
}

// ---------------------------------------------------------------------------
// The installation: the counter and the other constants are made once and
// survive a reinstall.

TEST(SubmitInstall, ReinstallKeepsTheCounterAndConstants) {
    std::string prefix = std::filesystem::temp_directory_path().string() + "/zelinst.XXXXXX";
    ASSERT_NE(::mkdtemp(prefix.data()), nullptr);
    struct Remove {
        std::string path;
        ~Remove() { std::filesystem::remove_all(path); }
    } remove{prefix};
    auto install = [&] {
        return zeltest::run({zeltest::cmake_command(), "--install", zeltest::build_dir(), "--prefix", prefix},
                            zel::current_env(), {}, std::chrono::seconds(300));
    };
    RunResult r = install();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    auto read = [&](const char* rel) {
        std::string out;
        zel::read_file(prefix + "/" + rel, out);
        return out;
    };
    EXPECT_EQ(read("constants/number"), "0001\n");
    EXPECT_EQ(read("constants/holddefault"), "resume\n");
    EXPECT_EQ(read("constants/purgedefault"), "purge\n");
    EXPECT_EQ(read("constants/intnotify"), "y\n");
    // No submission event script is installed: a do-nothing script would
    // cost a program start on every submission. The site adds its own.
    EXPECT_FALSE(std::filesystem::exists(prefix + "/event/spooler.sh"));
    EXPECT_EQ(mode_of(prefix + "/event/purge.sh") & 0111, 0111u);
    EXPECT_EQ(mode_of(prefix + "/bin/zellp"), 04755u);

    std::ofstream(prefix + "/constants/number") << "0042\n";
    std::ofstream(prefix + "/event/spooler.sh") << "#!/bin/sh\n# the site's own\n";
    r = install();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(read("constants/number"), "0042\n");
    EXPECT_EQ(read("event/spooler.sh"), "#!/bin/sh\n# the site's own\n");
}

// ---------------------------------------------------------------------------
// The real scheduler lists the request it was told about.


TEST(SubmitToScheduler, RealSchedulerListsTheRequest) {
    zeltest::PrivateNamespaces ns;
    HomeTree h;
    h.use();
    h.write("printers/lp0/configuration", "Status: accept\n");
    zel::Env e = h.env();
    zel::env_unset(e, "TVXNOTUP");
    RunResult start = zeltest::run({h / "bin/zelsched"}, e);
    ASSERT_EQ(start.exit_code, 0) << start.out << start.err;
    ASSERT_TRUE(zeltest::wait_until([] { return zel::lock_holder(zel::kSchedLockFile) > 1; }));

    h.write("work/in.txt", "for the scheduler\n");
    // Held, so that the scheduler lists it without dispatching it.
    RunResult r = zeltest::run({h / "bin/zellp", "-d", "lp0", "-h", "-t", "sched", h / "work/in.txt"}, e);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("not running"), std::string::npos) << r.out;
    int reqmax = zel::const_reqmax();
    std::string text;
    ASSERT_TRUE(zeltest::wait_until([&] {
        auto t = table_requests(h.key(), reqmax);
        text = t.count("RID0001") ? t["RID0001"] : "";
        return text.find("\nST 0\n") != std::string::npos;
    })) << text << r.out << h.read("messages/messages");
    EXPECT_NE(text.find("\nTT sched\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nHD hold\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nFL RID0001\n"), std::string::npos) << text;
    zeltest::run({h / "bin/zelshut"}, e);
}


// A submission killed half way leaves a request in status 9 that nobody
// holds: the scheduler's sweep removes it with its files while a live
// submission's request stays, and takes in one whose file was finished but
// never announced.
TEST(SubmitToScheduler, SweepRemovesDeadSubmissionsAndKeepsLiveOnes) {
    zeltest::PrivateNamespaces ns;
    HomeTree h;
    h.use();
    h.write("printers/lp0/configuration", "Status: accept\n");
    zel::Env e = h.env();
    zel::env_unset(e, "TVXNOTUP");
    RunResult start = zeltest::run({h / "bin/zelsched"}, e);
    ASSERT_EQ(start.exit_code, 0) << start.out << start.err;
    SchedulerStop stop{h, e};
    ASSERT_TRUE(zeltest::wait_until([] { return zel::lock_holder(zel::kSchedLockFile) > 1; }));
    int reqmax = zel::const_reqmax();
    auto table_text = [&](const std::string& rid) {
        auto t = table_requests(h.key(), reqmax);
        return t.count(rid) ? t[rid] : std::string();
    };

    // Two submissions spooling standard input (held, so nothing prints).
    struct Spooling {
        pid_t pid = -1;
        int in = -1;
    };
    auto begin = [&](const std::string& rid) {
        Spooling s;
        int p[2];
        EXPECT_EQ(::pipe(p), 0);
        zel::SpawnOptions opts;
        opts.stdin_fd = p[0];
        s.pid = zel::spawn({h / "bin/zellp", "-h", "-d", "lp0"}, e, opts);
        ::close(p[0]);
        s.in = p[1];
        EXPECT_EQ(::write(s.in, "begun\n", 6), 6);
        EXPECT_TRUE(zeltest::wait_until([&] {
            return h.read("reports/" + rid) == "begun\n" && table_text(rid).find("\nST 9\n") != std::string::npos;
        }, std::chrono::seconds(60))) << rid;
        return s;
    };
    Spooling dead = begin("RID0001");
    Spooling live = begin("RID0002");
    h.write("indices/P0001", "0000001\n");

    // A request whose file is finished, announced only by command 11.
    std::string finished = h.read("queues/RID0002");
    finished.replace(finished.find("\nST 9\n"), 6, "\nST 0\n");
    ASSERT_EQ(zel::create_shared(h / "queues/RID0100", finished, 0444), 0);
    int q = ::msgget(h.key(), 0);
    ASSERT_GE(q, 0);
    zel::SchedMsgBuf m{};
    m.mtype = 1;
    m.body.code = 11;
    std::strcpy(m.body.rid, "RID0100");
    std::strcpy(m.body.name, "lp0");
    m.body.flag = 'n';
    ASSERT_EQ(::msgsnd(q, &m, zel::kSchedMsgSize, 0), 0);
    ASSERT_TRUE(zeltest::wait_until([&] { return table_text("RID0100").find("\nST 9\n") != std::string::npos; },
                                    std::chrono::seconds(60)));

    // Submissions killed after they made their queue file and before they
    // told the scheduler: a file in status 9 that the table never held.
    // Nobody holds RID0200 (it goes with its files); RID0201 is held (it
    // stays while it is).
    std::string untold = finished;
    untold.replace(untold.find("\nST 0\n"), 6, "\nST 9\n");
    ASSERT_EQ(zel::create_shared(h / "queues/RID0200", untold, 0444), 0);
    h.write("reports/RID0200", "begun\n");
    h.write("indices/P0200", "0000001\n");
    ASSERT_EQ(zel::create_shared(h / "queues/RID0201", untold, 0444), 0);
    int held = ::open((h / "queues/RID0201").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);

    ::kill(dead.pid, SIGKILL);
    zel::wait_child(dead.pid);
    ::close(dead.in);
    ASSERT_TRUE(zeltest::wait_until([&] { return !h.exists("queues/RID0001"); }, std::chrono::seconds(90)))
        << h.read("messages/messages");
    ASSERT_TRUE(zeltest::wait_until([&] { return !h.exists("queues/RID0200"); }, std::chrono::seconds(90)))
        << h.read("messages/messages");
    for (const char* f : {"reports/RID0200", "indices/P0200"}) EXPECT_FALSE(h.exists(f)) << f;
    EXPECT_EQ(h.log_matching("Request RID0200 removed: its submission ended").size(), 1u) << h.read("messages/messages");
    EXPECT_TRUE(h.exists("queues/RID0201"));
    EXPECT_TRUE(h.log_matching("RID0201").empty()) << h.read("messages/messages");
    ::close(held);
    h.remove("queues/RID0201");
    for (const char* f : {"reports/RID0001", "indices/P0001"}) EXPECT_FALSE(h.exists(f)) << f;
    EXPECT_TRUE(table_text("RID0001").empty());
    // The sweep that removed it (it logs after the removal) took the
    // finished one in and left the live one.
    EXPECT_TRUE(zeltest::wait_until([&] {
        return h.log_matching("Request RID0001 removed: its submission ended").size() == 1 &&
               h.log_matching("Request RID0100 taken in").size() == 1;
    })) << h.read("messages/messages");
    EXPECT_NE(table_text("RID0100").find("\nST 0\n"), std::string::npos) << table_text("RID0100");
    EXPECT_NE(table_text("RID0002").find("\nST 9\n"), std::string::npos) << table_text("RID0002");

    ::close(live.in);
    int st = zel::wait_child(live.pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_TRUE(zeltest::wait_until([&] { return table_text("RID0002").find("\nST 0\n") != std::string::npos; },
                                    std::chrono::seconds(60)));
}


// A submission tells the scheduler of its finished request (command 12) and
// only then lets its files go: a sweep that finds such a request in status 9,
// its file finished and held by nobody, while that command still waits in
// the queue, takes the command first and logs nothing. One whose command
// never came is taken in, with its line.
TEST(SubmitToScheduler, ASweepTakesTheWaitingCommandsBeforeItJudgesASubmissionUntold) {
    zeltest::PrivateNamespaces ns;
    HomeTree h;
    h.use();
    h.write("printers/lp0/configuration", "Status: accept\n");
    zel::Env e = h.env();
    zel::env_unset(e, "TVXNOTUP");
    RunResult start = zeltest::run({h / "bin/zelsched"}, e);
    ASSERT_EQ(start.exit_code, 0) << start.out << start.err;
    SchedulerStop stop{h, e};
    ASSERT_TRUE(zeltest::wait_until([] { return zel::lock_holder(zel::kSchedLockFile) > 1; }));
    const pid_t sched = zel::lock_holder(zel::kSchedLockFile);
    struct Continued {
        pid_t pid;
        ~Continued() { ::kill(pid, SIGCONT); }
    } continued{sched};
    int reqmax = zel::const_reqmax();
    auto table_text = [&](const std::string& rid) {
        auto t = table_requests(h.key(), reqmax);
        return t.count(rid) ? t[rid] : std::string();
    };
    // The queue is the scheduler's once its start has made it.
    int q = -1;
    ASSERT_TRUE(zeltest::wait_until([&] { return (q = ::msgget(h.key(), 0)) >= 0; }));
    auto send = [&](int code, const char* rid) {
        zel::SchedMsgBuf m{};
        m.mtype = 1;
        m.body.code = static_cast<char>(code);
        std::strcpy(m.body.rid, rid);
        std::strcpy(m.body.name, "lp0");
        m.body.flag = 'n';
        return ::msgsnd(q, &m, zel::kSchedMsgSize, 0) == 0;
    };
    const std::string record =
        "DT lp0\nST 9\nEX 0\nTL 000000001000\nFL RID0001\nHO here!ann\nFE none\nCR 001\nHD hold\nCP 000\n"
        "PT 0000001\nPP 0000000\nOP keep \nTT Title\nFM stock\nPC default\nCS default\nFT simple\nPR 20\n"
        "TM 000000000000\nLP 66\nUS ann\nTE 000000000000\n";
    // Three requests being spooled, as the table has them after command 11.
    const std::vector<std::string> rids = {"RID0300", "RID0301", "RID0302"};
    for (const std::string& rid : rids) {
        std::string text = record;
        text.replace(text.find("FL RID0001"), 10, "FL " + rid);
        ASSERT_EQ(zel::create_shared(h / ("queues/" + rid), text, 0444), 0);
        ASSERT_TRUE(send(11, rid.c_str()));
    }
    ASSERT_TRUE(zeltest::wait_until([&] {
        for (const std::string& rid : rids)
            if (table_text(rid).find("\nST 9\n") == std::string::npos) return false;
        return true;
    }, std::chrono::seconds(60)));
    // All three finished; RID0301's submission never tells the scheduler.
    // The scheduler is stopped past its sweep's time while RID0302's and
    // then RID0300's commands are sent: the first reaches the scheduler's
    // waiting receive, the second waits in the queue while the turn after
    // the first runs the sweep.
    for (const std::string& rid : rids) {
        std::string text = h.read("queues/" + rid);
        text.replace(text.find("\nST 9\n"), 6, "\nST 0\n");
        ASSERT_EQ(zel::rewrite_shared(h / ("queues/" + rid), text, false, 0444), 0);
    }
    ASSERT_EQ(::kill(sched, SIGSTOP), 0);
    ASSERT_TRUE(send(12, "RID0302"));
    ASSERT_TRUE(send(12, "RID0300"));
    std::this_thread::sleep_for(std::chrono::seconds(16));
    ASSERT_EQ(::kill(sched, SIGCONT), 0);
    ASSERT_TRUE(zeltest::wait_until([&] { return h.log_matching("Request RID0301 taken in").size() == 1; },
                                    std::chrono::seconds(60)))
        << h.read("messages/messages");
    EXPECT_TRUE(h.log_matching("Request RID0300 taken in").empty()) << h.read("messages/messages");
    EXPECT_TRUE(h.log_matching("Request RID0302 taken in").empty()) << h.read("messages/messages");
    for (const std::string& rid : rids) EXPECT_NE(table_text(rid).find("\nST 0\n"), std::string::npos) << rid;
}

}  // namespace
