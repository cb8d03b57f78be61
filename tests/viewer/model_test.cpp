// The viewer's report model without a terminal: queue entries and purge,
// the page index, page layout, paging, search across pages in both
// directions with its stop flag, and the byte-exact copy of page ranges.
#include "zelvwrep.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace zelview;

namespace {

std::string index_of(const std::vector<std::int32_t>& offsets) {
    std::string out;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        std::int32_t rec[2] = {static_cast<std::int32_t>(i + 1), offsets[i]};
        out.append(reinterpret_cast<const char*>(rec), 8);
    }
    return out;
}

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
