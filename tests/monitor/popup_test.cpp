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

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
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

// ---- Esc out of the choosers, menus and dialogs of both lists

namespace {

// A text a step waits for: a literal, or a catalog text read when the test
// runs (the catalogs are the test's home tree's).
struct Text {
    std::string literal;
    std::optional<StatusText> st = std::nullopt;
    std::size_t width = 0;
    Text(const char* l = "") : literal(l) {}
    Text(std::string l) : literal(std::move(l)) {}
    Text(StatusText t, std::size_t w = 0) : st(t), width(w) {}
    std::string get() const {
        if (!st) return literal;
        return width ? zelstat::stext(*st, width) : zelstat::stext(*st);
    }
};

// One step of a walk through pop-ups: keys, then what the screen shows
// (a text, anywhere or on one line; with `chosen` the entry drawn in reverse
// video), or with `back` the screen exactly as it was before step `back`.
struct Step {
    std::vector<std::string> keys;
    Text shows = {};
    bool chosen = false;
    int back = -1;
    int row = -1;
};

Step open(std::vector<std::string> keys, Text shows, int row = -1) {
    return {std::move(keys), std::move(shows), false, -1, row};
}
Step choose(std::vector<std::string> keys, Text entry) { return {std::move(keys), std::move(entry), true}; }
Step esc(int back) { return {{"Escape"}, {}, false, back}; }

// The screen from which a case starts: the request list, the printer list,
// or a detail screen of either.
enum class From { requests, printers, request_detail, printer_detail };

struct EscCase {
    const char* name;
    From from;
    std::vector<Step> steps;
};

Text S(StatusText t, std::size_t w = 0) { return Text(t, w); }

// Every chooser, menu and dialog the two lists and their detail screens
// open, left with Esc, and the way back through the pop-ups that opened it.
// A picker's title is on screen line 5 (its window stands at line 4).
std::vector<EscCase> esc_cases() {
    const std::string rid = "RID0001";
    return {
        // The printer list.
        {"PrinterSelectMenu", From::printers, {open({"3"}, S(StatusText::select_go_page)), esc(0)}},
        {"PrinterSelectDestination", From::printers,
         {open({"3"}, S(StatusText::select_go_page)), open({"Enter"}, S(StatusText::select_destination), 5), esc(1),
          esc(0)}},
        {"PrinterSelectGoToPage", From::printers,
         {open({"3"}, S(StatusText::select_go_page)), choose({"G"}, S(StatusText::select_go_page)),
          open({"Enter"}, S(StatusText::go_page)), esc(2), esc(0)}},
        {"PrinterSelectDescription", From::printers,
         {open({"3"}, S(StatusText::select_go_page)), choose({"Down", "Down"}, S(StatusText::description)),
          open({"Enter"}, S(StatusText::choose_printer_description)), esc(2), esc(0)}},
        {"PrinterSelectDescriptionSearch", From::printers,
         {open({"3"}, S(StatusText::select_go_page)), choose({"C"}, S(StatusText::description)),
          open({"Enter"}, S(StatusText::choose_printer_description)), open({"F7"}, S(StatusText::text_look)), esc(3),
          esc(2), esc(0)}},
        {"PrinterSelectRemoteHost", From::printers,
         {open({"3"}, S(StatusText::select_go_page)), choose({"R"}, S(StatusText::remote_host)),
          open({"Enter"}, "hostb"), esc(2), esc(0)}},
        {"PrinterGoToPage", From::printers, {open({"g"}, S(StatusText::go_page)), esc(0)}},
        {"PrinterCommandsMenu", From::printers, {open({"6"}, S(StatusText::detail_printer)), esc(0)}},
        {"PrinterRefreshMenu", From::printers, {open({"4"}, S(StatusText::update_clear_repaint)), esc(0)}},
        {"PrinterRefreshMenuNeighbour", From::printers,
         {open({"4"}, S(StatusText::update_clear_repaint)), open({"Tab"}, S(StatusText::detail_printer)), esc(0)}},
        {"PrinterExitMenu", From::printers, {open({"7"}, S(StatusText::back_printers)), esc(0)}},
        {"PrinterHelpMenu", From::printers, {open({"?"}, S(StatusText::request_list)), esc(0)}},
        {"PrinterHelpTopic", From::printers,
         {open({"?"}, S(StatusText::request_list)), choose({"O"}, S(StatusText::printers)),
          open({"Enter"}, "5 shows the printers"), esc(2), esc(0)}},
        {"PrinterAttachMenu", From::printers, {open({"a"}, S(StatusText::a_host)), esc(0)}},
        {"PrinterAttachHost", From::printers,
         {open({"a"}, S(StatusText::a_host)), open({"Enter"}, S(StatusText::attach_host)), esc(0)}},
        {"PrinterAttachDevice", From::printers,
         {open({"a"}, S(StatusText::a_host)), choose({"T"}, S(StatusText::a_terminal)),
          open({"Enter"}, S(StatusText::attach_device)), esc(0)}},
        {"PrinterAttachUser", From::printers,
         {open({"a"}, S(StatusText::a_host)), choose({"U"}, S(StatusText::a_user)),
          open({"Enter"}, S(StatusText::a_user), 5), esc(0)}},
        {"PrinterTranslationTable", From::printers, {open({"t"}, "upper"), esc(0)}},
        {"PrinterMountForm", From::printers, {open({"m"}, "letter"), esc(0)}},
        {"PrinterDisable", From::printers, {open({"d"}, "disable lp1"), esc(0)}},
        {"PrinterEnable", From::printers, {open({"e"}, "enable lp1"), esc(0)}},
        {"PrinterAccept", From::printers, {open({"c"}, "accept lp1"), esc(0)}},
        {"PrinterReject", From::printers, {open({"j"}, "reject lp1"), esc(0)}},
        // The printer detail screen.
        {"PrinterDetailCommandsMenu", From::printer_detail, {open({"6"}, S(StatusText::detail_printer)), esc(0)}},
        {"PrinterDetailRefreshMenu", From::printer_detail, {open({"4"}, S(StatusText::update_clear_repaint)), esc(0)}},
        {"PrinterDetailHelpMenu", From::printer_detail, {open({"?"}, S(StatusText::request_list)), esc(0)}},
        {"PrinterDetailAttachHost", From::printer_detail,
         {open({"a"}, S(StatusText::a_host)), open({"Enter"}, S(StatusText::attach_host)), esc(0)}},
        {"PrinterDetailTranslationTable", From::printer_detail, {open({"t"}, "upper"), esc(0)}},
        {"PrinterDetailDisable", From::printer_detail, {open({"d"}, "disable lp1"), esc(0)}},
        // The request list.
        {"RequestSelectMenu", From::requests, {open({"3"}, S(StatusText::select_go_page)), esc(0)}},
        {"RequestSelectDestination", From::requests,
         {open({"3"}, S(StatusText::select_go_page)), open({"Enter"}, S(StatusText::select_destination), 5), esc(1),
          esc(0)}},
        {"RequestSelectUser", From::requests,
         {open({"3"}, S(StatusText::select_go_page)), choose({"U"}, S(StatusText::select_user)),
          open({"Enter"}, S(StatusText::select_user), 5), esc(2), esc(0)}},
        {"RequestSelectStatus", From::requests,
         {open({"3"}, S(StatusText::select_go_page)), choose({"S"}, S(StatusText::select_status)),
          open({"Enter"}, S(StatusText::activ, 5)), esc(2), esc(0)}},
        {"RequestSelectForm", From::requests,
         {open({"3"}, S(StatusText::select_go_page)), choose({"F"}, S(StatusText::form)), open({"Enter"}, "letter"),
          esc(2), esc(0)}},
        {"RequestSelectTitle", From::requests,
         {open({"3"}, S(StatusText::select_go_page)), choose({"T"}, S(StatusText::select_title)),
          open({"Enter"}, S(StatusText::text_look)), esc(2), esc(0)}},
        {"RequestSelectGoToPage", From::requests,
         {open({"3"}, S(StatusText::select_go_page)), choose({"G"}, S(StatusText::select_go_page)),
          open({"Enter"}, S(StatusText::go_page)), esc(2), esc(0)}},
        {"RequestSelectRemoteHost", From::requests,
         {open({"3"}, S(StatusText::select_go_page)), choose({"R"}, S(StatusText::remote_host)),
          open({"Enter"}, "hostb"), esc(2), esc(0)}},
        {"RequestGoToPage", From::requests, {open({"g"}, S(StatusText::go_page)), esc(0)}},
        {"RequestCommandsMenu", From::requests, {open({"6"}, S(StatusText::detail_request)), esc(0)}},
        {"RequestCommandsMenuNeighbour", From::requests,
         {open({"6"}, S(StatusText::detail_request)), open({"Tab"}, S(StatusText::mark_all)), esc(0)}},
        {"RequestRefreshMenu", From::requests, {open({"4"}, S(StatusText::update_clear_repaint)), esc(0)}},
        {"RequestPageMenu", From::requests,
         {open({"4"}, S(StatusText::update_clear_repaint)), open({"BTab"}, S(StatusText::previous_page)), esc(0)}},
        {"RequestHelpMenu", From::requests, {open({"?"}, S(StatusText::request_list)), esc(0)}},
        {"RequestArchiveMenu", From::requests, {open({"8"}, S(StatusText::view_archive)), esc(0)}},
        {"RequestMarkedMenu", From::requests, {open({"7"}, S(StatusText::mark_all)), esc(0)}},
        {"RequestMarkedCancel", From::requests,
         {open({"Space"}, "*0001"), open({"7"}, S(StatusText::mark_all)), choose({"C"}, S(StatusText::cancel)),
          open({"Enter"}, "all marked requests"), esc(3), esc(1)}},
        {"RequestMarkedDestination", From::requests,
         {open({"Space"}, "*0001"), open({"7"}, S(StatusText::mark_all)),
          choose({"Down", "Down", "Down"}, S(StatusText::change_destination)),
          open({"Enter"}, S(StatusText::change_destination), 5), esc(3), esc(1)}},
        {"RequestMarkedForm", From::requests,
         {open({"Space"}, "*0001"), open({"7"}, S(StatusText::mark_all)),
          choose({"Down", "Down", "Down", "Down"}, S(StatusText::change_form)), open({"Enter"}, "letter"), esc(3),
          esc(1)}},
        {"RequestPriority", From::requests, {open({"e"}, "Priority of " + rid), esc(0)}},
        {"RequestCopies", From::requests, {open({"n"}, "Copies of " + rid), esc(0)}},
        {"RequestRestart", From::requests, {open({"o"}, "Restart " + rid), esc(0)}},
        {"RequestReprintRange", From::requests, {open({"w"}, "Reprint pages of " + rid), esc(0)}},
        {"RequestTitle", From::requests, {open({"q"}, "Title of " + rid), esc(0)}},
        {"RequestPrintTime", From::requests, {open({"t"}, S(StatusText::print_time_tab)), esc(0)}},
        {"RequestDestination", From::requests, {open({"d"}, S(StatusText::command_change_destination), 5), esc(0)}},
        {"RequestForm", From::requests, {open({"f"}, "Form Name"), esc(0)}},
        {"RequestFormTyped", From::requests,
         {open({"f"}, "Form Name"), open({"Enter"}, S(StatusText::type_name_form)), esc(0)}},
        {"RequestPrinterControl", From::requests, {open({"j"}, "pcone"), esc(0)}},
        {"RequestFfe", From::requests, {open({"z"}, "ffeone"), esc(0)}},
        {"RequestCancel", From::requests, {open({"c"}, "cancel " + rid), esc(0)}},
        {"RequestPurge", From::requests, {open({"p"}, "purge " + rid), esc(0)}},
        {"RequestSuspend", From::requests, {open({"s"}, "suspend " + rid), esc(0)}},
        {"RequestMount", From::requests, {open({"m"}, "Mount form"), esc(0)}},
        {"RequestOptions", From::requests, {open({"u"}, S(StatusText::option_editor_title)), esc(0)}},
        // The request detail screen.
        {"RequestDetailCommandsMenu", From::request_detail, {open({"6"}, S(StatusText::detail_request)), esc(0)}},
        {"RequestDetailPriority", From::request_detail, {open({"e"}, "Priority of " + rid), esc(0)}},
        {"RequestDetailHelpMenu", From::request_detail, {open({"?"}, S(StatusText::request_list)), esc(0)}},
    };
}

void PrintTo(const EscCase& c, std::ostream* os) { *os << c.name; }

class MonitorEsc : public MonitorPopup, public ::testing::WithParamInterface<EscCase> {
protected:
    // The pane's text once two looks a moment apart agree: a screen is
    // compared only when it is whole.
    static std::string settled(const TmuxPane& pane) {
        std::string last;
        std::string now = pane.screen();
        for (int i = 0; i < 50 && now != last; ++i) {
            last = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            now = pane.screen();
        }
        std::string out;
        for (const auto& r : rows_of(now)) out += r + "\n";
        return out;
    }
    static bool shows(const TmuxPane& pane, const Step& s) {
        const std::string text = s.shows.get();
        if (s.chosen) return pane.screen(true).find("7m" + text) != std::string::npos;
        std::string screen = pane.screen();
        if (s.row < 0) return screen.find(text) != std::string::npos;
        return line_of(screen, s.row).find(text) != std::string::npos;
    }
};

TEST_P(MonitorEsc, LeavesTheScreenItCameFromWhole) {
    const EscCase& c = GetParam();
    printer("lp1", "first floor");
    printer("lp2", "basement laser");
    home.write("tran/upper", std::string(256, 'U'));
    home.write("forms/letter/description", "letter\n");
    home.write("prtcntl/pcone/description", "pcone\n");
    home.write("ffe/ffeone", "ffeone\n");
    home.write("security/rmhosts", "hostb\n");
    queue(1);
    queue(2);
    auto pane = start();
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20)));
    std::string bar = zelstat::stext(StatusText::next_prev_select_refresh_printers_cmds, 20);
    if (c.from == From::printers || c.from == From::printer_detail) {
        pane->keys({"5"});
        ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::printer_job_device_ena_acc, 20)));
        bar = zelstat::stext(StatusText::next_prev_select_refresh_requests, 20);
    }
    if (c.from == From::printer_detail || c.from == From::request_detail) {
        pane->keys({"i"});
        bar = c.from == From::printer_detail ? zelstat::stext(StatusText::next_prev_refresh_cmds_auto_help, 20) : "";
        ASSERT_TRUE(pane->wait_for(c.from == From::printer_detail ? "Printer: lp1" : "RID0001"));
    }
    if (!bar.empty()) {
        ASSERT_TRUE(zeltest::wait_until([&] { return line_of(pane->screen(), 23).starts_with(bar); }))
            << pane->screen();
    }
    std::vector<std::string> before;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        before.push_back(settled(*pane));
        // Menus drop the keys typed ahead after each key: several keys go
        // one at a time, each once the screen has taken the one before.
        for (std::size_t k = 0; k < s.keys.size(); ++k) {
            if (k > 0) (void)settled(*pane);
            pane->keys({s.keys[k]});
        }
        if (s.back >= 0) {
            const std::string& want = before[static_cast<std::size_t>(s.back)];
            std::string got;
            EXPECT_TRUE(zeltest::wait_until([&] { return (got = settled(*pane)) == want; }))
                << "step " << i << ": not the screen before step " << s.back << "\nwanted:\n" << want << "got:\n"
                << got;
        } else {
            ASSERT_TRUE(zeltest::wait_until([&] { return shows(*pane, s); }))
                << "step " << i << ": no " << s.shows.get() << "\n" << pane->screen();
        }
    }
    // The keys act on the screen shown: the repaint key draws it the same.
    std::string shown = settled(*pane);
    pane->keys({"]"});
    std::string again;
    EXPECT_TRUE(zeltest::wait_until([&] { return (again = settled(*pane)) == shown; })) << again;
}

INSTANTIATE_TEST_SUITE_P(EveryPopup, MonitorEsc, ::testing::ValuesIn(esc_cases()),
                         [](const ::testing::TestParamInfo<EscCase>& i) { return std::string(i.param.name); });

}  // namespace
