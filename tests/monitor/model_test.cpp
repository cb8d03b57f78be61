// The monitor's request rows without a terminal: the full scan from the queue
// files (scheduler down) and from the request table (a real scheduler), the
// five filters, the sort, option text and purge flag, page counts and sizes,
// the attention status, and the list lines and paging built from the rows.
#include "dispatch_support.h"
#include "zelstatdet.h"
#include "zelstatlist.h"
#include "zelstatq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace zelstat;
using dispatch_test::record;

namespace {

std::string text_of(const std::vector<std::string>& lines) {
    std::string t;
    for (const auto& l : lines) t += l + "\n";
    return t;
}

class MonitorRows : public ::testing::Test {
protected:
    zeltest::HomeTree home;
    Settings settings;
    void SetUp() override {
        home.use();
        settings.local_host = "here";
    }
    void queue(const std::string& rid, const std::map<std::string, std::string>& with = {}) const {
        home.write_queue_file(rid, record(rid, with));
    }
    std::vector<std::string> rids(const Scan& s) const {
        std::vector<std::string> out;
        for (const auto& r : s.rows) out.push_back(r.rid);
        return out;
    }
};

// Unprinted before printed, then priority, then time queued; rows equal on
// all three keep the order of their request ids. The rows are put in order
// in place, through permutation cycles of several lengths.
TEST_F(MonitorRows, SortKeepsTiesInRequestOrder) {
    struct {
        const char *rid, *st, *pr, *tl;
    } reqs[] = {
        {"RID0001", "1", "10", "000000000005"}, {"RID0002", "0", "20", "000000000003"},
        {"RID0003", "0", "10", "000000000009"}, {"RID0004", "8", "05", "000000000001"},
        {"RID0005", "0", "10", "000000000009"}, {"RID0006", "0", "20", "000000000001"},
        {"RID0007", "0", "10", "000000000002"}, {"RID0008", "1", "10", "000000000005"},
    };
    for (const auto& q : reqs) queue(q.rid, {{"ST", q.st}, {"PR", q.pr}, {"TL", q.tl}});
    Scan s;
    ASSERT_EQ(read_dir(Filter{}, settings, s), 0);
    EXPECT_EQ(rids(s), (std::vector<std::string>{"RID0007", "RID0003", "RID0005", "RID0006", "RID0002", "RID0004",
                                                  "RID0001", "RID0008"}));
    for (const auto& r : s.rows) {
        auto q = std::find_if(std::begin(reqs), std::end(reqs), [&](const auto& x) { return r.rid == x.rid; });
        ASSERT_NE(q, std::end(reqs));
        EXPECT_EQ(r.priority, q->pr) << r.rid;  // each row whole after the moves
        EXPECT_EQ(r.time_queued, q->tl) << r.rid;
    }
}

TEST_F(MonitorRows, ScanOfQueueFilesWithTheSchedulerDown) {
    queue("RID0001", {{"TT", "first"}, {"ST", "0"}, {"PR", "20"}});
    queue("RID0002", {{"TT", "second"}, {"ST", "4"}, {"PR", "10"}});
    home.write("queues/notarequest", "DT lp1\nUS ann\n");
    Scan s;
    ASSERT_EQ(read_dir(Filter{}, settings, s), 0);
    EXPECT_EQ(s.source, ScanSource::queue_files);
    ASSERT_EQ(rids(s), (std::vector<std::string>{"RID0002", "RID0001"}));
    const Row& r = s.rows[1];
    EXPECT_EQ(r.title, "first");
    EXPECT_EQ(r.owner, "ann");
    EXPECT_EQ(r.dest, "lp1");
    EXPECT_EQ(r.status, stext(StatusText::ready, 5));
    EXPECT_EQ(r.host, "here!ann");
    EXPECT_EQ(s.rows[0].status, stext(StatusText::activ, 5));
}

// Each ST value shows its status text, up to the table's last entry (10,
// timed); a value beyond the table or no number shows as it stands.
TEST_F(MonitorRows, StatusTextOfEveryStateUpToTheLastOfTheTable) {
    const std::pair<const char*, StatusText> table[] = {
        {"0", StatusText::ready}, {"1", StatusText::prntd},     {"2", StatusText::intrd},
        {"3", StatusText::proc},  {"4", StatusText::activ},     {"5", StatusText::cancelled},
        {"6", StatusText::fpend}, {"7", StatusText::susp},      {"8", StatusText::xfer},
        {"9", StatusText::spool}, {"10", StatusText::timed},
    };
    for (const auto& [st, text] : table) {
        EXPECT_EQ(status_text(st), stext(text, 5)) << st;
        EXPECT_FALSE(status_text(st).empty()) << st;
    }
    for (const char* st : {"11", "99", "-1", "1x", "007", ""}) EXPECT_EQ(status_text(st), st);

    // The last entry on a row of the scan.
    queue("RID0001", {{"ST", "10"}});
    queue("RID0002", {{"ST", "11"}});
    Scan s;
    ASSERT_EQ(read_dir(Filter{}, settings, s), 0);
    ASSERT_EQ(s.rows.size(), 2u);
    for (const Row& r : s.rows) EXPECT_EQ(r.status, r.rid == "RID0001" ? stext(StatusText::timed, 5) : "11") << r.rid;
}

TEST_F(MonitorRows, EmptyQueueGivesNoRowsAndAnUnreadableDirectoryIsAnError) {
    Scan s;
    EXPECT_EQ(read_dir(Filter{}, settings, s), -1);
    EXPECT_TRUE(s.rows.empty());
    home.remove("queues");
    EXPECT_EQ(read_dir(Filter{}, settings, s), -2);
}

// Keys count only at the start of a line: a title that holds "US " or "DT "
// names no owner and no destination.
TEST_F(MonitorRows, KeysAreTakenOnlyAtTheStartOfALine) {
    Row row;
    ASSERT_TRUE(fill_row("TT STATUS REPORT\nDT lp1\nUS ann\n", Filter{}, settings, row));
    EXPECT_EQ(row.owner, "ann");
    EXPECT_EQ(row.title, "STATUS REPORT");
    Row none;
    EXPECT_FALSE(fill_row("TT STATUS REPORT DT x\nPR 20\n", Filter{}, settings, none));
}

TEST_F(MonitorRows, TheFiveFilters) {
    struct Case {
        const char* what;
        Filter f;
        std::map<std::string, std::string> rec;
        bool shown;
    };
    Filter held;
    held.status = "99";
    Filter ready;
    ready.status = "0";
    ready.status_name = "READY";
    Filter form;
    form.form = "wide";
    Filter prefix;
    prefix.title = "Rep";
    Filter anywhere;
    anywhere.title = "*port";
    Filter user;
    user.header_type = 1;
    user.ulist = "bob";
    Filter one;
    one.single_printer = true;
    one.dlist = "lp2";
    Filter visible;
    visible.printer_list = true;
    visible.dest_names = {"lp1", "lp3"};
    const std::vector<Case> cases = {
        {"held request, held filter", held, {{"HD", "hold"}}, true},
        {"resumed request, held filter", held, {}, false},
        {"ready request, ST 0 filter", ready, {}, true},
        {"held ready request, ST 0 filter", ready, {{"HD", "hold"}}, false},
        {"printing request, ST 0 filter", ready, {{"ST", "4"}}, false},
        {"form matches", form, {{"FM", "wide"}}, true},
        {"form differs", form, {}, false},
        {"title begins with", prefix, {{"TT", "Report"}}, true},
        {"title contains only", prefix, {{"TT", "A Report"}}, false},
        {"title contains, star", anywhere, {{"TT", "A Report"}}, true},
        {"title lacks, star", anywhere, {{"TT", "Letter"}}, false},
        {"user matches", user, {{"US", "bob"}}, true},
        {"user differs", user, {}, false},
        {"one printer matches", one, {{"DT", "lp2"}}, true},
        {"one printer differs", one, {}, false},
        {"visible destination", visible, {}, true},
        {"invisible destination", visible, {{"DT", "lp2"}}, false},
        {"no filter", Filter{}, {}, true},
    };
    for (const auto& c : cases) {
        Row row;
        row.rid = "RID0001";
        EXPECT_EQ(fill_row(text_of(record("RID0001", c.rec)), c.f, settings, row), c.shown) << c.what;
    }
    Row row;
    ASSERT_TRUE(fill_row(text_of(record("RID0001", {})), ready, settings, row));
    EXPECT_EQ(row.status, "READY");
}

// A scan fills the rows of the scan before where they stand, and a record
// the filter rejects half way fills the row the next record takes: nothing
// of an earlier request may stay in a row (a key the new record lacks keeps
// the value a new row has).
TEST_F(MonitorRows, ARescanLeavesNothingOfEarlierRequestsInTheRows) {
    queue("RID0001", {{"ST", "1"}, {"TT", "a title longer than the room"}, {"OP", "purge nobanner restart=4"},
                      {"TM", "000000004242"}, {"HO", "far!bob"}, {"HD", "hold"}, {"KB", "99"}});
    queue("RID0002", {{"PR", "05"}});
    Scan s;
    ASSERT_EQ(read_dir(Filter{}, settings, s), 0);
    ASSERT_EQ(rids(s), (std::vector<std::string>{"RID0002", "RID0001"}));
    s.rows[1].mark = '1';

    // Every key a record may leave out, left out.
    const std::map<std::string, std::string> bare = {
        {"ST", "-"}, {"TL", "-"}, {"HO", "-"}, {"FE", "-"}, {"CR", "-"}, {"HD", "-"}, {"CP", "-"},
        {"PT", "-"}, {"PP", "-"}, {"OP", "-"}, {"TT", "-"}, {"FM", "-"}, {"PC", "-"}, {"FT", "-"},
        {"PR", "-"}, {"TM", "-"}};
    home.remove("queues/RID0001");
    home.remove("queues/RID0002");
    queue("RID0003", bare);
    queue("RID0004", bare);
    ASSERT_EQ(read_dir(Filter{}, settings, s), 0);
    ASSERT_EQ(rids(s), (std::vector<std::string>{"RID0003", "RID0004"}));
    Row fresh;
    fresh.rid = "RID0004";
    ASSERT_TRUE(fill_row(text_of(record("RID0004", bare)), Filter{}, settings, fresh));
    fill_page_counts(fresh);
    EXPECT_EQ(s.rows[1], fresh);
    EXPECT_EQ(s.rows[1].purge, 0);
    EXPECT_EQ(s.rows[1].timed_start, "000000000000");
    EXPECT_EQ(s.rows[1].mark, 0);

    // A record rejected at its title, after its host, options and hold were
    // taken: the next record, without those keys, shows none of them.
    queue("RID0001", {{"TT", "Letter"}, {"HO", "far!bob"}, {"OP", "purge"}, {"HD", "hold"}});
    Filter reports;
    reports.title = "Rep";
    home.remove("queues/RID0003");
    home.remove("queues/RID0004");
    queue("RID0003", {{"TT", "Report"}, {"HO", "-"}, {"OP", "-"}, {"HD", "-"}});
    ASSERT_EQ(read_dir(reports, settings, s), 0);
    ASSERT_EQ(rids(s), (std::vector<std::string>{"RID0003"}));
    EXPECT_EQ(s.rows[0].host, "");
    EXPECT_EQ(s.rows[0].options, "");
    EXPECT_EQ(s.rows[0].purge, 0);
    EXPECT_EQ(s.rows[0].hold, "");

    // The right is judged on the first DT value (16 characters) and the
    // whole owner: a user whose name is another's first characters is
    // another user, and a refusal leaves the request out.
    queue("RID0005", {{"DT", "a-printer-of-twenty"}, {"US", "someone-long"}});
    queue("RID0006", {{"US", "someone-"}});
    std::vector<std::pair<std::string, std::string>> asked;
    Settings judged = settings;
    judged.may_see = [&](const std::string& dest, const std::string& owner) {
        asked.emplace_back(dest, owner);
        return owner != "someone-long";
    };
    ASSERT_EQ(read_dir(Filter{}, judged, s), 0);
    EXPECT_EQ(rids(s), (std::vector<std::string>{"RID0001", "RID0003", "RID0006"}));
    EXPECT_NE(std::find(asked.begin(), asked.end(),
                        std::pair<std::string, std::string>("a-printer-of-twe", "someone-long")),
              asked.end());
}

TEST_F(MonitorRows, SortPutsUnprintedFirstThenPriorityThenOldest) {
    queue("RID0001", {{"PR", "01"}, {"ST", "1"}, {"TL", "000000000100"}});
    queue("RID0002", {{"PR", "20"}, {"TL", "000000000300"}});
    queue("RID0003", {{"PR", "20"}, {"TL", "000000000200"}});
    queue("RID0004", {{"PR", "05"}, {"ST", "8"}, {"TL", "000000000050"}});
    queue("RID0005", {{"PR", "10"}, {"TL", "000000000900"}});
    Scan s;
    ASSERT_EQ(read_dir(Filter{}, settings, s), 0);
    EXPECT_EQ(rids(s), (std::vector<std::string>{"RID0005", "RID0003", "RID0002", "RID0001", "RID0004"}));
}

TEST_F(MonitorRows, OptionTextAndPurgeFlag) {
    struct Case {
        std::string op;
        std::string text;
        char purge;
    };
    const char yes = stext(StatusText::yes)[0], no = stext(StatusText::no)[0];
    const std::vector<Case> cases = {
        {"nobanner purge lpi=8", stext(StatusText::nobanner, 10) + stext(StatusText::purge, 10) + "lpi=8 ", yes},
        {"banner nopurge", stext(StatusText::banner, 10) + stext(StatusText::nopurge, 10), no},
        {"restart=12 nofilebreak", stext(StatusText::restart, 10) + "12 " + stext(StatusText::nofilebreak, 12), no},
        {"purgex", "purgex ", no},
        // A word that no longer fits the 60 characters is left out; later short ones still go in.
        {std::string(50, 'a') + " " + std::string(20, 'b') + " c", std::string(50, 'a') + " c ", no},
    };
    for (const auto& c : cases) {
        Row row;
        set_options(row, c.op);
        EXPECT_EQ(row.options, c.text) << c.op;
        EXPECT_EQ(row.purge, c.purge) << c.op;
    }
    Row without;
    ASSERT_TRUE(fill_row(text_of(record("RID0001", {{"OP", "-"}})), Filter{}, settings, without));
    EXPECT_EQ(without.purge, 0);
}

TEST_F(MonitorRows, PageCountsSizesAndPagesPrinted) {
    queue("RID0001", {{"FT", "post-script"}});
    queue("RID0002", {{"FT", "simple"}});
    queue("RID0003", {{"ST", "4"}, {"PP", "0000002"}});
    home.write("indices/RID0001", std::string(41 * 8, 'x'));
    home.write("reports/RID0002", std::string(2048, 'x'));
    home.write("indices/P0003", "0000012\n");
    // A page-count file of zero bytes, as a power cut leaves one, is no
    // count, like a missing file: the queue file's PP stays, else zeros.
    queue("RID0004", {{"ST", "4"}, {"PP", "0000005"}});
    queue("RID0005", {{"ST", "4"}});
    queue("RID0006", {{"ST", "4"}, {"PP", "0000007"}});
    home.write("indices/P0004", std::string(8, '\0'));
    home.write("indices/P0005", std::string(8, '\0'));
    Scan s;
    ASSERT_EQ(read_dir(Filter{}, settings, s), 0);
    std::map<std::string, Row> by;
    for (const auto& r : s.rows) by[r.rid] = r;
    EXPECT_EQ(by["RID0001"].pages_spooled, "0000040");
    EXPECT_EQ(by["RID0002"].pages_spooled, "0000000");
    EXPECT_EQ(by["RID0002"].size, 2048);
    EXPECT_EQ(by["RID0003"].pages_printed, "0000012");
    EXPECT_EQ(by["RID0004"].pages_printed, "0000005");
    EXPECT_EQ(by["RID0005"].pages_printed, "0000000");
    EXPECT_EQ(by["RID0006"].pages_printed, "0000007");
    // Read again in place (as a page shown again): still no NUL in the row.
    Row again = by["RID0005"];
    new_pages_printed(again);
    EXPECT_EQ(again.pages_printed, "0000000");
    Settings off = settings;
    off.page_counts = false;
    ASSERT_EQ(read_dir(Filter{}, off, s), 0);
    for (const auto& r : s.rows) {
        if (r.rid == "RID0003") {
            EXPECT_EQ(r.pages_printed, "0000002");
        }
    }
}

TEST_F(MonitorRows, PrintingRequestOfAPrinterNeedingAttentionShowsStatus162) {
    queue("RID0001", {{"ST", "4"}, {"DT", "lp1"}});
    queue("RID0002", {{"ST", "0"}, {"DT", "lp1"}});
    queue("RID0003", {{"ST", "4"}, {"DT", "lp2"}});
    home.write("printers/lp1/lock", "1\n");
    home.write("printers/lp2/lock", "0\n");
    Scan s;
    ASSERT_EQ(read_dir(Filter{}, settings, s), 0);
    std::map<std::string, std::string> st;
    for (const auto& r : s.rows) st[r.rid] = r.status;
    EXPECT_EQ(st["RID0001"], stext(StatusText::atten, 5));
    EXPECT_EQ(st["RID0002"], stext(StatusText::ready, 5));
    EXPECT_EQ(st["RID0003"], stext(StatusText::activ, 5));
}

TEST_F(MonitorRows, RereadOfAVanishedOrChangedRequest) {
    queue("RID0001", {{"ST", "0"}});
    Scan s;
    ASSERT_EQ(read_dir(Filter{}, settings, s), 0);
    Row row = s.rows[0];
    queue("RID0001", {{"ST", "7"}});
    home.remove("queues/RID0001");
    queue("RID0001", {{"ST", "7"}});
    reread_row(row, settings);
    EXPECT_EQ(row.status, stext(StatusText::susp, 5));
    home.remove("queues/RID0001");
    reread_row(row, settings);
    EXPECT_EQ(row.status, stext(StatusText::gone, 4));
    EXPECT_FALSE(fill_row_from_file(row, Filter{}, settings));
}

// ---- list lines and paging

TEST_F(MonitorRows, ListLineColumns) {
    Row r;
    r.rid = "RID0042";
    r.title = "A long title";
    r.owner = "ann";
    r.host = "elsewhere!ninechars";
    r.dest = "printer-one";
    r.form = "stock";
    r.purge = 'Y';
    r.pages_spooled = "1234567";
    r.pages_printed = "0000012";
    r.copies_requested = "003";
    r.copies_printed = "001";
    r.status = "activ";
    r.time_queued = "000000001000";
    std::string t = format_row(r, "here", false).text;
    ASSERT_EQ(t.size(), 80u);
    EXPECT_EQ(t.substr(1, 4), "0042");
    EXPECT_EQ(t.substr(6, 8), "A long t");
    EXPECT_EQ(t.substr(15, 8), "!ninecha");
    EXPECT_EQ(t.substr(24, 8), "printer-");
    EXPECT_EQ(t[42], 'Y');
    EXPECT_EQ(t.substr(49, 4), "    ");
    EXPECT_EQ(t.substr(53, 10), "1234567/12");
    EXPECT_EQ(t.substr(67, 6), "  3/1 ");
    EXPECT_EQ(t.substr(75, 5), "activ");

    r.host = "here!ann";
    r.pages_spooled = "0000000";
    r.size = 2048;
    r.hold = "hold";
    t = format_row(r, "here", true).text;
    EXPECT_EQ(t.substr(15, 8), "ann     ");
    EXPECT_EQ(t.substr(59, 5), "2.0kb");
    EXPECT_EQ(t.substr(75, 5), stext(StatusText::held_state, 5));
    r.options = "archk ";
    EXPECT_EQ(format_row(r, "here", true).text[42], 'A');
    r.options = "noarch ";
    EXPECT_EQ(format_row(r, "here", true).text[42], 'Y');
}

TEST(MonitorPaging, PagesOf18Rows) {
    struct Case {
        int n;
        int pages;
    };
    for (const Case& c : std::vector<Case>{{0, 1}, {18, 1}, {19, 2}, {37, 3}}) {
        Pager p;
        p.num_entries = c.n;
        EXPECT_EQ(p.of_pages(), c.pages) << c.n;
    }
    // 18: one page, no previous page.
    Pager p18{18};
    EXPECT_EQ(p18.paint().size(), 18u);
    EXPECT_FALSE(p18.forward());
    EXPECT_FALSE(p18.backward());
    // 19: the next page shows one row with the cursor on it; back to the first.
    Pager p19{19};
    p19.paint();
    ASSERT_TRUE(p19.forward());
    EXPECT_EQ(p19.paint(), std::vector<int>{18});
    EXPECT_EQ(p19.screen_entry, 18);
    ASSERT_TRUE(p19.backward());
    EXPECT_EQ(p19.paint().front(), 0);
    // 37: page 3 holds one row; the previous page is page 2.
    Pager p37{37};
    p37.paint();
    ASSERT_TRUE(p37.forward());
    p37.paint();
    ASSERT_TRUE(p37.forward());
    EXPECT_EQ(p37.paint(), std::vector<int>{36});
    ASSERT_TRUE(p37.backward());
    EXPECT_EQ(p37.paint().front(), 18);
    // Down on the last line of a page wraps to its first line.
    Pager d{37};
    d.paint();
    for (int i = 0; i < 17; ++i) d.down();
    EXPECT_EQ(d.screen_entry, 17);
    d.down();
    EXPECT_EQ(d.screen_entry, 0);
    d.up();
    EXPECT_EQ(d.screen_entry, 17);
}

// The detail screen pages through the list request by request and keeps the
// list's page and cursor in step, so the list shows the right page on return.
TEST(MonitorPaging, DetailScreenMovesKeepTheListPageInStep) {
    Pager p{37};
    p.paint();
    for (int i = 0; i < 17; ++i) ASSERT_TRUE(p.detail_next());
    EXPECT_EQ(p.screen_entry, 17);
    EXPECT_EQ(p.top, 0);
    EXPECT_EQ(p.row, 21);
    // The 18th row of a page with more requests: the next page, its first row.
    bool changed = false;
    ASSERT_TRUE(p.detail_next(&changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(p.top, 18);
    EXPECT_EQ(p.bottom, 35);
    EXPECT_EQ(p.screen_entry, 18);
    EXPECT_EQ(p.row, 4);
    EXPECT_EQ(p.current_entry, 36);
    // The first row of page 2: the last request of page 1.
    ASSERT_TRUE(p.detail_prev(&changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(p.top, 0);
    EXPECT_EQ(p.screen_entry, 17);
    EXPECT_EQ(p.row, 21);
    // To the last request (page 3, alone): nothing beyond it.
    for (int i = 17; i < 36; ++i) ASSERT_TRUE(p.detail_next());
    EXPECT_EQ(p.top, 36);
    EXPECT_EQ(p.screen_entry, 36);
    EXPECT_FALSE(p.detail_next(&changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(p.screen_entry, 36);
    // And nothing before the first.
    Pager q{5};
    q.paint();
    EXPECT_FALSE(q.detail_prev());
    EXPECT_EQ(q.screen_entry, 0);
}

TEST(MonitorDisplay, AttributesAndAutomaticUpdateFromTheEnvironment) {
    struct Case {
        const char *attr, *mode, *secs;
        int bold, reverse;
        bool on;
        char refresh;
        int interval;
    };
    const std::vector<Case> cases = {
        {nullptr, nullptr, nullptr, 1, 2, false, 'n', 5},
        {"b", "r", "3", 1, 1, true, 'y', 5},
        {"r", "u", "600", 2, 2, true, 'n', 5},
        {"B", "x", "0", 1, 2, false, 'n', 5},
        {"R", nullptr, "42", 2, 1, false, 'n', 42},
        {"n", nullptr, nullptr, 0, 0, false, 'n', 5},
        {"q", nullptr, nullptr, 1, 2, false, 'n', 5},
    };
    for (const auto& c : cases) {
        Display d = display_from(c.attr, c.mode, c.secs);
        EXPECT_EQ(d.bold, c.bold);
        EXPECT_EQ(d.reverse, c.reverse);
        EXPECT_EQ(d.auto_update, c.on);
        EXPECT_EQ(d.refresh, c.refresh);
        EXPECT_EQ(d.interval, c.interval);
    }
}

// ---- the detail screen's cells

std::string cell_at(const std::vector<Cell>& cells, int row, int col) {
    std::string found = "<none>";
    for (const auto& c : cells)
        if (c.row == row && c.col == col) found = c.text;  // the last written wins, as on the screen
    return found;
}

TEST_F(MonitorRows, DetailCellsOfARequestAndItsPrinter) {
    home.write("printers/lp1/configuration", dispatch_test::config({{"Filename", "/x/none"}}));
    home.write("printers/lp1/lock", "1");
    home.write("printers/lp2/configuration", dispatch_test::config({{"Filename", "/x/RID0042"}}));
    queue("RID0001", {{"TT", "A title of eighteen"}, {"TM", "000000005000"}, {"HD", "hold"}});
    Row r;
    r.rid = "RID0001";
    ASSERT_TRUE(fill_row_from_file(r, Filter{}, settings));
    DetailContext ctx{"here", false};
    auto cells = detail_cells(r, load_printer("lp1"), ctx);
    EXPECT_EQ(cell_at(cells, 4, 24), "       Dest:");
    EXPECT_EQ(cell_at(cells, 4, 9), "A title of eighteen");
    EXPECT_EQ(cell_at(cells, 2, 9), "here");
    EXPECT_EQ(cell_at(cells, 5, 9), "ann");
    EXPECT_EQ(cell_at(cells, 2, 47), stext(StatusText::held_mark, 6));
    // No page index, no report: a size of 0 under the size label, pages printed unknown.
    EXPECT_EQ(cell_at(cells, 10, 2), stext(StatusText::size_label, 14));
    EXPECT_EQ(cell_at(cells, 10, 17), "0.0kb");
    EXPECT_EQ(cell_at(cells, 11, 17), "*******");
    EXPECT_NE(cell_at(cells, 14, 24), "<none>");  // a timed request
    EXPECT_EQ(cell_at(cells, 19, 17), stext(StatusText::none, 4));
    EXPECT_EQ(cell_at(cells, 15, 25), stext(StatusText::printer_needs_attention, 24));
    EXPECT_EQ(cell_at(load_printer("lp2").found ? detail_cells(r, load_printer("lp2"), ctx) : cells, 19, 17), "0042");
    EXPECT_EQ(cell_at(detail_cells(r, load_printer("nosuch"), ctx), 19, 24), stext(StatusText::unknown, 10));
    home.write("indices/RID0001", std::string(3 * 8, 'x'));
    queue("RID0001", {{"TT", "Short"}, {"CR", "012"}});
    ASSERT_TRUE(fill_row_from_file(r, Filter{}, settings));
    cells = detail_cells(r, load_printer("lp1"), ctx);
    EXPECT_EQ(cell_at(cells, 4, 24), stext(StatusText::destination, 12));
    EXPECT_EQ(cell_at(cells, 10, 2), stext(StatusText::pages_spooled, 14));
    EXPECT_EQ(cell_at(cells, 10, 17), "      3");
    EXPECT_EQ(cell_at(cells, 10, 49), " 12");
    EXPECT_EQ(cell_at(cells, 14, 24), "<none>");
}

TEST_F(MonitorRows, OptionWordsNamedByTheCapabilityCrossReference) {
    home.write("constants/capxref", "# code:name:default\n0012:duplex:0012=1\n0044:tray:0044=1\n0044:bin:0044=2\n");
    struct Case {
        std::string options;
        bool translated;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"0012=3", true, "duplex=3 "},
        {"nobanner 0044=2 x0012=1 0099=4 ", true, "nobanner bin=2 x0012=1 0099=4 "},
        {"0099=4 lpi=8", false, ""},
        {"nothing here", false, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(translate_options(c.options, out), c.translated) << c.options;
        if (c.translated) {
            EXPECT_EQ(out, c.result) << c.options;
        }
    }
    // Shown in the detail screen only for a printer with a capability type.
    home.write("printers/lp1/configuration", dispatch_test::config({{"Pcap", "laser"}}));
    home.write("printers/lp2/configuration", dispatch_test::config({{"Pcap", "none"}}));
    Row r;
    r.options = "0012=3 ";
    DetailContext ctx{"here", false};
    EXPECT_EQ(cell_at(detail_cells(r, load_printer("lp1"), ctx), 13, 11), "duplex=3 ");
    EXPECT_EQ(cell_at(detail_cells(r, load_printer("lp2"), ctx), 13, 11), "0012=3 ");
    home.remove("constants/capxref");
    EXPECT_EQ(cell_at(detail_cells(r, load_printer("lp1"), ctx), 13, 11), "0012=3 ");
}

// ---- the scheduler up: the scan reads its request table

class MonitorTable : public dispatch_test::Dispatch {};

TEST_F(MonitorTable, ScanReadsTheRequestTableWhileTheSchedulerRuns) {
    home.write("constants/reqmax", "50\n");  // the table's readers need it
    printer("lp1", {{"Enabled", "n"}});
    queue("RID0001", {{"ST", "1"}, {"TT", "done"}});
    queue("RID0002", {{"ST", "7"}, {"TT", "STATUS REPORT"}, {"PR", "05"}});
    start();
    Settings s;
    s.local_host = "here";
    Scan scan;
    ASSERT_EQ(read_dir(Filter{}, s, scan), 0);
    EXPECT_EQ(scan.source, ScanSource::table);
    ASSERT_EQ(scan.rows.size(), 2u);
    EXPECT_EQ(scan.rows[0].rid, "RID0002");
    EXPECT_EQ(scan.rows[0].owner, "ann");
    EXPECT_EQ(scan.rows[0].status, stext(StatusText::susp, 5));
    EXPECT_EQ(scan.rows[1].status, stext(StatusText::prntd, 5));
    Filter f;
    f.status = "1";
    f.status_name = "DONE!";
    ASSERT_EQ(read_dir(f, s, scan), 0);
    ASSERT_EQ(scan.rows.size(), 1u);
    EXPECT_EQ(scan.rows[0].rid, "RID0001");
    stop();
    ASSERT_EQ(read_dir(Filter{}, s, scan), 0);
    EXPECT_EQ(scan.source, ScanSource::queue_files);
}

}  // namespace
