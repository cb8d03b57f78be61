// Fan-out lists: the list reader and writer, and zellp -f naming a list:
// whole copies announced with command 11 "FFE", page ranges cut through
// zelrange, and lists that are dropped or lines that fall back.
#include "submit_support.h"
#include "zelreqrec.h"
#include "zeltest.h"

#include "zelffecfg.h"
#include "zelfiles.h"
#include "zeltypes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using zeltest::HomeTree;
using zeltest::RunResult;
using submittest::value_in;

// ---------------------------------------------------------------------------
// The list file.

TEST(FfeList, ParsesAsTheEditorLoads) {
    zel::FfeList l;
    ASSERT_EQ(zel::parse_ffe_list("12 y\nlp1 report\nlp2 rep wide 3 a  b c\nnoblank\nlp3 none\nlast", l), 3);
    EXPECT_EQ(l.page_length, "012");
    EXPECT_EQ(l.purge, 'N');
    EXPECT_EQ(l.rows[0].printer, "lp1");
    EXPECT_EQ(l.rows[0].ffe, "report");
    EXPECT_EQ(l.rows[0].form, "<default>");
    EXPECT_EQ(l.rows[0].pages, "all");
    EXPECT_EQ(l.rows[0].options, "none");
    EXPECT_EQ(l.rows[1].form, "wide");
    EXPECT_EQ(l.rows[1].pages, "3");
    EXPECT_EQ(l.rows[1].options, "a  b c");
    EXPECT_EQ(l.rows[2].printer, "lp3");
    EXPECT_EQ(zel::ffe_list_text(l),
              "012 N\nlp1 report <default> all none\nlp2 rep wide 3 a  b c\nlp3 none <default> all none\n");

    ASSERT_EQ(zel::parse_ffe_list("abc Y\n", l), 0);
    EXPECT_EQ(l.page_length, "066");
    EXPECT_EQ(l.purge, 'Y');
    EXPECT_EQ(zel::parse_ffe_list("066Y\n", l), -1);
    EXPECT_EQ(zel::parse_ffe_list("066 Y", l), -1);

    std::string many = "066 N\n";
    for (int i = 0; i < 120; ++i) many += "lp" + std::to_string(i) + " none\n";
    EXPECT_EQ(zel::parse_ffe_list(many, l), 99);
}

// The one reader both the editor and zellp read through: the words of each
// line, whatever blanks it holds, and nothing past the bound.
TEST(FfeList, ScanGivesTheWordsOfEveryLine) {
    zel::FfeScan s;
    ASSERT_EQ(zel::scan_ffe_list("066 N\n \n\nlp1  rep wide 3  a b \nnoblank\nlast one", s), 0);
    EXPECT_EQ(s.first_line, "066 N");
    ASSERT_EQ(s.lines.size(), 5u);
    EXPECT_TRUE(s.lines[0].has_blank);
    EXPECT_EQ(s.lines[0].count, 0u);
    EXPECT_EQ(s.lines[0].words[0], "");
    EXPECT_TRUE(s.lines[1].text.empty());
    EXPECT_FALSE(s.lines[1].has_blank);
    EXPECT_EQ(s.lines[2].count, 5u);
    EXPECT_EQ(s.lines[2].words[1], "rep");
    EXPECT_EQ(s.lines[2].words[3], "3");
    EXPECT_EQ(s.lines[2].options, "a b ");
    EXPECT_FALSE(s.lines[3].has_blank);
    EXPECT_EQ(s.lines[4].count, 2u);
    EXPECT_FALSE(s.lines[4].ended);
    // The editor reads the line of blanks as a row without a printer.
    zel::FfeList l;
    ASSERT_EQ(zel::parse_ffe_list("066 N\n \n", l), 1);
    EXPECT_EQ(l.rows[0].printer, "");
    EXPECT_EQ(l.rows[0].ffe, "none");
    // A line cut by the bound of the read is no line.
    std::string big = "066 N\n" + std::string(zel::kFfeFileMax, 'x');
    ASSERT_EQ(zel::scan_ffe_list(big, s), 0);
    EXPECT_TRUE(s.lines.empty());
}

// The largest list the writer makes (99 rows, every field at its width)
// loads whole, its last row included.
TEST(FfeList, FullListLoadsWhole) {
    zel::FfeList l;
    for (int i = 0; i < 99; ++i)
        l.rows.push_back({"printer" + std::string(5, 'p') + (i < 10 ? "0" : "") + std::to_string(i),
                          std::string(14, 'f'), std::string(14, 'm'), "split", std::string(30, 'o')});
    std::string text = zel::ffe_list_text(l);
    EXPECT_EQ(text.size(), 8124u);
    zel::FfeList back;
    ASSERT_EQ(zel::parse_ffe_list(text, back), 99);
    EXPECT_EQ(back.rows.back().printer, l.rows.back().printer);
    EXPECT_EQ(back.rows.back().options, l.rows.back().options);
    EXPECT_EQ(zel::ffe_list_text(back), text);
}

TEST(FfeList, SavesTheListAndTheExtraOptions) {
    HomeTree h;
    h.use();
    h.write("ffe/report", "x");
    h.write("ffe/report.ext", "old\n");
    h.write("ffe/other", "x");
    zel::FfeList l;
    l.page_length = "12";
    l.purge = 'Y';
    l.rows = {{"lp1", "report", "<default>", "all", "none"}, {"lp2", "other", "wide", "3", "-x 1"}};
    ASSERT_EQ(zel::save_ffe_list("list", l), 0);
    EXPECT_EQ(h.read("ffeconfig/list"), "012 Y\nlp1 report <default> all none\nlp2 other wide 3 -x 1\n");
    EXPECT_FALSE(h.exists("ffe/report.ext"));
    EXPECT_EQ(h.read("ffe/other.ext"), "-x 1\n");
    zel::FfeList back;
    ASSERT_EQ(zel::load_ffe_list("list", back), 2);
    EXPECT_EQ(zel::ffe_list_text(back), h.read("ffeconfig/list"));

    // Refused, and nothing written: no first printer, names that are paths,
    // a line end inside a field.
    zel::FfeList bad = l;
    bad.rows[0].printer.clear();
    EXPECT_EQ(zel::save_ffe_list("list2", bad), -1);
    EXPECT_EQ(zel::save_ffe_list("../list2", l), -1);
    bad = l;
    bad.rows[1].ffe = "../../x";
    EXPECT_EQ(zel::save_ffe_list("list2", bad), -1);
    bad = l;
    bad.rows[1].options = "a\nlp9 none";
    EXPECT_EQ(zel::save_ffe_list("list2", bad), -1);
    EXPECT_FALSE(h.exists("ffeconfig/list2"));
    EXPECT_EQ(zel::load_ffe_list("../ffeconfig/list", back), -1);
}

// ---------------------------------------------------------------------------
// zellp -f <list>.

class FanOut : public submittest::SchedStandIn {
protected:
    void SetUp() override {
        for (const char* p : {"lp0", "lp1", "lp2"})
            h.write(std::string("printers/") + p + "/configuration", "Mode: serial\nTerminfo: vt100\nBanner: banner\nStatus: accept\nDef_form: plain\n");
        h.write("forms/wide/lines", "20\n");
        h.write("ffe/rep", "ffe data\n");
        h.write("event/spooler.sh", "#!/bin/sh\nexit 0\n", 0755);
        h.write("constants/destdefault", "lp0\n");  // the site's default destination
    }
    RunResult lp(std::vector<std::string> args, std::string_view input, bool up = false) const {
        zel::Env e = submittest::lp_env(h);
        if (!up) zel::env_set(e, "TVXNOTUP", "1");
        args.insert(args.begin(), h / "bin/zellp");
        return zeltest::run(args, e, input, std::chrono::seconds(60));
    }
};

TEST_F(FanOut, AllCopiesDifferOnlyInDestinationFormFfeAndDataFile) {
    scheduler_up();
    h.write("ffeconfig/trio", "030 N\nlp0 none stock all none\nlp1 rep wide all none\nlp2 none <default> all -x\n");
    std::string data = "one\ntwo\n";
    RunResult r = lp({"-f", "trio", "-t", "fan", "-d", "lp2", "-F", "none"}, data, true);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string q1 = h.read("queues/RID0001"), q2 = h.read("queues/RID0002"), q3 = h.read("queues/RID0003");
    EXPECT_EQ(h.read("constants/number"), "0004\n");
    EXPECT_EQ(value_in(q1, "DT"), "lp0");
    EXPECT_EQ(value_in(q1, "FM"), "stock");
    EXPECT_EQ(value_in(q1, "FE"), "none");
    EXPECT_EQ(value_in(q1, "LP"), "30");
    EXPECT_EQ(value_in(q1, "FL"), "RID0001");
    struct Want {
        std::string text, dest, form, ffe, rid;
    } want[] = {{q2, "lp1", "wide", "rep", "RID0002"}, {q3, "lp2", "plain", "none", "RID0003"}};
    for (const auto& w : want) {
        SCOPED_TRACE(w.rid);
        auto a = zel::split_lines(q1), b = zel::split_lines(w.text);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            std::string key = a[i].substr(0, 2);
            if (key == "DT") EXPECT_EQ(b[i], "DT " + w.dest);
            else if (key == "FM") EXPECT_EQ(b[i], "FM " + w.form);
            else if (key == "FE") EXPECT_EQ(b[i], "FE " + w.ffe);
            else if (key == "FL") EXPECT_EQ(b[i], "FL " + w.rid);
            else EXPECT_EQ(b[i], a[i]);
        }
        EXPECT_EQ(h.read("reports/" + w.rid), data);
    }
    // The request itself, its change, then one command 11 "FFE" per copy.
    std::vector<std::tuple<int, std::string, std::string>> got;
    zel::sched_msg m{};
    while (receive(m)) got.emplace_back(m.code, m.rid, m.name);
    std::vector<std::tuple<int, std::string, std::string>> expect{
        {11, "RID0001", "lp0"}, {12, "RID0001", "lp0"}, {11, "RID0002", "FFE"}, {11, "RID0003", "FFE"}};
    EXPECT_EQ(got, expect);
}

// The copies of a fan-out list are requests too: an option list must fit
// each of them, their longer form and list names counted, and what zellp
// accepts fits every one.
TEST_F(FanOut, AnOptionListMustFitEveryCopy) {
    h.write("ffeconfig/long", "030 N\nlp0 none stock all none\nlp1 none form_of_14char all none\n");
    RunResult r = lp({"-f", "long", "-d", "lp0", "-o", submittest::option_arg(300)}, "data\n");
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    std::size_t room = submittest::stated_room(r.out + r.err);
    ASSERT_GT(room, 50u) << r.out << r.err;
    for (int n = 1; n <= 9; ++n) EXPECT_FALSE(h.exists("queues/RID000" + std::to_string(n)));

    r = lp({"-f", "long", "-d", "lp0", "-o", submittest::option_arg(room)}, "data\n");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    int copies = 0;
    for (int n = 1; n <= 9; ++n) {
        std::string rid = "RID000" + std::to_string(n);
        if (!h.exists("queues/" + rid)) continue;
        ++copies;
        zel::RequestRecord rec = zel::new_record(rid);
        ASSERT_GT(zel::parse_queue_text(h.read("queues/" + rid), rec, 28), 0);
        EXPECT_TRUE(zel::record_fits(rec)) << rid << "\n" << h.read("queues/" + rid);
    }
    EXPECT_EQ(copies, 2) << r.out << r.err;
}

// Pages of a text request: each but the last ends with a form feed.
std::string pages(int from, int to, int total) {
    std::string s;
    for (int p = from; p <= to; ++p) s += "page " + std::to_string(p) + (p < total ? "\n\f" : "\n");
    return s;
}

struct SplitCase {
    const char* name;
    const char* list;
    int total;
    bool index;
    std::vector<std::pair<int, int>> ranges;  // pages of RID0002, RID0003, ...
    const char* own_status;                   // of RID0001 afterwards
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class FanOutSplit : public FanOut, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(FanOutSplit, EveryPagePrintedOnce) {
    const SplitCase& c = GetParam();
    h.write("ffeconfig/cut", c.list);
    h.write("constants/index", c.index ? "y\n" : "n\n");
    RunResult r = lp({"-f", "cut"}, pages(1, c.total, c.total));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // Every range cut was one zelrange queues: it said nothing.
    EXPECT_EQ((r.out + r.err).find("zelrange"), std::string::npos) << r.out << r.err;
    std::string own = h.read("queues/RID0001");
    EXPECT_EQ(value_in(own, "PT"), std::string(7 - std::to_string(c.total).size(), '0') + std::to_string(c.total));
    EXPECT_EQ(value_in(own, "ST"), c.own_status);
    if (std::string(c.own_status) == "5") {
        EXPECT_EQ(value_in(own, "OP"), "purge");
        EXPECT_EQ(value_in(own, "HD"), "resume");
    }
    int n = 2;
    for (const auto& [a, b] : c.ranges) {
        std::string rid = "RID000" + std::to_string(n++);
        SCOPED_TRACE(rid);
        ASSERT_TRUE(h.exists("queues/" + rid)) << r.out << r.err;
        EXPECT_EQ(h.read("reports/" + rid), pages(a, b, c.total));
        EXPECT_EQ(value_in(h.read("queues/" + rid), "US"), value_in(own, "US"));
    }
    EXPECT_FALSE(h.exists("queues/RID000" + std::to_string(n)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FanOutSplit,
    ::testing::Values(
        // 5 and 5 of a 6-page request: the last page is not lost.
        SplitCase{"five_and_five_of_six", "066 Y\nlp0 none stock 5 none\nlp1 none stock 5 none\n", 6, true,
                  {{1, 5}, {6, 6}}, "5"},
        SplitCase{"five_and_five_of_six_counted", "066 Y\nlp0 none stock 5 none\nlp1 none stock 5 none\n", 6,
                  false, {{1, 5}, {6, 6}}, "5"},
        SplitCase{"split_three_of_ten", "066 N\nlp0 none stock split none\nlp1 none stock 3 none\nlp2 rep wide 3 none\n",
                  10, true, {{1, 3}, {4, 6}, {7, 10}}, "0"},
        SplitCase{"counts_two_three_of_four", "066 N\nlp0 none stock 2 none\nlp1 none stock 3 none\nlp2 none stock 1 none\n",
                  4, true, {{1, 2}, {3, 4}}, "0"},
        // A line of no pages gets no range; the next line takes on.
        SplitCase{"a_line_of_no_pages", "066 N\nlp0 none stock 0 none\nlp1 none stock 2 none\nlp2 none stock 0 none\nlp0 none stock 1 none\n",
                  4, true, {{1, 2}, {3, 4}}, "0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FanOut, BadListsAndLines) {
    struct Row {
        const char* name;
        const char* list;
        std::vector<std::string> args;
        int exit_code;
        int requests;
        const char* form;     // FM of RID0001
        const char* ffe;      // FE of RID0001
        const char* message;  // in the output
    } rows[] = {
        {"missing_ffe_file", "066 N\nlp1 gone wide all none\nlp2 none stock all none\n", {"-f", "L"}, 0, 2, "wide",
         "none", "Flexible form gone does not exist"},
        {"line_without_blank", "066 N\nlp1 none wide all none\nlp2\n", {"-f", "L"}, 0, 1, "L", "none",
         "Fan-out list L has a line"},
        {"first_line_without_blank", "066\nlp1 none wide all none\n", {"-f", "L"}, 0, 1, "L", "none",
         "Fan-out list L has a line"},
        {"destination_path", "066 N\n../printers/lp1 none wide all none\n", {"-f", "L"}, 0, 1, "L", "none",
         "is no printer or class"},
        {"unknown_destination", "066 N\nlp9 none wide all none\n", {"-f", "L"}, 0, 1, "L", "none",
         "Destination lp9 of fan-out list L"},
        {"ffe_path", "066 N\nlp1 ../ffe/rep wide all none\n", {"-f", "L"}, 0, 1, "wide", "none",
         "Flexible form ../ffe/rep does not exist"},
        {"form_path", "066 N\nlp1 none ../x all none\n", {"-f", "L"}, 0, 1, "L", "none", "Fan-out list L has a line"},
        {"form_is_a_list", "066 N\nlp1 none L all none\n", {"-f", "L"}, 0, 1, "stock", "none",
         "Form L of fan-out list L is itself"},
        {"only_first_line", "066 N\n", {"-f", "L"}, 0, 1, "L", "none", "Request id is RID0001"},
        {"empty_line_ends_it", "066 N\nlp1 none wide all none\n\nlp2 none stock all none\n", {"-f", "L"}, 0, 1,
         "wide", "none", "Request id is RID0001"},
        // A line of blanks names no destination (it once crashed zellp).
        {"line_of_blanks", "066 N\n \n", {"-f", "L"}, 0, 1, "L", "none", "is no printer or class"},
        {"blanks_after_a_line", "066 N\nlp1 none wide all none\n    \n", {"-f", "L"}, 0, 1, "L", "none",
         "is no printer or class"},
        {"last_line_without_newline", "066 N\nlp1 none wide all none", {"-f", "L"}, 0, 1, "wide", "none",
         "Request id is RID0001"},
        {"list_name_path", "066 N\nlp1 none wide all none\n", {"-f", "../ffeconfig/L"}, 1, 0, "", "", "not accepted"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        h.write("ffeconfig/L", row.list);
        // Every file of the last row's requests goes: a number is in use
        // while any of them is there.
        for (int n = 1; n <= 3; ++n)
            for (const char* f : {"queues/RID000", "reports/RID000", "indices/RID000", "indices/P000"})
                h.remove(f + std::to_string(n));
        h.write("constants/number", "0001\n");
        RunResult r = lp(row.args, "data\n");
        EXPECT_EQ(r.exit_code, row.exit_code) << r.out << r.err;
        // The id on standard output; a list's faults and refusals on
        // standard error.
        const std::string& told = std::string_view(row.message).starts_with("Request id") ? r.out : r.err;
        EXPECT_NE(told.find(row.message), std::string::npos) << r.out << r.err;
        if (row.exit_code != 0) {
            EXPECT_EQ(r.out, "");
        }
        for (int n = 1; n <= 3; ++n)
            EXPECT_EQ(h.exists("queues/RID000" + std::to_string(n)), n <= row.requests) << n;
        if (row.requests > 0) {
            std::string q = h.read("queues/RID0001");
            EXPECT_EQ(value_in(q, "FM"), row.form);
            EXPECT_EQ(value_in(q, "FE"), row.ffe);
        }
    }
}

}  // namespace
