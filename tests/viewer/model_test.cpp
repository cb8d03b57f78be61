// The viewer's report model without a terminal: queue entries and purge,
// the page index, page layout, paging, search across pages in both
// directions with its stop flag, and the byte-exact copy of page ranges.
#include "page_index.h"
#include "zelvwrep.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <fcntl.h>
#include <unistd.h>

using namespace zelview;
using viewer_test::index_of;

namespace {

// Five pages of ten lines; page p holds "page p line l" and, on line 4 of
// pages 2 and 4, the word Total.
struct FivePages {
    zeltest::HomeTree home;
    std::string bytes;
    std::vector<std::int32_t> offsets;
    FivePages() {
        for (int p = 1; p <= 5; ++p) {
            offsets.push_back(static_cast<std::int32_t>(bytes.size()));
            for (int l = 1; l <= 10; ++l) {
                bytes += "page " + std::to_string(p) + " line " + std::to_string(l);
                if (l == 4 && (p == 2 || p == 4)) bytes += "   Total 12";
                bytes += "\n";
            }
            bytes += "\f";
        }
        home.write("reports/RID0001", bytes);
        home.write("indices/RID0001", index_of(offsets));
    }
    Report open(int rows = 10) {
        Report r;
        EXPECT_EQ(r.open(home / "reports/RID0001", home / "indices/RID0001", rows, 256), "");
        return r;
    }
};

TEST(ViewerQueueEntry, KeysPurgeAndLinesPerPage) {
    QueueEntry q = parse_queue_entry("US alice\nDT office\nTT Monthly invoices run\nFM plain\nHO host!alice\n"
                                     "LP 072\nOP purge,x\nFT postscript\n");
    EXPECT_EQ(q.user, "alice");
    EXPECT_EQ(q.dest, "office");
    EXPECT_EQ(q.title, "Monthly invoices run");
    EXPECT_EQ(q.host, "host!alice");
    EXPECT_EQ(lines_per_page(q.lines), 72);
    EXPECT_TRUE(postscript_type(q.type));
    EXPECT_TRUE(purge_asked(q.options));
    struct {
        const char* options;
        bool purge;
    } cases[] = {{"purge", true}, {"purge,nopurge", false}, {"keep,purge", false}, {"", false}};
    for (auto& c : cases) EXPECT_EQ(purge_asked(c.options), c.purge) << c.options;
    for (const char* lp : {"", "0", "257", "abc"}) EXPECT_EQ(lines_per_page(lp), 66) << lp;
    // A value stops at a control character: nothing of the next line leaks in.
    EXPECT_EQ(parse_queue_entry("TT ab\x01" "cd\n").title, "ab");
    EXPECT_EQ(picker_row("RID0001", q).size(), 61u);
}

// The owner's line comes after the options and the title, which the
// submitter makes as long as they like: the entry is read from the whole
// file, so a request with a long title is still its owner's. A read that
// fails says so.
TEST(ViewerQueueEntry, IsReadWholeAndAReadThatFailsSaysSo) {
    char path[] = "/tmp/zelvwq.XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string text = "OP " + std::string(250, 'o') + "\nDT office\nST 0\nTT " + std::string(200, 't') +
                             "\nLP 060\nUS bob\nTE 000000000000\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    long got = 0;
    QueueEntry q = read_queue_entry(fd, got);
    ::close(fd);
    ::unlink(path);
    EXPECT_EQ(got, static_cast<long>(text.size()));
    EXPECT_EQ(q.user, "bob");
    EXPECT_EQ(q.dest, "office");
    EXPECT_EQ(lines_per_page(q.lines), 60);

    int dir = ::open("/tmp", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    q = read_queue_entry(dir, got);
    ::close(dir);
    EXPECT_EQ(got, -1);
    EXPECT_FALSE(q.has_user);
}

TEST(ViewerIndex, RecordsSpansAndRefusedIndexes) {
    auto o = parse_index(index_of({0, 100, 250}));
    ASSERT_TRUE(o);
    EXPECT_EQ(record_span(*o, 1).offset, 100);
    EXPECT_EQ(record_span(*o, 1).size, 150u);
    EXPECT_EQ(record_span(*o, 2).size, kPageBytesMax);
    EXPECT_EQ(record_span(*parse_index(index_of({0, 100000})), 0).size, kPageBytesMax);
    EXPECT_FALSE(parse_index(""));
    EXPECT_FALSE(parse_index(index_of({0, 10}).substr(0, 12)));
    EXPECT_FALSE(parse_index(index_of({0, 50, 10})));  // backwards
    EXPECT_FALSE(parse_index(index_of({-5})));
}

TEST(ViewerLayout, FormFeedsCarriageReturnsAndLimits) {
    PageTable t = layout_page("ab\fc\nxyz\rQ\n" + std::string(300, 'w') + "\n", 4, 132);
    EXPECT_EQ(t.lines[0].substr(0, 4), "abc ");
    EXPECT_EQ(t.lines[1].substr(0, 4), "Qyz ");
    EXPECT_EQ(t.lines[2], std::string(132, 'w'));
    EXPECT_EQ(t.longest, 132);
    EXPECT_EQ(layout_page(std::string(10, '\n') + "late", 4, 80).longest, 0);  // lines past the page dropped
}

TEST(ViewerReport, PagingStopsAtBothEnds) {
    FivePages f;
    Report r = f.open();
    EXPECT_EQ(r.page_count(), 5);
    EXPECT_EQ(r.page(), 1);
    EXPECT_FALSE(r.prev());
    EXPECT_EQ(r.table().lines[0].substr(0, 13), "page 1 line 1");
    ASSERT_TRUE(r.go(5));
    EXPECT_EQ(r.table().lines[9].substr(0, 14), "page 5 line 10");
    EXPECT_FALSE(r.next());
    EXPECT_EQ(r.page(), 5);
    EXPECT_FALSE(r.go(0));
    // A missing or empty index makes the report unviewable, named by its path.
    f.home.write("indices/RID0002", "");
    f.home.write("reports/RID0002", "x");
    Report bad;
    EXPECT_EQ(bad.open(f.home / "reports/RID0002", f.home / "indices/RID0002", 66, 256), f.home / "indices/RID0002");
    EXPECT_EQ(bad.open(f.home / "reports/RID0002", f.home / "indices/RID0009", 66, 256), f.home / "indices/RID0009");
}

// A report without a page index: its pages are those the spooler's index
// would hold for its data type and lines per page, whatever the size of
// the reads, and the report pages through them as through an index.
TEST(ViewerReport, PagesCountedWithoutAnIndex) {
    const struct Case {
        const char* what;
        const char* type;
        int lines;
        std::string data;
        std::vector<std::int64_t> offsets;
    } cases[] = {
        {"lines per page", "simple", 3, "1\n2\n3\n4\n5\n6\n7\n", {0, 6, 12}},
        {"a page that the last line fills begins no page", "simple", 3, "1\n2\n3\n", {0}},
        {"form feeds only", "default", 0, "one\n\ftwo\n\fthree\n", {0, 5, 10}},
        {"a final form feed begins no page", "simple", 66, "one\n\f", {0}},
        {"page comments", "post-NR", 66, "%!PS-Adobe\n%%Page: 1 1\nA\n%%Page: 2 2\nB\n", {0, 11, 25}},
        {"a type whose pages are not counted is one page", "graphics", 3, "1\n2\n3\n4\n5\n6\n7\n", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PageOffsets whole(c.type, c.lines);
        whole.feed(c.data);
        EXPECT_EQ(whole.offsets(), c.offsets);
        PageOffsets bytewise(c.type, c.lines);
        for (char b : c.data) bytewise.feed(std::string_view(&b, 1));
        EXPECT_EQ(bytewise.offsets(), c.offsets);
    }

    FivePages f;
    Report r;
    // Pages of ten lines that form feeds end, on a form of 66 lines.
    ASSERT_EQ(r.open_counted(f.home / "reports/RID0001", "simple", 66, 10, 256), "");
    EXPECT_EQ(r.page_count(), 5);
    EXPECT_EQ(std::vector<std::int64_t>(f.offsets.begin(), f.offsets.end()), r.offsets());
    ASSERT_TRUE(r.go(4));
    EXPECT_EQ(r.table().lines[3].substr(0, 24), "page 4 line 4   Total 12");
    EXPECT_EQ(r.open_counted(f.home / "reports/RID0009", "simple", 10, 10, 256), f.home / "reports/RID0009");
}

TEST(ViewerSearch, LineMatchesCaseAndRanges) {
    EXPECT_EQ(find_forward("the TOTAL total", "Total", 0, 0, 255, false), 4);
    EXPECT_EQ(find_forward("the TOTAL total", "Total", 0, 0, 255, true), -1);
    EXPECT_EQ(find_forward("the TOTAL total", "total", 5, 0, 255, true), 10);
    EXPECT_EQ(find_forward("abcdef", "cde", 0, 0, 3, true), -1);  // longer than the column range
    EXPECT_EQ(find_backward("ab ab ab", "ab", 7, 0, true), 6);
    EXPECT_EQ(find_backward("ab ab ab", "ab", 6, 0, true), 3);
    EXPECT_EQ(find_backward("ab ab ab", "ab", 7, 4, true), 6);
    EXPECT_EQ(find_backward("ab ab ab", "ab", 5, 4, true), -1);
}

TEST(ViewerSearch, ForwardAndBackwardAcrossPagesAndTheStopFlag) {
    FivePages f;
    Report r = f.open();
    SearchRect all{0, 9, 0, 255};
    std::vector<int> seen;
    auto m = search_forward(r, "total", 0, 0, all, false, nullptr, [&](int p) { seen.push_back(p); });
    ASSERT_TRUE(m);
    EXPECT_EQ(m->page, 2);
    EXPECT_EQ(m->line, 3);
    EXPECT_EQ(m->col, 16);
    EXPECT_EQ(r.page(), 2);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    // The next one starts a column on and finds page 4.
    m = search_forward(r, "Total", m->line, m->col + 1, all, true, nullptr, {});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->page, 4);
    // Nothing after page 4: the report goes back to the page the search began on.
    EXPECT_FALSE(search_forward(r, "Total", m->line, m->col + 1, all, true, nullptr, {}));
    EXPECT_EQ(r.page(), 4);
    // Backward from page 5 finds page 4, then page 2.
    ASSERT_TRUE(r.go(5));
    m = search_backward(r, "Total", 9, 255, all, true, nullptr, {});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->page, 4);
    m = search_backward(r, "Total", m->line, m->col - 1 + 4, all, true, nullptr, {});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->page, 2);
    // A rectangle that leaves out line 4 finds nothing.
    ASSERT_TRUE(r.go(1));
    EXPECT_FALSE(search_forward(r, "Total", 0, 0, SearchRect{4, 9, 0, 255}, true, nullptr, {}));
    // A cleared stop flag ends the search as not found, back on its page.
    volatile std::sig_atomic_t go_on = 0;
    EXPECT_FALSE(search_forward(r, "Total", 0, 0, all, true, &go_on, {}));
    EXPECT_EQ(r.page(), 1);
}

// A report of the given pages, opened at `rows` lines of `cols` columns.
struct PagesReport {
    zeltest::HomeTree home;
    Report r;
    PagesReport(const std::vector<std::string>& pages, int rows, int cols) {
        std::string bytes;
        std::vector<std::int32_t> offsets;
        for (const auto& p : pages) {
            offsets.push_back(static_cast<std::int32_t>(bytes.size()));
            bytes += p;
        }
        home.write("reports/RID0001", bytes);
        home.write("indices/RID0001", index_of(offsets));
        EXPECT_EQ(r.open(home / "reports/RID0001", home / "indices/RID0001", rows, cols), "");
    }
};

struct Found {
    int page, line, col;
    bool operator==(const Found&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Found& f) {
    return o << "(" << f.page << "," << f.line << "," << f.col << ")";
}

// Every match the search reaches by stepping on from each match (forward: a
// column on; backward: ending a column before), from the first page's top or
// the last page's bottom.
std::vector<Found> all_by_search(Report& r, std::string_view text, SearchRect rect, bool exact, bool forward) {
    std::vector<Found> out;
    r.go(forward ? 1 : r.page_count());
    int line = forward ? 0 : rect.to_line, col = forward ? 0 : rect.to_col;
    const int n = static_cast<int>(text.size());
    while (auto m = forward ? search_forward(r, text, line, col, rect, exact, nullptr, {})
                            : search_backward(r, text, line, col, rect, exact, nullptr, {})) {
        out.push_back({m->page, m->line, m->col});
        line = m->line;
        col = forward ? m->col + 1 : m->col + n - 2;
    }
    return out;
}

// The same matches found the plain way: every page laid out and every line of
// the rectangle compared, in the order the search meets them.
std::vector<Found> all_by_layout(const Report& r, std::string_view text, SearchRect rect, bool exact, bool forward) {
    std::vector<Found> out;
    const int n = static_cast<int>(text.size());
    const int last_line = std::min(rect.to_line, r.rows() - 1);
    for (int i = 0; i < r.page_count(); ++i) {
        int p = forward ? i + 1 : r.page_count() - i;
        PageTable t = layout_page(*r.page_bytes(p), r.rows(), r.cols());
        for (int j = 0; j <= last_line - rect.from_line; ++j) {
            int l = forward ? rect.from_line + j : last_line - j;
            const std::string& s = t.lines[static_cast<std::size_t>(l)];
            if (forward) {
                for (int c = find_forward(s, text, 0, rect.from_col, rect.to_col, exact); c >= 0;
                     c = find_forward(s, text, c + 1, rect.from_col, rect.to_col, exact))
                    out.push_back({p, l, c});
            } else {
                for (int c = find_backward(s, text, rect.to_col, rect.from_col, exact); c >= 0;
                     c = find_backward(s, text, c + n - 2, rect.from_col, exact))
                    out.push_back({p, l, c});
            }
        }
    }
    return out;
}

void expect_same_matches(Report& r, const std::vector<std::string>& texts, const std::vector<SearchRect>& rects) {
    for (const auto& text : texts)
        for (const auto& rect : rects)
            for (bool exact : {true, false})
                for (bool forward : {true, false}) {
                    auto got = all_by_search(r, text, rect, exact, forward);
                    EXPECT_EQ(got, all_by_layout(r, text, rect, exact, forward))
                        << "text [" << text << "] exact " << exact << " forward " << forward << " lines "
                        << rect.from_line << "-" << rect.to_line << " columns " << rect.from_col << "-"
                        << rect.to_col << " rows " << r.rows() << " cols " << r.cols();
                }
}

// The search looks at a page's bytes before laying it out: it must still
// find exactly what the laid-out page shows, whatever the layout does to the
// bytes (form feeds dropped and joining what they split, carriage returns
// overwriting, lines and columns past the page cut off, blanks filling each
// line) and whatever it leaves as it is (tabs, backspaces, case).
TEST(ViewerSearch, SameMatchesAsTheLaidOutPages) {
    const std::vector<std::string> pages = {
        "plain NEEDLE here\nnothing\n\f",
        "no match on this page\nat all\n\f",
        "form feed inside NEE\fDLE joins\n",
        "two feeds inside NE\f\fEDLE\n\f",
        "feeds beside line ends NEE\f\nDLE \n\fNEEDLE\f\f\n",
        "split by a line end NEE\nDLE\n\fNEEDLE\f\nend\f",
        "overwritten NEEDLE\rXX and  new\rXXXXXXXXXXXXXNEEDLE\n",
        "tab NEE\tDLE and overstrike N\bNEEDLE and N\bN\n\f",
        "lower needle and MiXeD NeEdLe\n",
        std::string(90, '.') + "NEEDLE past eighty columns\n",
        "1\n2\n3\n4\n5\n6\nNEEDLE on line seven\n",
        "ends in NEEDLE\nNEEDLE\n\nDLE\n",
        "\fNEEDLE\f\rafter\f",
        "",
    };
    const std::vector<std::string> texts = {"NEEDLE", "needle", "DLE   ", "E\tD", "N\bN", "EE", "  ", " N", ""};
    const std::vector<SearchRect> rects = {{0, 255, 0, 255}, {1, 4, 3, 40}};
    for (auto [rows, cols] : {std::pair{66, 256}, std::pair{5, 80}}) {
        PagesReport rep(pages, rows, cols);
        expect_same_matches(rep.r, texts, rects);
    }
}

// The same over many pages of random bytes from a small alphabet, dense with
// the layout's control characters.
TEST(ViewerSearch, SameMatchesOnRandomPages) {
    const std::string alphabet = "NEDLnedl    \n\n\r\f\t\b";
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    std::vector<std::string> pages(120);
    for (auto& p : pages) {
        p.resize(next() % 400);
        for (auto& c : p) c = alphabet[next() % alphabet.size()];
    }
    PagesReport rep(pages, 8, 30);
    expect_same_matches(rep.r, {"NEED", "need", "ED", "D  ", "L\tN", "E\bE"}, {{0, 255, 0, 255}, {2, 5, 4, 20}});
}

TEST(ViewerExtract, PageRangesByteForByte) {
    FivePages f;
    auto o = parse_index(index_of(f.offsets));
    int in = ::open((f.home / "reports/RID0001").c_str(), O_RDONLY);
    int out = ::open((f.home / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(copy_records(in, *o, 1, 2, out), 0);
    ::close(out);
    EXPECT_EQ(f.home.read("out"), f.bytes.substr(f.offsets[1], f.offsets[3] - f.offsets[1]));
    out = ::open((f.home / "out").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_EQ(copy_records(in, *o, 3, 4, out), 0);  // through the last page: to the end of the file
    ::close(out);
    ::close(in);
    EXPECT_EQ(f.home.read("out"), f.bytes.substr(f.offsets[3]));
}

TEST(ViewerSwitch, HexSequences) {
    std::string s = decode_switch("1b63");
    EXPECT_EQ(s.size(), 50u);
    EXPECT_EQ(s.substr(0, 2), "\x1b" "c");
    EXPECT_EQ(s.substr(2), std::string(48, '\0'));
    EXPECT_EQ(decode_switch("1bzz"), std::string(50, '\0'));
    EXPECT_EQ(decode_switch(std::string(200, 'a')), std::string(50, '\xaa'));
}

}  // namespace

namespace {

TEST(ViewerHistory, RecordRoundTripAndRefusedNames) {
    History h{"/usr/tovrix/archive/20231114", "1700000000k", "RID0042"};
    std::string rec = history_record(h);
    ASSERT_EQ(rec.size(), kHistorySize);
    EXPECT_EQ(rec.substr(256, 14), "1700000000k   ");
    EXPECT_EQ(rec[277], '\0');
    auto back = parse_history(rec);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->dir, h.dir);
    EXPECT_EQ(back->name, h.name);
    EXPECT_EQ(back->rid, h.rid);
    EXPECT_FALSE(parse_history(rec.substr(0, 277)));
    for (const char* name : {"../x", ".hidden", "", "a b"})
        EXPECT_FALSE(parse_history(history_record(History{"/d", name, "RID0001"}))) << name;
}

}  // namespace

namespace {

TEST(ViewerArchiveForm, CriteriaDates) {
    struct {
        const char *y, *m, *d, *from, *to;
    } cases[] = {
        {"2023", "  ", " 5", "20230105", "20231205"},
        {"2023", "", "", "20230101", "20231231"},
        {"2023", " 7", "12", "20230712", "20230712"},
        {"    ", "03", "04", "", ""},
    };
    for (auto& c : cases) {
        EXPECT_EQ(criteria_date(c.y, c.m, c.d, "01", "01"), c.from) << c.y << c.m << c.d;
        EXPECT_EQ(criteria_date(c.y, c.m, c.d, "12", "31"), c.to) << c.y << c.m << c.d;
    }
}

}  // namespace
