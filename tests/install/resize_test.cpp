// Every installed full-screen program survives a resize of its terminal:
// made smaller than 24 x 80 it shows only the notice that the terminal is too
// small (the words of its start-up refusal) and waits; made 24 x 80 again it
// shows the very picture it showed before (key lines, borders, menu bars, a
// dialog or a form with what was typed in it), and the dialog or form reads
// on from where it was.
#include "tmux_pane.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Case {
    const char* label;
    std::vector<std::string> args;  // the program and its arguments
    std::vector<std::string> keys;  // keys that open the screen tried (tmux key names)
    std::string shows;              // a text of that screen
    std::vector<std::string> then;  // keys typed after the round trip
    std::string then_shows;         // what the screen shows after them
    std::string then_gone = {};     // and what it no longer shows
};

const Case kCases[] = {
    {"zelstat_list", {"zelstat"}, {}, "Esc=Quit", {}, ""},
    {"zelstat_detail", {"zelstat"}, {"i"}, "RID0001", {"Escape"}, "Esc=Quit"},
    // The go-to-page dialog with a digit typed: Return after the resize
    // answers the dialog with that digit.
    {"zelstat_dialog", {"zelstat"}, {"g", "1"}, "Go to page:  1", {"Enter"}, "Page 1 of 1", "Go to page"},
    {"zelstat_printers", {"zelstat"}, {"5"}, "Esc", {}, ""},
    {"zeladmin", {"zeladmin"}, {}, "Security", {"Left"}, "Quit"},
    // A printer name half typed in the definition form goes on being typed.
    {"zeldefprt", {"zeldefprt"}, {"a", "b", "c"}, "[abc", {"d"}, "[abcd"},
    {"zeldefaults", {"zeldefaults"}, {}, "ESC=Exit", {}, ""},
    {"arcmgr", {"arcmgr"}, {}, "ESC=Exit", {}, ""},
    {"zelffeconf", {"zelffeconf"}, {}, "ESC=Exit", {}, ""},
    {"capxref", {"capxref"}, {}, "C A P X R E F", {}, ""},
    {"zelacctrep", {"zelacctrep", "-c"}, {}, "Press any key to continue.", {}, ""},
    {"zelhealth", {"zelhealth", "-c"}, {}, "", {}, ""},
    {"zelview", {"zelview", "RID0001"}, {}, "Page 1 of", {"3"}, "page 1 line 30"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.label; }

// A screen's text with its rows joined by blanks (the notice is wrapped at
// blanks to the terminal's width).
std::string joined(std::string s) {
    for (char& c : s)
        if (c == '\n') c = ' ';
    return s;
}

// A pane's picture with its attributes (capture-pane -e) as what a viewer
// sees, cell by cell: each character with its attributes and whether it is a
// line-drawing character, trailing plain blanks dropped. tmux writes the
// attribute and character-set switches of a row where the cells it holds
// change, and that depends on which blanks were written: two pictures alike
// to the eye give the same cells.
std::string cells(const std::string& capture) {
    std::string out;
    std::set<int> attrs;
    bool acs = false;
    std::string row;
    std::size_t keep = 0;  // the row's length up to its last cell that shows
    for (std::size_t i = 0; i < capture.size(); ++i) {
        const char ch = capture[i];
        if (ch == '\x1b' && i + 1 < capture.size() && capture[i + 1] == '[') {
            std::size_t end = capture.find_first_of("ABCDEFGHJKSTfmnsu", i + 2);
            if (end == std::string::npos) break;
            if (capture[end] == 'm') {
                std::string params = capture.substr(i + 2, end - i - 2);
                if (params.empty()) params = "0";
                for (std::size_t p = 0; p <= params.size();) {
                    std::size_t q = params.find(';', p);
                    if (q == std::string::npos) q = params.size();
                    int n = std::atoi(params.substr(p, q - p).c_str());
                    if (n == 0) attrs.clear();
                    else if (n != 39 && n != 49) attrs.insert(n);
                    p = q + 1;
                }
            }
            i = end;
            continue;
        }
        if (ch == '\x0e' || ch == '\x0f') {
            acs = ch == '\x0e';
            continue;
        }
        if (ch == '\n') {
            out += row.substr(0, keep) + "\n";
            row.clear();
            keep = 0;
            continue;
        }
        std::string cell(1, ch);
        for (int a : attrs) cell += "{" + std::to_string(a) + "}";
        if (acs && ch != ' ') cell += "{acs}";
        row += cell + "|";
        if (ch != ' ' || !attrs.empty()) keep = row.size();
    }
    return out + row.substr(0, keep);
}

class Resize : public ::testing::TestWithParam<Case> {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;

    void SetUp() override {
        home.use();
        // One request with two pages of output, for the monitor and the viewer.
        home.write_queue_file("RID0001", {"DT office", "US root", "HO localhost!root", "TT Ledger", "ST 0",
                                          "PR 20", "TL 000000001000", "LP 30"});
        std::string report;
        for (int p = 1; p <= 2; ++p) {
            for (int l = 1; l <= 30; ++l) report += "page " + std::to_string(p) + " line " + std::to_string(l) + "\n";
            report += "\f";
        }
        home.write("reports/RID0001", report);
    }

    // The pane's picture, with its attributes, once two looks a moment apart
    // agree (a screen may still be drawing).
    static std::string settled(const zeltest::TmuxPane& pane) {
        std::string last = pane.screen(true);
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(200ms);
            std::string now = pane.screen(true);
            if (now == last) return cells(now);
            last = now;
        }
        return cells(last);
    }
};

TEST_P(Resize, ARoundTripThroughATooSmallTerminalRedrawsTheScreenWhole) {
    const Case& c = GetParam();
    std::vector<std::string> argv{ZCT_RUN, home / ("bin/" + c.args[0])};
    argv.insert(argv.end(), c.args.begin() + 1, c.args.end());
    zeltest::TmuxPane pane(argv, home.env());
    ASSERT_TRUE(zeltest::wait_until([&] { return pane.screen().find_first_not_of(" \n") != std::string::npos; }))
        << c.label << " drew nothing";
    if (!c.shows.empty() && c.keys.empty()) {
        ASSERT_TRUE(pane.wait_for(c.shows));
    }
    for (const auto& k : c.keys) {
        std::this_thread::sleep_for(300ms);  // menus drop keys typed ahead
        pane.keys({k});
    }
    if (!c.shows.empty()) {
        ASSERT_TRUE(pane.wait_for(c.shows));
    }
    const std::string before = settled(pane);

    pane.resize(60, 15);
    const std::string notice = c.args[0] +
                               ": the terminal is too small (15 lines of 60 columns): it needs at least 24 lines of 80 "
                               "columns";
    std::string small;
    EXPECT_TRUE(zeltest::wait_until([&] {
        small = joined(pane.screen());
        return small.find(notice) != std::string::npos;
    })) << "at 60 x 15 the pane shows:\n"
        << small;

    pane.resize(80, 24);
    std::string after;
    EXPECT_TRUE(zeltest::wait_until([&] { return (after = cells(pane.screen(true))) == before; }))
        << "before:\n" << before << "\nafter:\n" << after;

    // The screen reads on where it was.
    for (const auto& k : c.then) pane.keys({k});
    if (!c.then_shows.empty()) {
        EXPECT_TRUE(pane.wait_for(c.then_shows));
    }
    if (!c.then_gone.empty()) {
        EXPECT_TRUE(pane.wait_for(c.then_gone, false));
    }
    EXPECT_EQ(pane.screen().find("[driver exited"), std::string::npos) << pane.screen();
}

INSTANTIATE_TEST_SUITE_P(EveryFullScreenProgram, Resize, ::testing::ValuesIn(kCases), case_name);

}  // namespace
