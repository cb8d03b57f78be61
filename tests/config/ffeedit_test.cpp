// The fan-out list editor's rules without a terminal: the checks of list
// names and cells against a home tree, and the pages rules that tie the
// rows to the first one.
#include "zelffeedit.h"
#include "zeltest.h"

#include <gtest/gtest.h>

namespace {

using zelffe::Grid;
using zelffe::Refusal;

zel::FfeRow row(std::string printer, std::string ffe = "none", std::string form = "<default>",
                std::string pages = "all") {
    return zel::FfeRow{std::move(printer), std::move(ffe), std::move(form), std::move(pages), "none"};
}

class FfeEdit : public ::testing::Test {
protected:
    zeltest::HomeTree home;
    void SetUp() override {
        home.use();
        home.write("printers/lp1/configuration", "Mode: parallel\n");
        home.write("printers/bare/lock", "0");
        home.write("ffe/report", "x");
        home.write("forms/wide/lines", "20\n");
        home.write("ffeconfig/trio", "066 N\nlp1 none <default> all none\n");
    }
};

// Every entry point's refusals: names that are paths, names of the wrong
// kind, files that are not there; hostile names are refused or kept
// literally, never followed.
TEST_F(FfeEdit, CellChecksRefuseWhatCannotBeUsed) {
    struct Case {
        int col;
        std::string value;
        Refusal want;
        std::string kept;
    } cases[] = {
        {zelffe::kPrinter, "lp1", Refusal::none, "lp1"},
        {zelffe::kPrinter, "bare", Refusal::no_printer, "bare"},
        {zelffe::kPrinter, "", Refusal::no_printer, ""},
        {zelffe::kPrinter, "../printers/lp1", Refusal::bad_name, "../printers/lp1"},
        {zelffe::kPrinter, ".hidden", Refusal::bad_name, ".hidden"},
        {zelffe::kPrinter, "$(touch", Refusal::no_printer, "$(touch"},
        {zelffe::kFfe, "", Refusal::none, "none"},
        {zelffe::kFfe, "report", Refusal::none, "report"},
        {zelffe::kFfe, "missing", Refusal::no_ffe, "missing"},
        {zelffe::kFfe, "../ffe/report", Refusal::bad_name, "../ffe/report"},
        {zelffe::kForm, "", Refusal::none, "<default>"},
        {zelffe::kForm, "wide", Refusal::none, "wide"},
        {zelffe::kForm, "trio", Refusal::is_list, "trio"},
        {zelffe::kForm, "../ffeconfig", Refusal::bad_name, "../ffeconfig"},
        {zelffe::kForm, "`x`;|&", Refusal::none, "`x`;|&"},
    };
    for (const auto& c : cases) {
        Grid g{row("lp1")};
        zelffe::cell(g[0], c.col) = c.value;
        EXPECT_EQ(zelffe::check_cell(g, 0, c.col), c.want) << c.col << " " << c.value;
        EXPECT_EQ(zelffe::cell(g[0], c.col), c.kept) << c.col << " " << c.value;
    }
    EXPECT_EQ(zelffe::check_list_name("wide"), Refusal::is_list);
    EXPECT_EQ(zelffe::check_list_name("../x"), Refusal::bad_name);
    EXPECT_EQ(zelffe::check_list_name(std::string(15, 'n')), Refusal::bad_name);
    EXPECT_EQ(zelffe::check_list_name("new"), Refusal::none);
    EXPECT_FALSE(home.exists("CANARY"));
}

TEST(FfeEditPages, FirstRowDecidesTheOthers) {
    struct Case {
        std::string first;
        std::vector<std::string> before, after;
    } cases[] = {
        {"split", {"5", "all", ""}, {"split", "split", "split"}},
        {"junk", {"5", "split", ""}, {"all", "all", "all"}},
        {"0", {"5", "split", ""}, {"all", "all", "all"}},
        {"7", {"5", "all", ""}, {"7", "5", "7", "7"}},
    };
    for (const auto& c : cases) {
        Grid g{row("lp1", "none", "<default>", c.first)};
        for (const auto& p : c.before) g.push_back(row("lp1", "none", "<default>", p));
        EXPECT_EQ(zelffe::check_cell(g, 0, zelffe::kPages), Refusal::none);
        std::vector<std::string> got;
        for (std::size_t i = c.after.size() == 4 ? 0 : 1; i < g.size(); ++i) got.push_back(g[i].pages);
        EXPECT_EQ(got, c.after) << c.first;
    }
    // Another row without a number takes the row above's pages.
    Grid g{row("lp1", "none", "<default>", "5"), row("lp1", "none", "<default>", "")};
    EXPECT_EQ(zelffe::check_cell(g, 1, zelffe::kPages), Refusal::none);
    EXPECT_EQ(g[1].pages, "5");

    // Leaving the form: a row asks for its pages only under a numbered first row.
    Grid s{row("lp1", "none", "<default>", "split"), row("lp2", "none", "<default>", "")};
    EXPECT_FALSE(zelffe::pages_asked(s, 1));
    EXPECT_EQ(s[1].pages, "split");
    Grid n{row("lp1", "none", "<default>", "5"), row("lp2", "none", "<default>", "")};
    EXPECT_TRUE(zelffe::pages_asked(n, 1));
    EXPECT_TRUE(zelffe::pages_asked(n, 0));

    zelffe::pick_pages(n, 1, "Number");
    EXPECT_EQ(n[1].pages, "100");
    EXPECT_EQ(n[0].pages, "5");
    zelffe::pick_pages(n, 1, "split");
    EXPECT_EQ(n[0].pages, "split");
    EXPECT_EQ(n[1].pages, "split");
}

TEST(FfeEditPages, PageLength) {
    const std::pair<std::string, std::string> cases[] = {
        {"12", "012"}, {"1", "001"}, {"999", "999"}, {"0", "066"}, {"000", "066"}, {"", "066"}, {"x1", "066"}, {"1x", "066"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(zelffe::page_length(in), out) << in;
}

// What is saved: the grid without its empty row, every row written as five
// words, a row without a printer refused.
TEST(FfeEditSave, RowsAreWholeWhenSaved) {
    Grid g{row("lp1", "none", "<default>", "5"), zel::FfeRow{"lp2", "", "", "", ""}, zel::FfeRow{"", "", "", "", ""}};
    zel::FfeList l;
    EXPECT_EQ(zelffe::rows_to_save(g, l), 0u);
    ASSERT_EQ(l.rows.size(), 2u);
    EXPECT_EQ(zel::ffe_list_text(l), "066 N\nlp1 none <default> 5 none\nlp2 none <default> 5 none\n");
    Grid bad{row("lp1"), zel::FfeRow{"", "none", "wide", "all", "none"}, zel::FfeRow{"", "", "", "", ""}};
    EXPECT_EQ(zelffe::rows_to_save(bad, l), 2u);
}

}  // namespace
