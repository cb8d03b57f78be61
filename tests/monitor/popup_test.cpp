// zelstat in a private tmux server at 24 x 80: the printer detail screen of
// a printer in many classes, and Esc out of every chooser, menu and dialog
// of the printer list and the request list (and of their detail screens),
// which must leave the screen it came from drawn whole, with its own command
// bar, the keys acting on what is shown.
#include "dispatch_support.h"
#include "tmux_pane.h"
#include "zelstatprt.h"
#include "zelstatq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

using zeltest::TmuxPane;

namespace {

std::string line_of(const std::string& screen, int n) {
    std::size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; ++i) {
        at = screen.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return {};
    return screen.substr(at, screen.find('\n', at) - at);
}

// The pane's 24 lines, each padded to 80 columns (capture-pane drops
// trailing blanks).
std::vector<std::string> rows_of(const std::string& screen) {
    std::vector<std::string> out;
    for (int i = 0; i < 24; ++i) {
        std::string l = line_of(screen, i);
        l.resize(80, ' ');
        out.push_back(l);
    }
    return out;
}

class MonitorPopup : public ::testing::Test {
protected:
    zeltest::HomeTree home;
    void SetUp() override { home.use(); }
    std::unique_ptr<TmuxPane> start() {
        zel::Env env = home.env();
        for (const char* v : {"TVXATTR", "TVXAUTO", "TVXAUTOMODE", "TVXCONFIRM"}) zel::env_unset(env, v);
        return std::make_unique<TmuxPane>(std::vector<std::string>{ZCT_RUN, home / "bin/zelstat"}, env);
    }
    void printer(const std::string& name, const std::string& comments = "") const {
        home.write("printers/" + name + "/configuration", dispatch_test::config());
        home.write("printers/" + name + "/lock", "0");
        if (!comments.empty()) home.write("printers/" + name + "/accessories", "COMMENTS: " + comments + "\n");
    }
    void queue(int n) const {
        char rid[16], tl[16];
        std::snprintf(rid, sizeof rid, "RID%04d", n);
        std::snprintf(tl, sizeof tl, "%012d", 1000 + n);
        home.write_queue_file(rid, dispatch_test::record(rid, {{"TL", tl}}));
    }
};

}  // namespace

// ---- the classes of a printer on its detail screen

namespace {

class MonitorPrinterClasses : public MonitorPopup, public ::testing::WithParamInterface<int> {};

// A printer in 20 or 22 classes: the first 20 class names in the class
// table's order (the directory's), four to a line on five lines, inside a
// whole border; the message line and the command bar stay below the window.
TEST_P(MonitorPrinterClasses, TheFirstTwentyClassesInsideAWholeBorder) {
    const int classes = GetParam();
    printer("lp1");
    printer("lp2");
    for (int i = 1; i <= classes; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "cls%02d", i);
        home.write(std::string("classes/") + name, ".accept\nlp1\n");
    }
    home.write("classes/other", "lp2\n");
    std::vector<std::string> expected = zelstat::classes_of(zelstat::load_class_table(), "lp1");
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(classes));
    expected.resize(20);
    queue(1);
    auto pane = start();
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20)));
    pane->keys({"5"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::printer_job_device_ena_acc, 20)));
    pane->keys({"i"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::next_prev_refresh_cmds_auto_help, 20)));
    ASSERT_TRUE(pane->wait_for(expected.back()));
    const auto rows = rows_of(pane->screen());
    std::string all;
    for (const auto& r : rows) all += r + "\n";
    // The frame: screen lines 0 to 21, columns 3 to 76 (line-drawing
    // characters as the terminal's alternate set: l q k, x, m q j).
    EXPECT_EQ(rows[0].substr(3, 74), "l" + std::string(72, 'q') + "k") << all;
    EXPECT_EQ(rows[21].substr(3, 74), "m" + std::string(72, 'q') + "j") << all;
    for (int y = 1; y <= 20; ++y) {
        EXPECT_EQ(rows[y][3], 'x') << y << "\n" << all;
        EXPECT_EQ(rows[y][76], 'x') << y << "\n" << all;
    }
    EXPECT_NE(rows[2].find("Printer: lp1"), std::string::npos) << all;
    // The class names, line by line from screen line 16, at columns 15, 30,
    // 45 and 60; the label before the first.
    EXPECT_EQ(rows[16].substr(6, 8), zelstat::stext(StatusText::classes, 8)) << all;
    std::vector<std::string> shown;
    for (int y = 0; y < 24; ++y)
        for (std::size_t at = rows[y].find("cls"); at != std::string::npos; at = rows[y].find("cls", at + 1)) {
            EXPECT_TRUE(y >= 16 && y <= 20 && (at - 15) % 15 == 0) << y << "," << at << "\n" << all;
            shown.push_back(rows[y].substr(at, 5));
        }
    EXPECT_EQ(shown, expected) << all;
    EXPECT_EQ(rows[22].find_first_not_of(' '), std::string::npos) << all;
    EXPECT_EQ(rows[23].substr(0, 20), zelstat::stext(StatusText::next_prev_refresh_cmds_auto_help, 20)) << all;
}

INSTANTIATE_TEST_SUITE_P(ClassCounts, MonitorPrinterClasses, ::testing::Values(20, 22));

}  // namespace
