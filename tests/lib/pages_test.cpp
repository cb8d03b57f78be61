// Page counting: boundaries in every data type and read size, the page index
// and page-count files, and the progress messages on a real scheduler queue.
#include "zelchkpag.h"
#include "zelfd.h"
#include "zelmodes.h"
#include "zelnames.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/msg.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using zeltest::HomeTree;

namespace {

using Records = std::vector<std::pair<int, int>>;  // {page, offset}

// An `n` of zero or less gives an empty string, as the loop never runs.
std::string rep(std::string_view unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

// The exact bytes of a page index: 32-bit little-endian page, then offset.
std::string index_bytes(const Records& records) {
    // Shifting each value out a byte at a time fixes the order whatever the host's own byte order
    // is, so {2, 198} becomes 02 00 00 00 c6 00 00 00. A negative offset goes through the unsigned
    // cast first, so -1 becomes four ff bytes.
    std::string out;
    for (auto [page, offset] : records) {
        for (std::uint32_t v : {static_cast<std::uint32_t>(page), static_cast<std::uint32_t>(offset)})
            for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    }
    return out;
}

// Pads to four digits but doesn't cut: from 10000 on the id would be longer than the seven
// characters the counter accepts. The boundary table, the largest user, takes two ids for each
// case and piece size and stays far below that.
std::string rid_of(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "RID%04d", n);
    return buf;
}

// Feeds data through `pc` in pieces of `step` bytes (0: all at once).
int feed(zel::PageCounter& pc, const std::string& rid, std::string data, std::size_t step, int lpp,
         const char* type, int printing, const zel::TranTable* tran = nullptr) {
    // The data is taken by value because page_check gets a writable span and, when printing with a
    // table, changes the bytes in place. The caller's string therefore stays as it was and can be
    // fed again.
    int pages = 0;
    // Empty data still gets a step of 1, so the step is never 0. The loop then ends at once,
    // page_check isn't called and the result is 0.
    if (step == 0) step = data.size() ? data.size() : 1;
    for (std::size_t at = 0; at < data.size(); at += step) {
        // The last piece is whatever is left: 7 bytes in steps of 5 go in as 5 and then 2.
        std::size_t n = std::min(step, data.size() - at);
        pages += pc.page_check(rid, std::span<char>(data.data() + at, n), tran, lpp, printing, type);
    }
    return pages;
}

// Text types open their index with {1, 0}, the page the data starts on, while PostScript and IGP
// types open it with {0, 0} for what comes before the first page mark. Either way the first record
// is no counted page, which is why the pages found are one fewer than the records.
struct BoundaryCase {
    const char* label;
    std::string data;
    const char* type;
    int lpp;
    Records index;  // the whole page index; pages found = records - 1
};

// The filler brings the head to exactly 500 bytes, 499 and a newline, so the first page comment
// starts at offset 500. That comment line is 12 bytes and "showpage" with its newline 9, which
// puts the second at 521. The "%%Pages:" line in the head must not count as a page.
std::string postscript_at_500() {
    std::string head = "%!PS-Adobe-3.0\n%%Pages: 2\n%%EndComments\n";
    head += std::string(500 - head.size() - 1, '%') + "\n";
    return head + "%%Page: 1 1\nshowpage\n%%Page: 2 2\nshowpage\n%%Trailer\n";
}

// Offsets follow from the byte counts. A form feed right after a full page starts no page of its
// own: page 2 stays at 198 and the next full page ends at 199 + 198 = 397. With a carriage return
// between them, that byte makes a page, so records stand at 198 and 200. A PostScript page is
// recorded where its comment starts, an IGP page after its command: "^M", 98 bytes and the
// four-byte "^,^-" give 104.
std::vector<BoundaryCase> boundary_cases() {
    const std::string page66 = rep("ab\n", 66);  // 198 bytes
    return {
        {"66-line pages, 132 newlines", rep("ab\n", 132), "simple", 66, {{1, 0}, {2, 198}}},
        {"66-line pages, 132 newlines and more", rep("ab\n", 132) + "x", "simple", 66,
         {{1, 0}, {2, 198}, {3, 396}}},
        {"newline then form feed ends one page", page66 + "\fcd\n", "simple", 66, {{1, 0}, {2, 198}}},
        {"form feed after a newline that filled no page", "ab\n\fcd\n", "simple", 66, {{1, 0}, {2, 4}}},
        {"form feed mid-page restarts the line count", rep("ab\n", 10) + "x\f" + page66 + "z", "default", 66,
         {{1, 0}, {2, 32}, {3, 230}}},
        {"carriage return between full page and form feed", page66 + "\r\fz", "simple", 66,
         {{1, 0}, {2, 198}, {3, 200}}},
        {"empty line between full page and form feed", page66 + "\n\fz", "simple", 66,
         {{1, 0}, {2, 198}, {3, 200}}},
        {"two form feeds after a full page", page66 + "\f\fz", "simple", 66, {{1, 0}, {2, 198}, {3, 200}}},
        {"no line limit: form feeds only", rep("ab\n", 100) + "\fz", "simple", 0, {{1, 0}, {2, 301}}},
        // A page begun by the data's last byte holds nothing: no page.
        {"final form feed", rep("ab\n", 100) + "\f", "simple", 0, {{1, 0}}},
        {"final form feed after a line", "ab\n\f", "simple", 66, {{1, 0}}},
        {"two final form feeds: one blank page", "ab\n\f\f", "simple", 66, {{1, 0}, {2, 4}}},
        {"full page and a final form feed", page66 + "\f", "simple", 66, {{1, 0}}},
        {"full page, carriage return, final form feed", page66 + "\r\f", "simple", 66, {{1, 0}, {2, 198}}},
        {"five full pages each ended by a form feed", rep(page66 + "\f", 5), "simple", 66,
         {{1, 0}, {2, 198}, {3, 397}, {4, 596}, {5, 795}}},
        {"five pages each ended by a form feed, no line limit", rep(page66 + "\f", 5), "simple", 0,
         {{1, 0}, {2, 199}, {3, 398}, {4, 597}, {5, 796}}},
        {"form feed only", "\f", "simple", 66, {{1, 0}}},
        {"form feed as the first byte", "\fab\n", "simple", 66, {{1, 0}, {2, 1}}},
        {"PostScript first page at 500", postscript_at_500(), "post-DSC", 66, {{0, 0}, {1, 500}, {2, 521}}},
        {"PostScript page comment at 0", "%%Page: 1 1\nshowpage\n", "post-NR", 66, {{0, 0}, {1, 0}}},
        {"PostScript match restarts at a percent", "%%Pag%%Page: 1\n", "post-DSC", 66, {{0, 0}, {1, 5}}},
        {"PostScript look-alikes are no pages", "%%page: 1\n%% Page: 2\n%Page: 3\n\f\n", "post-DSC", 1,
         {{0, 0}}},
        {"IGP first page at 0, page command at 100", "^M" + std::string(98, 'x') + "^,^-tail", "igp-vgl", 66,
         {{0, 0}, {1, 0}, {2, 104}}},
        {"IGP page commands before the first page are no pages", "^,^-ab^Xcd^Iqq^,^-zz", "igp-vgl", 66,
         {{0, 0}, {1, 6}, {2, 18}}},
        {"IGP overlapping page command", "^M^,^,^-x", "igp-vgl", 66, {{0, 0}, {1, 0}, {2, 8}}},
        {"IGP ignores newlines and form feeds", "a\n\f^Ib\n\f", "igp-vgl", 1, {{0, 0}, {1, 3}}},
        {"IGP page command as the last bytes", "^Mab^,^-", "igp-vgl", 66, {{0, 0}, {1, 0}}},
    };
}

// Pieces of 1 and 5 bytes split page marks and full-page boundaries across calls, so these runs
// pass only if the counter carries a half-seen mark and a pending page over to the next call. 4096
// is larger than any case here and must act like the whole-buffer run.
TEST(PageBoundaries, TableFedWholeAndInPiecesGivesSamePagesAndIndex) {
    HomeTree home;
    home.use();
    ::unsetenv("INDEX");
    home.write("constants/index", "y\n");
    home.write("constants/pcount", "n\n");  // printing runs make no page-count files

    const std::size_t steps[] = {0, 1, 5, 4096};
    int n = 0;
    for (const auto& c : boundary_cases()) {
        SCOPED_TRACE(c.label);
        // The count and the index are checked against the same table entry, so they can't drift
        // apart: three records mean two pages.
        const int want_pages = static_cast<int>(c.index.size()) - 1;
        for (std::size_t step : steps) {
            SCOPED_TRACE("piece size " + std::to_string(step));
            // A new id for each run keeps an index written with one piece size from passing for
            // the result of the next.
            std::string rid = rid_of(++n);
            {
                // The spooling counter lives in its own block and closes its index before the file
                // is read below. The character count must equal the whole input, final bytes that
                // start no page included.
                zel::PageCounter spool;
                EXPECT_EQ(feed(spool, rid, c.data, step, c.lpp, c.type, 0), want_pages);
                EXPECT_EQ(spool.matcher().character_count(), static_cast<std::int64_t>(c.data.size()));
                spool.close_index();
            }
            EXPECT_EQ(home.read("indices/" + rid), index_bytes(c.index));

            // A back-end counts the same pages from the same bytes.
            zel::PageCounter print;
            EXPECT_EQ(feed(print, rid_of(++n), c.data, step, c.lpp, c.type, 1), want_pages);
        }
    }
    // Checked once after all cases: a failed index write or a refused id in any run would have
    // left a line in the log.
    EXPECT_TRUE(home.log_lines().empty());
}

// zero_page_count also reports to the scheduler, so the test runs in private namespaces and names
// a queue key of its own for which it makes no queue. Only the state held in the counter matters
// here.
TEST(PageBoundaries, StreamRestartForANewCopyForgetsPartialMarks) {
    zeltest::PrivateNamespaces ns;
    HomeTree home;
    home.use();
    home.write("constants/msgqnumb", "22222\n");
    struct Case {
        const char* type;
        std::string before, after;
        int lpp;
    };
    // In the post-DSC case "%%Pa" and "ge: 1" would join into a page comment if the matcher kept
    // its partial match over the restart. The two halves must give no page once the restart stands
    // between them.
    const Case cases[] = {
        {"simple", rep("ab\n", 65), "ab\n", 66},  // line count back to 0
        {"post-DSC", "xx%%Pa", "ge: 1\n", 66},     // half a page comment dropped
        {"igp-vgl", "^M^,", "^-", 66},             // first page counted again, split command dropped
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        zel::PageCounter pc;
        std::string rid = rid_of(++n);
        // The count of the first reading is kept for comparison with the last. For igp-vgl it is
        // 1, from "^M"; if the restart left the first page marked as seen, the second reading
        // would give 0.
        int first = feed(pc, rid, c.before, 0, c.lpp, c.type, 1);
        pc.zero_page_count(rid, "prt1");
        EXPECT_EQ(pc.matcher().character_count(), 0);
        EXPECT_EQ(pc.matcher().lines(), 0);
        EXPECT_EQ(feed(pc, rid, c.after, 0, c.lpp, c.type, 1), 0);
        // The copy read again from its start gives the pages of the first.
        pc.zero_page_count(rid, "prt1");
        // The second reading goes in byte by byte although the first was fed whole, so the restart
        // has to give the same pages whatever the read size.
        EXPECT_EQ(feed(pc, rid, c.before, 1, c.lpp, c.type, 1), first);
    }
}

TEST(PageBoundaries, PrintingTranslatesInPlaceBeforeCounting) {
    HomeTree home;
    home.use();
    ::unsetenv("INDEX");
    home.write("constants/pcount", "n\n");
    zel::TranTable table;
    // Identity first, then three changed entries, so that only the characters under test are
    // translated. Without the identity part every other byte would turn into whatever the table
    // held before.
    for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i);
    table['x'] = '\f';
    table['#'] = '%';
    table['~'] = '^';

    struct Case {
        const char* type;
        std::string data, sent;
        int pages;
    };
    // None of the inputs holds a page mark until it is translated: "##Page: 1" counts only as
    // "%%Page: 1". A counter that looked at the bytes before translating them would find 0 pages
    // in each case.
    const Case cases[] = {
        {"simple", "axbxc", "a\fb\fc", 2},
        {"post-DSC", "##Page: 1\n", "%%Page: 1\n", 1},
        {"igp-vgl", "~M~,~-y", "^M^,^-y", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        zel::PageCounter pc;
        std::string buf = c.data;
        // The same buffer is checked after the call because the translated bytes in it are what
        // goes on to the printer.
        EXPECT_EQ(pc.page_check("RID0001", buf, &table, 66, 1, c.type), c.pages);
        EXPECT_EQ(buf, c.sent);

        // The spooler's call never changes the data.
        zel::PageCounter spool;
        std::string kept = c.data;
        spool.page_check("RID0002", kept, &table, 66, 0, c.type);
        EXPECT_EQ(kept, c.data);
    }
}

// ---------------------------------------------------------------------------
// Page index

TEST(PageIndex, IndexVariableOverridesConstantsFile) {
    struct Case {
        const char* env;   // nullptr: unset
        const char* file;  // nullptr: missing
        bool on;
    };
    // With the variable unset, only a file whose very first character is "y" turns the index on; a
    // leading blank, an empty file or a missing one leaves it off. A value starting with a small
    // "y" or "n" decides against the file. The other values, "x", "N" and the empty one, give the
    // file's answer.
    const Case cases[] = {
        {nullptr, nullptr, false}, {nullptr, "y\n", true},  {nullptr, "yes", true},
        {nullptr, "n\n", false},   {nullptr, "", false},    {nullptr, " y\n", false},
        {"no", "y\n", false},      {"yes", "n\n", true},    {"y", nullptr, true},
        {"x", "y\n", true},        {"", "n\n", false},      {"N", "y\n", true},
    };
    HomeTree home;
    home.use();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("INDEX=") + (c.env ? c.env : "(unset)") + " file=" +
                     (c.file ? c.file : "(missing)"));
        // The variable and the file are set before the counter is made, and both are set or
        // cleared in every round, so nothing is left over from the case before.
        if (c.env) ::setenv("INDEX", c.env, 1);
        else ::unsetenv("INDEX");
        if (c.file) home.write("constants/index", c.file);
        else home.remove("constants/index");
        EXPECT_EQ(zel::check_index(), c.on ? 1 : 0);

        std::string rid = rid_of(++n);
        zel::PageCounter pc;
        std::string data = "a\fb";
        // The count is 1 with or without an index: the setting decides only whether the file
        // appears.
        EXPECT_EQ(pc.page_check(rid, data, nullptr, 66, 0, "simple"), 1);
        EXPECT_EQ(home.exists("indices/" + rid), c.on);
    }
    ::unsetenv("INDEX");
}

TEST(PageIndex, ExistingIndexIsTruncatedAndReadBackByRecord) {
    HomeTree home;
    home.use();
    ::setenv("INDEX", "y", 1);
    // The old file is longer than the new index, which is four records or 32 bytes. Writing over
    // it without truncating would leave "z" bytes at the end and fail the comparison below.
    home.write("indices/RID0077", std::string(100, 'z'));
    {
        zel::PageCounter pc;
        // With two lines to a page, the 3-byte lines fill pages at offsets 6 and 12. The fifth
        // line ends at 15, where the form feed stands, so page 4 starts at 16.
        std::string data = rep("ab\n", 5) + "\fcd\n";
        EXPECT_EQ(pc.page_check("RID0077", data, nullptr, 2, 0, "simple"), 3);
        EXPECT_TRUE(pc.index_open());
    }
    EXPECT_EQ(home.read("indices/RID0077"), index_bytes({{1, 0}, {2, 6}, {3, 12}, {4, 16}}));

    zel::PageIndexEntry e{};
    // Records are numbered from 0, so record 2 is the third one, {3, 12}. The index holds records
    // 0 to 3, and asking for 4 is a failed read, unlike a missing index or a malformed id, which
    // are failures to open.
    ASSERT_EQ(zel::read_page_index("RID0077", 2, e), zel::IndexRead::ok);
    EXPECT_EQ(e.page, 3);
    EXPECT_EQ(e.offset, 12);
    EXPECT_EQ(zel::read_page_index("RID0077", 4, e), zel::IndexRead::read_failed);
    EXPECT_EQ(zel::read_page_index("RID0078", 0, e), zel::IndexRead::open_failed);
    EXPECT_EQ(zel::read_page_index("RID/../x", 0, e), zel::IndexRead::open_failed);
    ::unsetenv("INDEX");
}

// The restart of a text request takes the record of the restart page only
// when it is that page's own, at an offset not below 0; any other is a read
// failure with errno 0.
TEST(PageIndex, TextRestartRecordIsCheckedToBeWhatItClaims) {
    HomeTree home;
    home.use();
    // A restart at page p takes record p - 1, so page 2 finds {2, 46}. The third record claims
    // page 7 where page 3 belongs, and the fourth has the right page but a negative offset.
    home.write("indices/RID0077", index_bytes({{1, 0}, {2, 46}, {7, 52}, {4, -1}}));
    struct Case {
        int restart;
        zel::IndexRead result;
        int offset;  // of the record taken
    };
    const Case cases[] = {
        {2, zel::IndexRead::ok, 46},
        {3, zel::IndexRead::read_failed, 0},  // the record says page 7
        {4, zel::IndexRead::read_failed, 0},  // negative offset
        {5, zel::IndexRead::read_failed, 0},  // past the end of the index
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.restart);
        zel::PageIndexEntry e{};
        // A value the function would not set by itself goes in first, so that the 0 expected after
        // a failed read proves errno was cleared and not just left alone.
        errno = EBADF;
        EXPECT_EQ(zel::read_text_restart_record("RID0077", c.restart, e), c.result);
        if (c.result == zel::IndexRead::ok)
            EXPECT_EQ(e.offset, c.offset);
        else
            EXPECT_EQ(errno, 0);
    }
    zel::PageIndexEntry e{};
    EXPECT_EQ(zel::read_text_restart_record("RID0078", 2, e), zel::IndexRead::open_failed);
}

TEST(PageIndex, CreationFailureLogs304AndSpoolingGoesOn) {
    HomeTree home;
    home.use();
    ::setenv("INDEX", "y", 1);
    struct Case {
        const char* label;
        std::string rid;
        const char* logged;
    };
    // The numbers are Linux errno values: 22 (EINVAL) for an id of the wrong form, 40 (ELOOP) for
    // a symbolic link where the index should be, and 2 (ENOENT) for the missing folder.
    std::vector<Case> cases = {
        {"path outside indices", "RID/../../x", "error 22"},
        {"parent path", "../RID0001", "error 22"},
        {"short id", "RID001", "error 22"},
        {"long id", "RID00011", "error 22"},
        {"newline in id", "RID0001\n", "error 22"},
        {"link in place of the index", "RID0005", "error 40"},
        {"no indices directory", "RID0006", "error 2"},
    };
    home.write("victim", "keep");
    // The link points at a file with known content. Opening the index through it would truncate
    // that file, which the check after the loop would show.
    ASSERT_EQ(::symlink((home / "victim").c_str(), (home / "indices/RID0005").c_str()), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // This case has to stay last: the folder is moved away and not put back, so any case after
        // it would meet the missing folder too.
        if (c.rid == "RID0006") {
            ASSERT_EQ(::rename((home / "indices").c_str(), (home / "indices.off").c_str()), 0);
        }
        // Counting the lines beforehand lets the test ask for exactly one more after two calls:
        // the first failure is logged, and the counter then gives up the index but still finds
        // both pages each time.
        std::size_t before = home.log_lines().size();
        zel::PageCounter pc;
        std::string data = "a\fb\fc";
        EXPECT_EQ(pc.page_check(c.rid, data, nullptr, 66, 0, "simple"), 2);
        EXPECT_EQ(pc.page_check(c.rid, data, nullptr, 66, 0, "simple"), 2);  // no retry, no second line
        EXPECT_FALSE(pc.index_open());
        auto lines = home.log_lines();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_NE(lines.back().find("page index"), std::string::npos) << lines.back();
        EXPECT_NE(lines.back().find(c.logged), std::string::npos) << lines.back();
    }
    EXPECT_EQ(home.read("victim"), "keep");
    // The two path-like ids would land at these names, one level above the index folder, if they
    // were joined to it unchecked.
    EXPECT_FALSE(home.exists("x"));
    EXPECT_FALSE(home.exists("RID0001"));
    ::unsetenv("INDEX");
}

TEST(PageIndex, WriteFailureKeepsOnlyWholeRecords) {
    HomeTree home;
    home.use();
    ::setenv("INDEX", "y", 1);
    // The file size limit lets the first record and a half through.
    int code = zeltest::wait_exit(zeltest::fork_run([&] {
        // Going over a file size limit raises SIGXFSZ, which ends the process by default. Ignoring
        // it turns the event into a failed write that the counter can handle. The limit is lowered
        // in a child so that the test process keeps its own.
        std::signal(SIGXFSZ, SIG_IGN);
        // 20 bytes hold two whole 8-byte records and 4 bytes of the third. The index read
        // afterwards must hold just the first 16 bytes, since half a record would be misread as a
        // page.
        struct rlimit rl {20, 20};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) return 2;
        zel::PageCounter pc;
        std::string data = "a\fb\fc\fd\fe\ff";
        // Each check returns its own exit code, so a failure in the child shows in the parent
        // which step went wrong.
        if (pc.page_check("RID0009", data, nullptr, 66, 0, "simple") != 5) return 3;
        if (pc.index_open()) return 4;
        // Counting goes on without the index.
        if (pc.page_check("RID0009", data, nullptr, 66, 0, "simple") != 5) return 5;
        return 0;
    }));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(home.read("indices/RID0009"), index_bytes({{1, 0}, {2, 2}}));
    ::unsetenv("INDEX");
}

// ---------------------------------------------------------------------------
// Page-count file and progress messages on the scheduler queue

struct Received {
    long type;
    ssize_t size;
    zel::sched_msg body;
};

// Everything waiting on the queue of `key`, in order.
std::vector<Received> drain(int key = zel::kDefaultIpcKey) {
    // The queue is looked up without IPC_CREAT, so draining never makes one. No queue gives an
    // empty list, the same as a queue with nothing on it. Messages are removed as they are read,
    // so each call starts after the last one.
    std::vector<Received> out;
    int q = ::msgget(key, 0);
    if (q < 0) return out;
    for (;;) {
        // The buffer is declared inside the loop and zeroed each time, so a message shorter than
        // expected can't show bytes of the one before it.
        struct {
            long mtype;
            char body[256];  // larger than a message, to see the length sent
        } buf{};
        // Type 0 takes the oldest message of any type, which keeps the sending order. IPC_NOWAIT
        // makes the call fail on an empty queue instead of blocking, and that failure ends the
        // loop.
        ssize_t n = ::msgrcv(q, &buf, sizeof buf.body, 0, IPC_NOWAIT | MSG_NOERROR);
        if (n < 0) break;
        Received r{buf.mtype, n, {}};
        std::memcpy(&r.body, buf.body, sizeof r.body);
        out.push_back(r);
    }
    return out;
}

struct Want {
    int code;
    int value;
    const char* rid;
    const char* name;
};

// The sizes are compared with ASSERT so that the loop never indexes past a list that is too short.
// It leaves only this helper; the calling test goes on.
void expect_messages(const std::vector<Received>& got, const std::vector<Want>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        // Every message must have type 1 and a 64-byte body, not counting the type in front of it,
        // whatever command it carries.
        EXPECT_EQ(got[i].type, 1);
        EXPECT_EQ(got[i].size, 64);
        EXPECT_EQ(got[i].body.code, want[i].code);
        EXPECT_EQ(got[i].body.value, want[i].value);
        EXPECT_TRUE(zel::field_terminated(got[i].body.rid, sizeof got[i].body.rid));
        EXPECT_TRUE(zel::field_terminated(got[i].body.name, sizeof got[i].body.name));
        EXPECT_STREQ(got[i].body.rid, want[i].rid);
        EXPECT_STREQ(got[i].body.name, want[i].name);
    }
}

class PageMessages : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns_;  // first: the queue lives in the test's own namespace
    HomeTree home_;
    void SetUp() override {
        home_.use();
        // The senders find the queue through this file, so it must name the same key that the
        // fixture creates and drain() reads.
        home_.write("constants/msgqnumb", std::to_string(zel::kDefaultIpcKey) + "\n");
        home_.remove("constants/pcount");
        ::unsetenv("INDEX");
        // The queue as the scheduler makes it: senders never create it.
        ASSERT_NE(::msgget(zel::kDefaultIpcKey, IPC_CREAT | zel::kModeSchedQueue), -1);
    }
};

TEST_F(PageMessages, WithoutTheSchedulersQueueNothingIsSentAndNoQueueIsMade) {
    // The fixture's queue is removed first, as if the scheduler were not running. Both sends must
    // return normally, and the lookup at the end must still fail with ENOENT.
    int q = ::msgget(zel::kDefaultIpcKey, 0);
    ASSERT_EQ(::msgctl(q, IPC_RMID, nullptr), 0);
    home_.write("constants/pcount", "n\n");
    zel::PageCounter pc;
    pc.up_copy_count("RID0041", "lp");
    pc.zero_page_count("RID0041", "lp");
    EXPECT_EQ(::msgget(zel::kDefaultIpcKey, 0), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(PageMessages, BackEndCopyKeepsPageCountFileAndReportsToScheduler) {
    // Left over from an earlier print: zeroing must replace the number and also drop the text
    // behind it. The file is named "P" and the id's digits.
    home_.write("indices/P0042", "9999999\nleft over");
    zel::PageCounter pc;
    pc.zero_page_count("RID0042", "prt1");
    EXPECT_EQ(home_.read("indices/P0042"), "0000000\n");
    struct stat st {};
    ASSERT_EQ(::stat((home_ / "indices/P0042").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    std::string block = "page one\fpage two\fpage";
    // page_check only reports the two pages it found. The count in the file moves when
    // up_page_count is called, twice for those and once for the page left open, which makes 3.
    int pages = pc.page_check("RID0042", block, nullptr, 66, 1, "simple");
    ASSERT_EQ(pages, 2);
    for (int i = 0; i < pages; ++i) pc.up_page_count("RID0042", "prt1");
    pc.up_page_count("RID0042", "prt1");  // the last, unfinished page
    EXPECT_EQ(home_.read("indices/P0042"), "0000003\n");
    pc.up_copy_count("RID0042", "prt1");
    pc.set_page_count("RID0042", 1234567, "PP");
    EXPECT_EQ(home_.read("indices/P0042"), "1234567\n");
    // A smaller number after a seven-digit one is padded back to seven digits, so no digit of the
    // old value stays in the file.
    pc.set_page_count("RID0042", 3, "PP");
    EXPECT_EQ(home_.read("indices/P0042"), "0000003\n");
    pc.close_pc();
    EXPECT_FALSE(pc.page_file_in_use());

    // The file records the pages; no command 9 is sent beside it.
    expect_messages(drain(), {{15, 0, "RID0042", "prt1"},
                              {14, 0, "RID0042", "prt1"},
                              {13, 1234567, "RID0042", "PP"},
                              {13, 3, "RID0042", "PP"}});
}

TEST_F(PageMessages, PcountSettingChoosesFileOrCommand9) {
    struct Case {
        const char* pcount;  // nullptr: missing
        bool file;
    };
    // Only a first character of "n" turns the file off. A missing or empty setting keeps it on,
    // the reverse of the index setting, where missing or empty means off.
    const Case cases[] = {{nullptr, true}, {"y\n", true}, {"", true}, {"\n", true}, {"yes", true},
                          {"n\n", false},  {"no", false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pcount ? c.pcount : "(missing)");
        if (c.pcount) home_.write("constants/pcount", c.pcount);
        else home_.remove("constants/pcount");
        EXPECT_EQ(zel::new_pg_count(), c.file ? 1 : 0);

        std::string rid = rid_of(++n);
        zel::PageCounter pc;
        pc.up_page_count(rid, "lp0");
        pc.up_page_count(rid, "lp0");
        EXPECT_EQ(pc.pages_printed(), 2);
        EXPECT_EQ(home_.exists("indices/P" + rid.substr(3)), c.file);
        // Exactly one of the two records the pages: the file with no messages, or one command 9
        // for each page and no file. Draining in both branches also leaves the queue empty for the
        // next case.
        if (c.file) {
            EXPECT_EQ(home_.read("indices/P" + rid.substr(3)), "0000002\n");
            expect_messages(drain(), {});
        } else {
            expect_messages(drain(), {{9, 0, rid.c_str(), "lp0"}, {9, 0, rid.c_str(), "lp0"}});
        }
    }
}

TEST_F(PageMessages, PageCountFileThatCannotBeMadeFallsBackToCommand9) {
    // The fixture removed the pcount setting, so a file is wanted here, but its folder is gone.
    // The counter has to notice this by itself and report the page by message instead of losing
    // it.
    ASSERT_EQ(::rename((home_ / "indices").c_str(), (home_ / "indices.off").c_str()), 0);
    zel::PageCounter pc;
    std::string block = "a\fb";
    EXPECT_EQ(pc.page_check("RID0003", block, nullptr, 66, 1, "simple"), 1);
    EXPECT_FALSE(pc.page_file_in_use());
    pc.up_page_count("RID0003", "lp1");
    expect_messages(drain(), {{9, 0, "RID0003", "lp1"}});
}

TEST_F(PageMessages, SpoolFailureSendsPagesTotal) {
    zel::PageCounter pc;
    std::string block = rep("line\n", 70);
    EXPECT_EQ(pc.page_check("RID0010", block, nullptr, 66, 0, "simple"), 1);
    // The value sent is the argument, 2, and not the 1 that page_check found in the 70 lines.
    pc.set_page_count("RID0010", 2, "PT");
    expect_messages(drain(), {{13, 2, "RID0010", "PT"}});
}

TEST_F(PageMessages, NamesAreCutToTheFieldAndBadIdsSendNothing) {
    zel::PageCounter pc;
    pc.up_copy_count("RID0001", std::string(40, 'p'));
    // Each bad id goes through all four calls on a counter of its own. The single message drained
    // at the end is the one sent for the good id, so none of these calls put anything on the
    // queue.
    for (const char* bad : {"RID/../x", "RID12", "", "RID0001\n", "RID0001 "}) {
        zel::PageCounter other;
        other.zero_page_count(bad, "lp");
        other.up_copy_count(bad, "lp");
        other.set_page_count(bad, 4, "PP");
        other.up_page_count(bad, "lp");
        EXPECT_FALSE(other.page_file_in_use());
    }
    expect_messages(drain(), {{14, 0, "RID0001", "ppppppppppppppppppp"}});
}

TEST_F(PageMessages, PagesTotalOnlyWhileQueueHoldsAtMost38) {
    // The fixture has already made this queue, so IPC_CREAT just returns its id.
    int q = ::msgget(zel::kDefaultIpcKey, IPC_CREAT | 0666);
    ASSERT_GE(q, 0);
    zel::SchedMsgBuf filler{};
    filler.mtype = 1;
    filler.body.code = 17;
    for (int i = 0; i < 38; ++i) ASSERT_EQ(::msgsnd(q, &filler, sizeof filler.body, IPC_NOWAIT), 0);

    zel::PageCounter pc;
    pc.set_page_count("RID0020", 5, "PT");  // 38 waiting: sent, 39 now
    pc.set_page_count("RID0020", 6, "PT");  // 39 waiting: dropped without waiting
    auto got = drain();
    // The total and the last value are checked together: 39 messages ending in 5 show that the
    // second total was the one dropped, not an older message.
    ASSERT_EQ(got.size(), 39u);
    EXPECT_EQ(got.back().body.code, 13);
    EXPECT_EQ(got.back().body.value, 5);
    EXPECT_STREQ(got.back().body.name, "PT");
}

TEST_F(PageMessages, WaitingSendsWaitForRoomButNotForEver) {
    int q = ::msgget(zel::kDefaultIpcKey, IPC_CREAT | 0666);
    ASSERT_GE(q, 0);
    // The settings are read first because IPC_SET also writes the queue's owner and mode. Only the
    // byte limit changes, to 128, which two 64-byte messages fill completely.
    struct msqid_ds ds {};
    ASSERT_EQ(::msgctl(q, IPC_STAT, &ds), 0);
    ds.msg_qbytes = 2 * sizeof(zel::sched_msg);  // room for two messages
    ASSERT_EQ(::msgctl(q, IPC_SET, &ds), 0);
    zel::SchedMsgBuf filler{};
    filler.mtype = 1;
    filler.body.code = 17;
    for (int i = 0; i < 2; ++i) ASSERT_EQ(::msgsnd(q, &filler, sizeof filler.body, IPC_NOWAIT), 0);

    // Nobody reads: the send gives up after its wait, and the caller goes on.
    zel::PageCounter pc;
    // A short wait keeps the test quick, as both sends below have to run it out. The queue must
    // then still hold only the two fillers.
    pc.set_send_wait(std::chrono::milliseconds(300));
    pc.set_page_count("RID0030", 7, "PP");
    pc.up_copy_count("RID0030", "lp");
    ASSERT_EQ(::msgctl(q, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_qnum, 2u);

    // A reader makes room while the send waits: the message arrives.
    pc.set_send_wait(std::chrono::seconds(60));
    // The child takes one filler off after 0.3 seconds, well within the 60-second wait, while the
    // parent is expected to be blocked in its send. One filler and the new message remain, so the
    // message is at index 1.
    pid_t reader = zeltest::fork_run([&] {
        struct timespec ts {0, 300 * 1000 * 1000};
        ::nanosleep(&ts, nullptr);
        zel::SchedMsgBuf buf{};
        return ::msgrcv(q, &buf, sizeof buf.body, 1, 0) == 64 ? 0 : 1;
    });
    pc.set_page_count("RID0030", 8, "PP");
    EXPECT_EQ(zeltest::wait_exit(reader), 0);
    auto got = drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].body.code, 13);
    EXPECT_EQ(got[1].body.value, 8);
    EXPECT_STREQ(got[1].body.rid, "RID0030");
}

TEST_F(PageMessages, PageCountEndsTheProcessWhenTheQueueIsGone) {
    home_.write("constants/pcount", "n\n");
    // A child is needed because the last call is expected to end the process. Exit code 8 can only
    // come from inside that call: 2 means the queue could not be removed, and 0 that the call came
    // back.
    int code = zeltest::wait_exit(zeltest::fork_run([] {
        zel::PageCounter pc;
        pc.up_page_count("RID0040", "lp");  // opens the queue
        int q = ::msgget(zel::kDefaultIpcKey, 0);
        if (q < 0 || ::msgctl(q, IPC_RMID, nullptr) != 0) return 2;
        pc.up_copy_count("RID0040", "lp");  // other sends ignore the loss
        pc.up_page_count("RID0040", "lp");
        return 0;
    }));
    EXPECT_EQ(code, 8);
}

}  // namespace
