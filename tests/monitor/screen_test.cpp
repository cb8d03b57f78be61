// zelstat in a private tmux server at 24 x 80: the list header and columns,
// paging over 18, 19 and 37 requests, the detail screen (pages or a size
// under its own label), the display and
// update variables, a request deleted while shown, the end by Esc and by an
// unreadable queue directory, and a terminal that is too small.
#include "dispatch_support.h"
#include "secsupport.h"
#include "tmux_pane.h"
#include "zelsectab.h"
#include "zelsecurity.h"
#include "zelbackend.h"
#include "zellock.h"
#include "zelfiles.h"
#include "zelstatq.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>
#include <set>
#include <csignal>
#include <memory>
#include <regex>
#include <sys/stat.h>

using zeltest::TmuxPane;
using namespace std::chrono_literals;

namespace {

// Line n of a pane's text.
std::string line_of(const std::string& screen, int n) {
    std::size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; ++i) {
        at = screen.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return {};
    return screen.substr(at, screen.find('\n', at) - at);
}

// Menus drop the keys typed ahead after each key: a test waits until the
// entry a letter chose is drawn in reverse video before the next key.
::testing::AssertionResult chosen(const TmuxPane& pane, const std::string& entry) {
    if (zeltest::wait_until([&] { return pane.screen(true).find("7m" + entry) != std::string::npos; }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no entry " << entry << " chosen:\n" << pane.screen(true);
}

}  // namespace

namespace {

class MonitorScreen : public ::testing::Test {
protected:
    zeltest::HomeTree home;
    void SetUp() override { home.use(); }
    std::unique_ptr<TmuxPane> start(const std::map<std::string, std::string>& vars = {}, int cols = 80,
                                    int lines = 24, const std::vector<std::string>& args = {},
                                    const std::vector<std::string>& run_as = {}) {
        zel::Env env = home.env();
        for (const char* v : {"TVXATTR", "TVXAUTO", "TVXAUTOMODE"}) zel::env_unset(env, v);
        for (const auto& [k, v] : vars) zel::env_set(env, k, v);
        std::vector<std::string> argv{ZCT_RUN};
        argv.insert(argv.end(), run_as.begin(), run_as.end());
        argv.push_back(home / "bin/zelstat");
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<TmuxPane>(argv, env, cols, lines);
    }
    void queue(int n, const std::map<std::string, std::string>& with = {}) const {
        char rid[16];
        std::snprintf(rid, sizeof rid, "RID%04d", n);
        auto w = with;
        if (!w.count("TL")) {
            char tl[16];
            std::snprintf(tl, sizeof tl, "%012d", 1000 + n);
            w["TL"] = tl;
        }
        home.write_queue_file(rid, dispatch_test::record(rid, w));
    }
    static std::string line(const std::string& screen, int n) {
        std::size_t at = 0;
        for (int i = 0; i < n && at != std::string::npos; ++i) {
            at = screen.find('\n', at);
            if (at != std::string::npos) ++at;
        }
        if (at == std::string::npos) return {};
        return screen.substr(at, screen.find('\n', at) - at);
    }
};

TEST_F(MonitorScreen, HeaderAndColumnsAt24x80AndEscEnds) {
    queue(1, {{"TT", "Quarterly report"}, {"FM", "wide"}, {"OP", "purge"}});
    queue(2, {{"ST", "4"}});
    auto pane = start();
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20)));
    std::string s = pane->screen();
    EXPECT_NE(line(s, 0).find("Dest: all"), std::string::npos) << s;
    EXPECT_NE(line(s, 0).find("Tovrix  V"), std::string::npos) << s;
    EXPECT_NE(line(s, 0).find(zelstat::stext(StatusText::scheduler_not_running)), std::string::npos) << s;
    EXPECT_NE(line(s, 1).find("Page 1 of 1"), std::string::npos) << s;
    EXPECT_EQ(line(s, 2).substr(1), zelstat::stext(StatusText::rid_title_owner_dest_form));
    // Equal priorities: the older request first. The columns stand where the headings say;
    // the fixture's requests come from another host ("here"), so the owner has its '!'.
    std::string r1 = line(s, 4), r2 = line(s, 5);
    EXPECT_EQ(r1.substr(1, 4), "0001") << s;
    EXPECT_EQ(r2.substr(1, 4), "0002") << s;
    EXPECT_EQ(r1.substr(6, 8), "Quarterl");
    EXPECT_EQ(r1.substr(15, 4), "!ann");
    EXPECT_EQ(r1.substr(24, 3), "lp1");
    EXPECT_EQ(r1.substr(33, 4), "wide");
    EXPECT_EQ(r1[42], zelstat::stext(StatusText::yes)[0]);
    EXPECT_EQ(r1.substr(75, 5), zelstat::stext(StatusText::ready, 5));
    EXPECT_EQ(r2.substr(75, 5), zelstat::stext(StatusText::activ, 5));
    // Root holds the archive right: the command bar with the archive menu.
    EXPECT_EQ(line(s, 23).substr(0, 20), zelstat::stext(StatusText::next_prev_select_refresh_printers_cmds, 20));
    pane->keys({"Escape"});
    EXPECT_TRUE(pane->wait_for("[driver exited 0]"));
}

TEST_F(MonitorScreen, PagingWith18_19And37Requests) {
    struct Case {
        int n;
        std::vector<std::string> steps;  // key, then the page text expected after it
    };
    const std::vector<Case> cases = {
        {18, {"NPage", "Page 1 of 1", "PPage", "Page 1 of 1"}},
        {19, {"NPage", "Page 2 of 2", "PPage", "Page 1 of 2"}},
        {37, {"NPage", "Page 2 of 3", "NPage", "Page 3 of 3", "NPage", "Page 3 of 3", "PPage", "Page 2 of 3"}},
    };
    for (const auto& c : cases) {
        for (const auto& f : std::filesystem::directory_iterator(home / "queues")) std::filesystem::remove(f);
        for (int i = 1; i <= c.n; ++i) queue(i);
        auto pane = start();
        ASSERT_TRUE(pane->wait_for("Page 1 of " + std::to_string((c.n + 17) / 18))) << c.n;
        for (std::size_t i = 0; i < c.steps.size(); i += 2) {
            pane->keys({c.steps[i]});
            pane->keys({"["});
            ASSERT_TRUE(pane->wait_for(c.steps[i + 1])) << c.n << " step " << i;
        }
        std::string s = pane->screen();
        if (c.n == 19) {
            EXPECT_EQ(line(s, 4).substr(1, 4), "0001") << s;
        }
        if (c.n == 37) {
            EXPECT_EQ(line(s, 4).substr(1, 4), "0019") << s;
            EXPECT_EQ(line(s, 21).substr(1, 4), "0036") << s;
        }
        if (c.n == 19) {
            pane->keys({"NPage"});
            ASSERT_TRUE(pane->wait_for("Page 2 of 2"));
            s = pane->screen();
            EXPECT_EQ(line(s, 4).substr(1, 4), "0019") << s;
            EXPECT_EQ(line(s, 5).find_first_not_of(' '), std::string::npos) << s;
        }
    }
}

// A full first page of two: the printer list and back keeps the page the
// user was on (the cursor back on its first row), and the go-to-page dialog
// proposes that page.
TEST_F(MonitorScreen, BackFromThePrinterListAndTheGoToPageDialogKeepThePage) {
    for (int i = 1; i <= 21; ++i) queue(i);
    auto pane = start();
    ASSERT_TRUE(pane->wait_for("Page 1 of 2"));
    pane->keys({"Down", "Down", "5"});
    ASSERT_TRUE(pane->wait_for("Page 1 of 2", false));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("Page 1 of 2")) << pane->screen();
    EXPECT_EQ(line(pane->screen(), 4).substr(1, 4), "0001") << pane->screen();
    // The cursor is back on the first row: its detail is RID0001's.
    pane->keys({"i"});
    EXPECT_TRUE(pane->wait_for("RID0001")) << pane->screen();
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("Page 1 of 2"));
    pane->keys({"g"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::go_page, 25)));
    std::string s = pane->screen();
    // The field after the prompt, up to the box's right edge.
    std::string dialog = line(s, 19);
    std::size_t at = dialog.find(zelstat::stext(StatusText::go_page, 25));
    ASSERT_NE(at, std::string::npos) << s;
    std::string field = dialog.substr(at + zelstat::stext(StatusText::go_page, 25).size());
    field = field.substr(0, field.find('x'));
    EXPECT_EQ(field.find_first_not_of(' '), field.find('1')) << s;
    EXPECT_EQ(field.find('2'), std::string::npos) << s;
}

TEST_F(MonitorScreen, DetailOfARequestAndARequestDeletedWhileShown) {
    queue(7, {{"TT", "Quarterly report"}, {"FM", "wide"}, {"PR", "15"}, {"PC", "duplex"}});
    queue(8, {{"PR", "16"}});
    home.write("printers/lp1/configuration", dispatch_test::config({{"Filename", "none"}}));
    home.write("printers/lp1/lock", "0");
    auto pane = start();
    ASSERT_TRUE(pane->wait_for("0007"));
    pane->keys({"i"});
    ASSERT_TRUE(pane->wait_for("RID0007"));
    std::string s = pane->screen();
    // Window rows are screen rows + 1, columns + 3.
    EXPECT_EQ(line(s, 5).substr(12, 16), "Quarterly report") << s;
    EXPECT_EQ(line(s, 5).substr(28, 11), "      Dest:") << s;
    EXPECT_EQ(line(s, 6).substr(40, 4), "wide") << s;
    EXPECT_EQ(line(s, 6).substr(64, 2), "15") << s;
    EXPECT_EQ(line(s, 9).substr(30, 6), "duplex") << s;
    EXPECT_EQ(line(s, 20).substr(5, 3), "lp1") << s;
    EXPECT_EQ(line(s, 20).substr(20, 4), zelstat::stext(StatusText::none, 4)) << s;
    EXPECT_EQ(line(s, 20).substr(27, 9), "/dev/null") << s;
    // Page down shows the next request of the list; page up the one before.
    pane->keys({"NPage"});
    ASSERT_TRUE(pane->wait_for("RID0008"));
    pane->keys({"PPage"});
    ASSERT_TRUE(pane->wait_for("RID0007"));
    home.remove("queues/RID0007");
    pane->keys({"]"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20)));
    s = pane->screen();
    EXPECT_EQ(line(s, 4).substr(1, 4), "0007") << s;
    EXPECT_EQ(line(s, 4).substr(75, 4), zelstat::stext(StatusText::gone, 4)) << s;
}

// Pages spooled are a page count; a request without a page index shows the
// size of its report in their place, under a size label, never as pages.
TEST_F(MonitorScreen, DetailShowsPagesOrASizeUnderItsOwnLabel) {
    queue(7);
    home.write("reports/RID0007", std::string(1988915, 'x'));  // no page index
    queue(8);
    home.write("reports/RID0008", std::string(4096, 'x'));
    home.write("indices/RID0008", std::string(3 * 8, 'x'));  // three pages
    auto pane = start();
    ASSERT_TRUE(pane->wait_for("0008"));
    pane->keys({"i"});
    ASSERT_TRUE(pane->wait_for("RID0007"));
    // Window rows are screen rows + 1, columns + 3.
    struct Case {
        const char* rid;
        std::string label, value;
    };
    const Case cases[] = {
        {"RID0007", zelstat::stext(StatusText::size_label, 14), "1942.3kb"},
        {"RID0008", zelstat::stext(StatusText::pages_spooled, 14), "      3"},
    };
    for (const auto& c : cases) {
        if (c.rid != std::string("RID0007")) {
            pane->keys({"NPage"});
            ASSERT_TRUE(pane->wait_for(c.rid));
        }
        std::string s = pane->screen();
        std::string row = line(s, 11);
        EXPECT_EQ(row.substr(5, 15), c.label + std::string(15 - c.label.size(), ' ')) << c.rid << "\n" << s;
        EXPECT_EQ(row.substr(20, c.value.size()), c.value) << c.rid << "\n" << s;
        EXPECT_EQ(row.find("kb") != std::string::npos, c.value.ends_with("kb")) << c.rid << "\n" << s;
    }
}

// A destination of 13 or 14 characters is shown whole, a blank apart from
// the status label, which moves right of it; a short one leaves the label
// in its place.
TEST_F(MonitorScreen, DetailKeepsALongDestinationApartFromItsLabel) {
    struct Case {
        const char* dest;
        int label_col;  // screen column of the status label
    };
    const Case cases[] = {{"lp1", 53}, {"abcdefghijklm", 54}, {"abcdefghijklmn", 55}};
    for (int i = 0; i < 3; ++i) queue(7 + i, {{"DT", cases[i].dest}});
    const std::string label = zelstat::stext(StatusText::status);
    auto pane = start();
    ASSERT_TRUE(pane->wait_for("0009"));
    pane->keys({"i"});
    for (int i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        const std::string rid = "RID000" + std::to_string(7 + i);
        if (i > 0) pane->keys({"NPage"});
        ASSERT_TRUE(pane->wait_for(rid)) << pane->screen();
        std::string s = pane->screen();
        const std::string dest = c.dest, row = line(s, 5);
        // Window rows are screen rows + 1, columns + 3.
        EXPECT_EQ(row.substr(40, dest.size() + 1), dest + " ") << c.dest << "\n" << s;
        EXPECT_EQ(row.substr(static_cast<std::size_t>(c.label_col), label.size()), label) << c.dest << "\n" << s;
        EXPECT_EQ(row.substr(static_cast<std::size_t>(c.label_col) + label.size(), 64 - c.label_col - label.size()),
                  std::string(64 - c.label_col - label.size(), ' '))
            << c.dest << "\n" << s;
        EXPECT_NE(row[64], ' ') << c.dest << "\n" << s;
        EXPECT_EQ(line(s, 20).substr(5, dest.size() + 1), dest + " ") << c.dest << "\n" << s;
    }
}

TEST_F(MonitorScreen, OneUserOrOneDestination) {
    queue(1, {{"US", "ann"}, {"DT", "lp1"}});
    queue(2, {{"US", "bob"}, {"DT", "lp2"}, {"HO", "here!bob"}});
    home.write("printers/lp1/configuration", dispatch_test::config());
    home.write("printers/lp2/configuration", dispatch_test::config());
    struct Case {
        std::vector<std::string> args;
        std::string header, shown, hidden;
    };
    const std::vector<Case> cases = {
        {{"-u", "bob,ann"}, "User: bob", "0002", "0001"},
        {{"-d", "lp1"}, "Dest: lp1", "0001", "0002"},
        {{"-d", "nosuch"}, "Dest: all", "0002", "<none>"},
    };
    for (const auto& c : cases) {
        auto pane = start({}, 80, 24, c.args);
        ASSERT_TRUE(pane->wait_for(c.header)) << c.args[1];
        std::string s = pane->screen();
        EXPECT_EQ(line(s, 4).substr(1, 4), c.shown == "0002" && c.hidden == "<none>" ? "0001" : c.shown) << s;
        if (c.hidden != "<none>") {
            EXPECT_EQ(s.find(" " + c.hidden + " "), std::string::npos) << s;
        }
    }
}

TEST_F(MonitorScreen, AttributeVariants) {
    queue(1);
    // tmux writes an attribute as "ESC [" and its codes joined by ';': 7 reverse, 1 bold.
    auto has = [](const std::string& text, const std::string& code) {
        return std::regex_search(text, std::regex("\x1b\\[([0-9]+;)*" + code + "(;[0-9]+)*m"));
    };
    {
        auto pane = start();
        ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20)));
        std::string s = pane->screen(true);
        EXPECT_TRUE(has(line(s, 23), "7")) << s;
        EXPECT_TRUE(has(line(s, 0), "1")) << s;
    }
    // b: bold for both (the command bar too); r: reverse video for both (the banner too).
    struct Case {
        const char* attr;
        const char* used;
        const char* unused;  // nullptr: none
    };
    for (const Case& c : {Case{"n", nullptr, "7"}, Case{"n", nullptr, "1"}, Case{"b", "1", "7"}, Case{"r", "7", "1"}}) {
        auto pane = start({{"TVXATTR", c.attr}});
        ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20))) << c.attr;
        std::string s = pane->screen(true);
        // tmux repeats no attribute that the cell before already had, so
        // the lines after the cursor line are not looked at one by one.
        if (c.used != nullptr) {
            EXPECT_TRUE(has(line(s, 0), c.used)) << c.attr << s;
        }
        if (c.unused != nullptr) {
            EXPECT_FALSE(has(s, c.unused)) << c.attr << s;
        }
    }
    // R: reverse video titles and a bold bar (B is the default).
    {
        queue(2);
        auto pane = start({{"TVXATTR", "R"}});
        ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20)));
        std::string s = pane->screen(true);
        EXPECT_TRUE(has(line(s, 0), "7")) << s;
        EXPECT_FALSE(has(line(s, 0), "1")) << s;
        EXPECT_TRUE(has(s, "1")) << s;  // only the bar is bold
    }
}

// The cursor line is drawn in the bold attribute: Home brings it back to the
// page's first line; '>' and '<' turn the update on (shown rows, re-scan) and
// '.' off, in the header of the list and of the detail screen.
TEST_F(MonitorScreen, HomeKeyAndTheUpdateSwitches) {
    for (int i = 1; i <= 5; ++i) queue(i);
    auto pane = start();
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20)));
    auto bold = [](const std::string& l) { return std::regex_search(l, std::regex("\x1b\\[([0-9]+;)*1(;[0-9]+)*m")); };
    pane->keys({"Down", "Down", "Down"});
    ASSERT_TRUE(zeltest::wait_until([&] { return bold(line(pane->screen(true), 7)); }));
    EXPECT_FALSE(bold(line(pane->screen(true), 4)));
    pane->keys({"Home"});
    ASSERT_TRUE(zeltest::wait_until([&] { return bold(line(pane->screen(true), 4)); }));
    EXPECT_FALSE(bold(line(pane->screen(true), 7)));
    pane->keys({">"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::auto_update_rows, 18)));
    EXPECT_EQ(line(pane->screen(), 1).substr(59, 18), zelstat::stext(StatusText::auto_update_rows, 18));
    // The page text stays whole beside it.
    EXPECT_EQ(line(pane->screen(), 1).substr(47, 11), "Page 1 of 1");
    pane->keys({"<"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::auto_update_scan, 18)));
    EXPECT_EQ(line(pane->screen(), 1).substr(59, 18), zelstat::stext(StatusText::auto_update_scan, 18));
    // In the detail screen the update's text stands at row 1, column 54 of the window.
    pane->keys({"i"});
    ASSERT_TRUE(pane->wait_for("RID0001"));
    EXPECT_EQ(line(pane->screen(), 2).substr(57, 18), zelstat::stext(StatusText::auto_update_scan, 18));
    pane->keys({"."});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::auto_update_scan, 18), false));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20)));
    EXPECT_EQ(line(pane->screen(), 1).find(zelstat::stext(StatusText::auto_update_scan, 18)), std::string::npos);
    pane->keys({">"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::auto_update_rows, 18)));
    pane->keys({"."});
    EXPECT_TRUE(pane->wait_for(zelstat::stext(StatusText::auto_update_rows, 18), false));
}

// While the monitor runs its terminal has "tab1 ofill", after it "tab3"; -g
// traces the routines entered on standard error, -h also those of every row
// and key.
TEST_F(MonitorScreen, TerminalTabSettingsAndTheFunctionTrace) {
    queue(1);
    queue(2);
    auto stty = [](const std::string& tty) {
        return zeltest::run({"/bin/stty", "-a", "-F", tty}, zel::current_env()).out;
    };
    auto has_word = [](const std::string& text, const std::string& w) {
        return std::regex_search(text, std::regex("(^|[\\s;])" + w + "([\\s;]|$)"));
    };
    std::string gtrace = home / "trace-g", htrace = home / "trace-h";
    {
        auto pane = start({{"ZCT_STDERR", gtrace}}, 80, 24, {"-g"});
        ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20)));
        std::string tty = pane->tty();
        ASSERT_FALSE(tty.empty());
        std::string running = stty(tty);
        EXPECT_TRUE(has_word(running, "tab1")) << running;
        EXPECT_TRUE(has_word(running, "ofill")) << running;
        pane->keys({"Down"});
        pane->keys({"Escape"});
        ASSERT_TRUE(pane->wait_for("[driver exited 0]"));
        std::string after = stty(tty);
        EXPECT_TRUE(has_word(after, "tab3")) << after;
    }
    std::string g = "\n" + home.read("trace-g");
    for (const char* name : {"main", "run_stty", "read_dir", "paint_list", "main_loop", "die"})
        EXPECT_NE(g.find(std::string("\n") + name + "\n"), std::string::npos) << name << "\n" << g;
    EXPECT_EQ(g.rfind("\nmain\n", 0), 0u) << g;
    for (const char* name : {"fill_row", "keydown", "list_keys", "sort_rows"})
        EXPECT_EQ(g.find(std::string("\n") + name + "\n"), std::string::npos) << name;
    {
        auto pane = start({{"ZCT_STDERR", htrace}}, 80, 24, {"-h"});
        ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20)));
        pane->keys({"Down"});
        pane->keys({"Escape"});
        ASSERT_TRUE(pane->wait_for("[driver exited 0]"));
    }
    std::string h = "\n" + home.read("trace-h");
    for (const char* name : {"read_dir", "fill_row", "parse", "set_options", "sort_rows", "keydown", "list_keys"})
        EXPECT_NE(h.find(std::string("\n") + name + "\n"), std::string::npos) << name << "\n" << h;
}

// An ordinary user whose group may see only its own requests (S_STATUS at
// level 1) is shown those alone; the others are left out silently.
TEST_F(MonitorScreen, AnOrdinaryUserSeesOnlyWhatTheStatusRightAllows) {
    sectest::TestUser user('m');
    ASSERT_TRUE(user.ok());
    const std::string node = sectest::node_name();
    std::string own(zel::kModelSlots, '1');
    own[zel::S_ARCHIVE_SYS] = '0';
    ASSERT_EQ(zel::write_model(home / "security/own.M", own), 0);
    ASSERT_EQ(zel::write_group_file(home / "security/guest.G", 'n', {{"default", "own"}}), 0);
    queue(1, {{"US", user.name()}, {"HO", node + "!" + user.name()}, {"TT", "mine"}});
    queue(2, {{"US", "ann"}, {"HO", node + "!ann"}, {"TT", "theirs"}});
    queue(3, {{"US", user.name()}, {"HO", node + "!" + user.name()}, {"TT", "mine too"}});
    // Only the files' own modes keep the user out, not the tree's.
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    auto pane = start({}, 80, 24, {},
                      {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid()),
                       "--regid=" + std::to_string(user.gid()), "--clear-groups", "--"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20)));
    std::string s = pane->screen();
    EXPECT_EQ(line(s, 4).substr(1, 4), "0001") << s;
    EXPECT_EQ(line(s, 5).substr(1, 4), "0003") << s;
    EXPECT_EQ(line(s, 6).find_first_not_of(' '), std::string::npos) << s;
    EXPECT_EQ(s.find("theirs"), std::string::npos) << s;
    // Without the archive right the plain command bar.
    EXPECT_EQ(line(s, 23).substr(0, 20), zelstat::stext(StatusText::next_prev_select_refresh_printers, 20)) << s;
    pane->keys({"Escape"});
    EXPECT_TRUE(pane->wait_for("[driver exited 0]"));
}

// The printer lock is root's alone (0600): an ordinary user learns that a
// printer needs attention from the state its writer publishes beside it,
// on the printer list and on the request printing there.
TEST_F(MonitorScreen, AnOrdinaryUserSeesAPrinterNeedingAttention) {
    sectest::TestUser user('n');
    ASSERT_TRUE(user.ok());
    const std::string node = sectest::node_name();
    for (const char* p : {"calm", "stuck"}) {
        home.write(std::string("printers/") + p + "/configuration", dispatch_test::config({}));
        home.write(std::string("printers/") + p + "/lock", "0", 0600);
    }
    queue(1, {{"US", user.name()}, {"HO", node + "!" + user.name()}, {"DT", "stuck"}, {"ST", "4"}});
    // The device does not answer: the back-end's write of the lock byte.
    int fd = zel::lock_prt("stuck");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(zel::one_prt(fd), 0);
    EXPECT_EQ(zeltest::mode_of(home / "printers/stuck/attention"), 0644u);
    EXPECT_EQ(zeltest::mode_of(home / "printers/stuck/lock"), 0600u);
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    auto pane = start({}, 80, 24, {},
                      {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid()),
                       "--regid=" + std::to_string(user.gid()), "--clear-groups", "--"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20)));
    EXPECT_NE(line(pane->screen(), 4).find(zelstat::stext(StatusText::atten, 5)), std::string::npos)
        << pane->screen();
    pane->keys({"5"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::printer_job_device_ena_acc, 20)));
    std::string s = pane->screen();
    EXPECT_EQ(line(s, 4).substr(0, 6), " calm ") << s;
    EXPECT_EQ(line(s, 5).substr(0, 7), "*stuck*") << s;
    // The device answers again: the next look shows it so.
    ASSERT_EQ(zel::zero_prt(fd), 0);
    EXPECT_EQ(home.read("printers/stuck/attention"), "0");
    zel::unlock_prt(fd);
    pane->keys({"Escape"});
    pane->keys({"Escape"});
    EXPECT_TRUE(pane->wait_for("[driver exited 0]"));
}

TEST_F(MonitorScreen, AutomaticUpdateRescansWithoutAKey) {
    queue(1);
    auto pane = start({{"TVXAUTOMODE", "u"}, {"TVXAUTO", "2"}});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::auto_update_scan)));
    queue(2);
    EXPECT_TRUE(pane->wait_for("0002", true, 30s));
    pane->keys({"."});
    EXPECT_TRUE(pane->wait_for(zelstat::stext(StatusText::auto_update_scan), false));
}

TEST_F(MonitorScreen, TooSmallTerminalIsSaidAndEndsWithOne) {
    queue(1);
    auto pane = start({}, 70, 20);
    EXPECT_TRUE(pane->wait_for("zelstat: the terminal is too small (20 lines of 70 columns)"));
    EXPECT_TRUE(pane->wait_for("[driver exited 1]"));
}

// L shows the system log on the whole screen from its last line; the
// arrows and the page keys move over it, and Esc goes back to the list as
// it was (the README's one step back).
TEST_F(MonitorScreen, TheSystemLogOpensAtItsEndAndEscGoesBackToTheList) {
    queue(1, {{"TT", "Listed"}});
    std::string log;
    for (int i = 1; i <= 100; ++i) log += "Dec 12 10:00:00 2026      log line " + std::to_string(i) + "\n";
    home.write("messages/messages", log);
    auto pane = start();
    ASSERT_TRUE(pane->wait_for("Listed"));
    // The log line shown on a row of the screen, as its number.
    auto row_shows = [&](int row, int number) {
        return zeltest::wait_until([&] {
            std::string l = line(pane->screen(), row);
            while (!l.empty() && l.back() == ' ') l.pop_back();
            return l.ends_with("log line " + std::to_string(number));
        });
    };
    pane->keys({"l"});
    // Its last page: lines 78 to 100 above the keys.
    ASSERT_TRUE(row_shows(22, 100)) << pane->screen();
    EXPECT_TRUE(row_shows(0, 78)) << pane->screen();
    EXPECT_EQ(line(pane->screen(), 23).substr(0, 20), zelstat::stext(StatusText::log_keys_esc_back, 20));
    pane->keys({"PPage"});
    ASSERT_TRUE(row_shows(0, 55)) << pane->screen();
    pane->keys({"Up"});
    ASSERT_TRUE(row_shows(0, 54)) << pane->screen();
    pane->keys({"Home"});
    ASSERT_TRUE(row_shows(0, 1)) << pane->screen();
    pane->keys({"End"});
    ASSERT_TRUE(row_shows(22, 100)) << pane->screen();
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("Listed"));
    std::string s = pane->screen();
    EXPECT_EQ(s.find("log line"), std::string::npos) << s;
    EXPECT_EQ(line(s, 23).substr(0, 20), zelstat::stext(StatusText::next_prev_select_refresh_printers_cmds, 20)) << s;
    pane->keys({"Escape"});
    EXPECT_TRUE(pane->wait_for("[driver exited 0]"));
}

// The monitor of this test: a zelstat whose LPHOME is this test's tree (the
// trees' programs may all be one file of the stage, so the path alone does
// not tell one test's monitor from another's).
pid_t monitor_pid(const std::string& home) {
    const std::string want = "LPHOME=" + home;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(e.path() / "exe", ec);
        if (ec || target.filename() != "zelstat") continue;
        std::string env;
        if (zel::read_file((e.path() / "environ").string(), env) != 0) continue;
        for (std::size_t at = 0, nul; (nul = env.find('\0', at)) != std::string::npos; at = nul + 1)
            if (env.compare(at, nul - at, want) == 0) return static_cast<pid_t>(std::stol(e.path().filename()));
    }
    return -1;
}

// A SIGTERM ends the monitor with 2 on whatever screen it waits for a key.
TEST_F(MonitorScreen, FatalSignalEndsWithAFailure) {
    struct Case {
        const char* screen;
        const char* keys;  // from the list
        std::string shown;
    };
    const Case cases[] = {
        {"the list", "", zelstat::stext(StatusText::rid_title_owner_dest_form, 20)},
        {"the system log", "l", zelstat::stext(StatusText::log_keys_esc_back, 20)},
    };
    queue(1);
    home.write("messages/messages", "Dec 12 10:00:00 2026      a log line\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        auto pane = start();
        ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20)));
        if (*c.keys != '\0') pane->keys({c.keys});
        ASSERT_TRUE(pane->wait_for(c.shown)) << pane->screen();
        pid_t pid = monitor_pid(home.path());
        ASSERT_GT(pid, 1);
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        EXPECT_TRUE(pane->wait_for("[driver exited 2]")) << pane->screen();
    }
}

TEST_F(MonitorScreen, UnreadableQueueDirectoryEndsWithAFailure) {
    std::filesystem::remove_all(home / "queues");
    auto pane = start();
    EXPECT_TRUE(pane->wait_for("cannot be read"));
    pane->keys({"x"});
    EXPECT_TRUE(pane->wait_for("[driver exited 1]"));
}

}  // namespace

namespace {

// The request actions from the list, with a real scheduler behind our zellp
// and our outside commands.
class MonitorActionScreen : public dispatch_test::Dispatch {
protected:
    void TearDown() override {
        if (daemon > 1) stop();
    }
    std::unique_ptr<TmuxPane> monitor(const std::map<std::string, std::string>& vars = {}) {
        zel::Env env = home.env();
        for (const char* v : {"TVXATTR", "TVXAUTO", "TVXAUTOMODE", "TVXCONFIRM"}) zel::env_unset(env, v);
        for (const auto& [k, v] : vars) zel::env_set(env, k, v);
        return std::make_unique<TmuxPane>(std::vector<std::string>{ZCT_RUN, home / "bin/zelstat"}, env);
    }
    bool gone_or(const std::string& rid, const std::string& st) const {
        return !home.exists("queues/" + rid) || key(rid, "ST") == st;
    }
};

TEST_F(MonitorActionScreen, PriorityDialogHoldAndCancelWithItsConfirmation) {
    printer("lp1", {{"Enabled", "n"}});
    queue("RID0001", {{"PR", "20"}, {"TL", "000000001001"}});
    queue("RID0002", {{"PR", "30"}, {"TL", "000000001002"}});
    start();
    auto pane = monitor();
    ASSERT_TRUE(pane->wait_for("0002"));
    // Priority "5" goes out as "05"; 40 and "4a" are refused with their texts.
    pane->keys({"e"});
    ASSERT_TRUE(pane->wait_for("Priority of RID0001"));
    pane->type("5");
    pane->keys({"Enter"});
    EXPECT_TRUE(zeltest::wait_until([&] { return key("RID0001", "PR") == "05"; })) << key("RID0001", "PR");
    for (const auto& [typed, refusal] : std::vector<std::pair<std::string, StatusText>>{
             {"40", StatusText::priority_must_below_press_key}, {"4a", StatusText::not_valid_number_press_key}}) {
        pane->keys({"e"});
        ASSERT_TRUE(pane->wait_for("Priority of RID0001"));
        pane->type(typed);
        pane->keys({"Enter"});
        EXPECT_TRUE(pane->wait_for(zelstat::stext(refusal, 30))) << typed;
        pane->keys({"x"});
        EXPECT_TRUE(pane->wait_for(zelstat::stext(refusal, 30), false)) << typed;
    }
    EXPECT_EQ(key("RID0001", "PR"), "05");
    // Hold: the list shows the request held after its re-read.
    pane->keys({"h"});
    EXPECT_TRUE(zeltest::wait_until([&] { return key("RID0001", "HD") == "hold"; }));
    pane->keys({"["});
    EXPECT_TRUE(pane->wait_for(zelstat::stext(StatusText::held_state, 5)));
    // Cancel asks first: "n" keeps the request, "y" cancels it.
    pane->keys({"c"});
    ASSERT_TRUE(pane->wait_for("cancel RID0001"));
    pane->type("n");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("cancel RID0001", false));
    EXPECT_EQ(key("RID0001", "ST"), "0");
    pane->keys({"c"});
    ASSERT_TRUE(pane->wait_for("cancel RID0001"));
    pane->type("y");
    pane->keys({"Enter"});
    EXPECT_TRUE(zeltest::wait_until([&] { return gone_or("RID0001", "5"); }));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("[driver exited 0]"));
    // With TVXCONFIRM n no window is asked.
    auto quiet = monitor({{"TVXCONFIRM", "no"}});
    ASSERT_TRUE(quiet->wait_for("0002"));
    quiet->keys({"Down"});
    quiet->keys({"c"});
    EXPECT_TRUE(zeltest::wait_until([&] { return gone_or("RID0002", "5"); }));
    EXPECT_EQ(quiet->screen().find("cancel RID0002"), std::string::npos);
}

// The copies and reprint dialogs on a request of four pages, with the real
// zellp and zelrange behind them: 0 copies, a first page beyond the last
// and a reversed range are refused with their reasons and change nothing;
// the dialog then takes a good value, which is carried out.
TEST_F(MonitorActionScreen, CopiesAndReprintDialogsRefuseWhatTheRequestCannotTake) {
    printer("lp1", {{"Enabled", "n"}});
    home.write("constants/index", "y\n");
    start();
    std::string text;
    for (int p = 1; p <= 4; ++p) text += "page " + std::to_string(p) + (p < 4 ? "\n\f" : "\n");
    home.write("four.txt", text);
    auto lp = zeltest::run({home / "bin/zellp", "-d", "lp1", home / "four.txt"}, home.env());
    ASSERT_EQ(lp.exit_code, 0) << lp.err;
    const std::string rid = lp.out.substr(lp.out.find("RID"), 7);
    auto queued = [&] {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(home / "queues"))
            names.insert(e.path().filename().string());
        return names;
    };
    const auto before = queued();
    auto pane = monitor();
    ASSERT_TRUE(pane->wait_for(rid.substr(3)));

    // Copies 0: the reason, and the dialog again; 3 is then set.
    const std::string copies_refused = zelstat::stext(StatusText::copies_must_1_999_press_key);
    pane->keys({"n"});
    ASSERT_TRUE(pane->wait_for("Copies of " + rid));
    pane->type("0");
    pane->keys({"Enter"});
    EXPECT_TRUE(pane->wait_for(copies_refused)) << pane->screen();
    EXPECT_EQ(key(rid, "CR"), "001");
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for(copies_refused, false));
    ASSERT_TRUE(pane->wait_for("Copies of " + rid));
    pane->type("3");
    pane->keys({"Enter"});
    EXPECT_TRUE(zeltest::wait_until([&] { return key(rid, "CR") == "003"; })) << key(rid, "CR");

    // Reprint: pages 9 to 12 lie beyond the last, 3 to 1 is reversed; each
    // is refused with its reason and the dialog stays; 2 to END is queued.
    pane->keys({"w"});
    ASSERT_TRUE(pane->wait_for("Reprint pages of " + rid));
    for (const auto& [from, to, refusal] : std::vector<std::tuple<std::string, std::string, StatusText>>{
             {"9", "12", StatusText::page_outside_request_press_key},
             {"3", "1", StatusText::last_page_outside_range_press}}) {
        pane->type(from);
        pane->keys({"Tab"});
        pane->type(to);
        pane->keys({"Enter"});
        EXPECT_TRUE(pane->wait_for(zelstat::stext(refusal))) << from << "-" << to << "\n" << pane->screen();
        pane->keys({"Escape"});
        ASSERT_TRUE(pane->wait_for(zelstat::stext(refusal), false));
        ASSERT_TRUE(pane->wait_for("Reprint pages of " + rid));
    }
    EXPECT_EQ(queued(), before);
    pane->type("2");
    pane->keys({"Tab"});
    pane->type("END");
    pane->keys({"Enter"});
    std::set<std::string> added;
    EXPECT_TRUE(zeltest::wait_until([&] {
        added = queued();
        for (const auto& n : before) added.erase(n);
        return added.size() == 1 && key(*added.begin(), "ST") == "0";
    })) << added.size();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(home.read("reports/" + *added.begin()), text.substr(text.find("page 2")));
}

TEST_F(MonitorActionScreen, PrintTimeDialogAndAnActiveRequest) {
    printer("lp1", {{"Enabled", "n"}});
    struct tm t {};
    t.tm_year = 127, t.tm_mon = 6, t.tm_mday = 1, t.tm_hour = 9, t.tm_min = 30, t.tm_isdst = -1;
    char tm[16];
    std::snprintf(tm, sizeof tm, "%012lld", static_cast<long long>(std::mktime(&t)));
    queue("RID0001", {{"TM", tm}, {"ST", "10"}});
    start();
    auto pane = monitor();
    ASSERT_TRUE(pane->wait_for("0001"));
    pane->keys({"t"});
    ASSERT_TRUE(pane->wait_for("09:30 07/01/27"));
    // Day 1 lowered: the month's last day; the hour raised from 23: 0.
    pane->keys({"Tab", "Tab", "Tab", "-"});
    ASSERT_TRUE(pane->wait_for("09:30 07/31/27"));
    pane->keys({"BTab", "BTab", "BTab", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-"});
    ASSERT_TRUE(pane->wait_for("23:30 07/31/27"));
    pane->keys({"+"});
    ASSERT_TRUE(pane->wait_for("00:30 07/31/27"));
    pane->keys({"Enter"});
    t.tm_mday = 31, t.tm_hour = 0;
    char want[16];
    std::snprintf(want, sizeof want, "%012lld", static_cast<long long>(std::mktime(&t)));
    EXPECT_TRUE(zeltest::wait_until([&] { return key("RID0001", "TM") == want; })) << key("RID0001", "TM");
}

}  // namespace

namespace {

class MonitorMarkScreen : public MonitorActionScreen {};

// Space marks one request; the marked-requests menu marks all, and a bulk
// hold of 25 requests shows its count at the end; the marks stay after the
// rows are read again.
TEST_F(MonitorMarkScreen, BulkHoldOf25MarkedRequests) {
    printer("lp1", {{"Enabled", "n"}});
    for (int i = 1; i <= 25; ++i) {
        char rid[8], tl[16];
        std::snprintf(rid, sizeof rid, "RID%04d", i);
        std::snprintf(tl, sizeof tl, "%012d", 1000 + i);
        queue(rid, {{"TL", tl}});
    }
    start();
    auto pane = monitor();
    ASSERT_TRUE(pane->wait_for("Page 1 of 2"));
    pane->keys({"Space"});
    ASSERT_TRUE(zeltest::wait_until([&] { return line_of(pane->screen(), 4).rfind("*0001", 0) == 0; }));
    pane->keys({"Space"});
    ASSERT_TRUE(zeltest::wait_until([&] { return line_of(pane->screen(), 4).rfind(" 0001", 0) == 0; }));
    // Nothing marked: the bulk hold says so.
    pane->keys({"7"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::marked_requests)));
    pane->keys({"H"});
    ASSERT_TRUE(chosen(*pane, zelstat::stext(StatusText::hold)));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::no_request_marked_press_key, 20)));
    pane->keys({"x"});
    pane->keys({"7"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::marked_requests)));
    pane->keys({"Enter"});  // mark all; the menu stays open
    ASSERT_TRUE(zeltest::wait_until([&] { return line_of(pane->screen(), 21).rfind("*0018", 0) == 0; }));
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::marked_requests)));
    pane->keys({"H"});
    ASSERT_TRUE(chosen(*pane, zelstat::stext(StatusText::hold)));
    pane->keys({"Enter"});
    EXPECT_TRUE(pane->wait_for("25 done"));
    for (int i = 1; i <= 25; ++i) {
        char rid[8];
        std::snprintf(rid, sizeof rid, "RID%04d", i);
        EXPECT_TRUE(zeltest::wait_until([&] { return key(rid, "HD") == "hold"; })) << rid;
    }
    pane->keys({"["});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::marked_requests), false));
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::held_state, 5)));
    std::string s = pane->screen();
    EXPECT_EQ(line_of(s, 4).rfind("*0001", 0), 0u) << s;
    pane->keys({"NPage"});
    ASSERT_TRUE(pane->wait_for("Page 2 of 2"));
    EXPECT_EQ(line_of(pane->screen(), 10).rfind("*0025", 0), 0u) << pane->screen();
    // The bulk cancel asks its whole question; "n" keeps every request.
    pane->keys({"7"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::marked_requests)));
    pane->keys({"C"});
    ASSERT_TRUE(chosen(*pane, zelstat::stext(StatusText::cancel)));
    pane->keys({"Enter"});
    EXPECT_TRUE(pane->wait_for("Do you want to cancel all marked requests? (y/n, k=cancel and remove)"))
        << pane->screen();
    pane->type("n");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("all marked requests?", false));
    EXPECT_EQ(key("RID0001", "ST"), "0");
}

}  // namespace

namespace {

class MonitorPrinterScreen : public MonitorScreen {};

// 19 printers: two pages; the detail of a printer shows its classes and its
// own attach record; Esc goes back to the list and 5 to the requests.
TEST_F(MonitorPrinterScreen, NineteenPrintersOverTwoPagesAndAPrinterDetail) {
    for (int i = 1; i <= 19; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "p%02d", i);
        home.write(std::string("printers/") + name + "/configuration",
                   dispatch_test::config({{"Form", std::string("form") + name}}));
        home.write(std::string("printers/") + name + "/lock", i == 2 ? "1" : "0");
    }
    home.write("classes/evens", ".accept\np02\np04\n");
    home.write("classes/all2", "p02\n");
    ASSERT_EQ(zel::write_attach_file(home.path(), {{"p02", "/dev/tty7", "\xFF", "\xFF"},
                                                   {"p03", "\xFF", "upper", "bob"}}), 0);
    queue(1);
    auto pane = start();
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20)));
    pane->keys({"5"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::printer_job_device_ena_acc, 20)));
    std::string s = pane->screen();
    EXPECT_NE(line_of(s, 1).find("Page 1 of 2"), std::string::npos) << s;
    EXPECT_EQ(line_of(s, 4).substr(0, 5), " p01 ") << s;
    EXPECT_EQ(line_of(s, 5).substr(0, 6), "*p02* ") << s;
    EXPECT_EQ(line_of(s, 5).substr(64, 7), "formp02") << s;
    EXPECT_EQ(line_of(s, 21).substr(0, 5), " p18 ") << s;
    EXPECT_EQ(line_of(s, 23).substr(0, 20), zelstat::stext(StatusText::next_prev_select_refresh_requests, 20)) << s;
    pane->keys({"NPage"});
    ASSERT_TRUE(pane->wait_for("Page 2 of 2"));
    s = pane->screen();
    EXPECT_EQ(line_of(s, 4).substr(0, 5), " p19 ") << s;
    EXPECT_EQ(line_of(s, 5).find_first_not_of(' '), std::string::npos) << s;
    pane->keys({"PPage"});
    ASSERT_TRUE(pane->wait_for("Page 1 of 2"));
    pane->keys({"Down"});
    pane->keys({"i"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::next_prev_refresh_cmds_auto_help, 20)));
    s = pane->screen();
    // Window rows are screen rows, columns + 3.
    EXPECT_EQ(line_of(s, 2).substr(28, 3), "p02") << s;
    EXPECT_NE(line_of(s, 1).find(zelstat::stext(StatusText::printer_needs_attention)), std::string::npos) << s;
    EXPECT_EQ(line_of(s, 5).substr(20, 9), "/dev/tty7") << s;
    EXPECT_EQ(line_of(s, 5).substr(56, 8), "standard") << s;
    // Its classes in the order of the class table (the directory's).
    std::string classes = line_of(s, 16).substr(15, 20);
    EXPECT_TRUE(classes == "all2           evens" || classes == "evens          all2 ") << s;
    // Next printer: its own attach record, never the one read before.
    pane->keys({"NPage"});
    ASSERT_TRUE(pane->wait_for("p03"));
    ASSERT_TRUE(zeltest::wait_until([&] { return line_of(pane->screen(), 5).substr(20, 3) == "bob"; }))
        << pane->screen();
    s = pane->screen();
    EXPECT_EQ(line_of(s, 5).substr(56, 5), "upper") << s;
    EXPECT_EQ(line_of(s, 16).substr(15, 4), zelstat::stext(StatusText::none, 4)) << s;
    pane->keys({"NPage"});
    ASSERT_TRUE(pane->wait_for("p04"));
    s = pane->screen();
    EXPECT_EQ(line_of(s, 5).substr(20, 12), "/dev/console") << s;
    EXPECT_EQ(line_of(s, 16).substr(15, 5), "evens") << s;
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::printer_job_device_ena_acc, 20)));
    // The list's cursor followed the detail screen.
    EXPECT_TRUE(zeltest::wait_until([&] {
        return std::regex_search(line_of(pane->screen(true), 7), std::regex("\x1b\\[([0-9]+;)*1(;[0-9]+)*m"));
    })) << pane->screen(true);
    // Go to page 2; then the Select menu's destination: one printer alone.
    pane->keys({"g"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::go_page)));
    pane->keys({"BSpace"});
    pane->type("2");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Page 2 of 2"));
    EXPECT_EQ(line_of(pane->screen(), 4).substr(0, 5), " p19 ") << pane->screen();
    pane->keys({"3"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::select_go_page)));
    pane->keys({"Enter"});  // the first entry, the destination
    ASSERT_TRUE(pane->wait_for("p03"));
    pane->keys({"Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("Dest: p03"));
    s = pane->screen();
    EXPECT_NE(line_of(s, 1).find("Page 1 of 1"), std::string::npos) << s;
    EXPECT_EQ(line_of(s, 4).substr(0, 5), " p03 ") << s;
    EXPECT_EQ(line_of(s, 5).find_first_not_of(' '), std::string::npos) << s;
    pane->keys({"5"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20)));
    pane->keys({"Escape"});
    EXPECT_TRUE(pane->wait_for("[driver exited 0]"));
}

TEST_F(MonitorActionScreen, DisableAndEnableAPrinterFromItsList) {
    printer("lp1", {{"Enabled", "y"}});
    start();
    auto pane = monitor();
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20)));
    pane->keys({"5"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::printer_job_device_ena_acc, 20)));
    pane->keys({"d"});
    ASSERT_TRUE(pane->wait_for("disable lp1"));
    pane->type("y");
    pane->keys({"Enter"});
    EXPECT_TRUE(zeltest::wait_until([&] { return prt("lp1", "Enabled") == "n"; })) << prt("lp1", "Enabled");
    pane->keys({"["});
    ASSERT_TRUE(zeltest::wait_until([&] { return line_of(pane->screen(), 4)[53] == zelstat::stext(StatusText::no)[0]; }))
        << pane->screen();
    pane->keys({"e"});
    ASSERT_TRUE(pane->wait_for("enable lp1"));
    pane->type("y");
    pane->keys({"Enter"});
    EXPECT_TRUE(zeltest::wait_until([&] { return prt("lp1", "Enabled") == "y"; })) << prt("lp1", "Enabled");
}

}  // namespace

namespace {

class MonitorMenuScreen : public MonitorActionScreen {};

// The Commands menu runs the chosen entry's key; the Refresh and Select
// menus; Tab leads to the neighbour menu on the right (the Exit menu), whose
// entry ends the monitor; F1 stays the next-page key, never a menu code.
TEST_F(MonitorMenuScreen, CommandsRefreshSelectAndExitMenus) {
    printer("lp1", {{"Enabled", "n"}});
    printer("lp2", {{"Enabled", "n"}});
    for (int i = 1; i <= 19; ++i) {
        char rid[8], tl[16];
        std::snprintf(rid, sizeof rid, "RID%04d", i);
        std::snprintf(tl, sizeof tl, "%012d", 1000 + i);
        queue(rid, {{"TL", tl}});
    }
    start();
    auto pane = monitor();
    ASSERT_TRUE(pane->wait_for("Page 1 of 2"));
    pane->keys({"F1"});
    ASSERT_TRUE(pane->wait_for("Page 2 of 2"));
    EXPECT_EQ(pane->screen().find(zelstat::stext(StatusText::next_page_menu_title)), std::string::npos);
    pane->keys({"F2"});
    ASSERT_TRUE(pane->wait_for("Page 1 of 2"));
    // Change of destination: the destinations the user may see.
    pane->keys({"d"});
    ASSERT_TRUE(pane->wait_for("lp2"));
    pane->keys({"Down", "Enter"});
    EXPECT_TRUE(zeltest::wait_until([&] { return key("RID0001", "DT") == "lp2"; })) << key("RID0001", "DT");
    // Commands: the eleventh entry holds the request under the cursor.
    pane->keys({"6"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::detail_request)));
    for (int i = 0; i < 10; ++i) pane->keys({"Down"});
    pane->keys({"Enter"});
    EXPECT_TRUE(zeltest::wait_until([&] { return key("RID0001", "HD") == "hold"; }));
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::detail_request), false));
    // Refresh: the third entry turns the update on with a full re-read.
    pane->keys({"4"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::automatic_re_read_all)));
    pane->keys({"Down", "Down", "Enter"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::auto_update_scan, 18)));
    pane->keys({"."});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::auto_update_scan, 18), false));
    // Select, go to page 2.
    pane->keys({"3"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::select_go_page)));
    pane->keys({"G"});
    ASSERT_TRUE(chosen(*pane, zelstat::stext(StatusText::select_go_page)));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::go_page)));
    pane->keys({"BSpace"});
    pane->type("2");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Page 2 of 2"));
    EXPECT_EQ(line_of(pane->screen(), 4).substr(1, 4), "0019") << pane->screen();
    // Select by destination lp1 shows lp1 alone.
    pane->keys({"3"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::select_go_page)));
    pane->keys({"Enter"});  // the first entry, the destination
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::select_destination)));
    ASSERT_TRUE(chosen(*pane, "all"));
    pane->keys({"Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("Dest: lp1"));
    // Help: O goes to the printers' line, Enter shows its topic; the menu
    // stays open after it.
    pane->keys({"?"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::request_list)));
    pane->keys({"O"});
    ASSERT_TRUE(chosen(*pane, zelstat::stext(StatusText::printers)));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("5 shows the printers"));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("5 shows the printers", false));
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::request_list)));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::request_list), false));
    // Commands, Tab: the menu on its right (marked requests); back-tab
    // there: the Commands menu again.
    pane->keys({"6"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::detail_request)));
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::marked_requests)));
    pane->keys({"BTab"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::detail_request)));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::detail_request), false));
    // The printer list's Exit menu: its entry goes back to the requests;
    // the request list's Esc ends the monitor.
    pane->keys({"5"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::printer_job_device_ena_acc, 20)));
    pane->keys({"7"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::back_printers)));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20)));
    pane->keys({"Escape"});
    EXPECT_TRUE(pane->wait_for("[driver exited 0]"));
}

}  // namespace

namespace {

class MonitorOptionScreen : public MonitorActionScreen {};

// The option editor sends the edited text to zellp as one comma list, a
// quoted value kept whole; a quoted value with a blank is refused by zellp
// (the interface scripts would split it) and an unmatched quote sends
// nothing: both leave the options as they were.
TEST_F(MonitorOptionScreen, OptionEditorSendsACommaList) {
    printer("lp1", {{"Enabled", "n"}});
    queue("RID0001", {{"OP", "nobanner"}});
    start();
    auto pane = monitor();
    ASSERT_TRUE(pane->wait_for("0001"));
    pane->keys({"u"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::option_editor_title)));
    for (int i = 0; i < 12; ++i) pane->keys({"Delete"});
    pane->type("cpi=12 title=\"a;b\"");
    pane->keys({"Enter"});
    EXPECT_TRUE(zeltest::wait_until([&] { return key("RID0001", "OP").find("cpi=12") != std::string::npos; }))
        << key("RID0001", "OP");
    EXPECT_NE(key("RID0001", "OP").find("title=\"a;b\""), std::string::npos) << key("RID0001", "OP");
    std::string before = key("RID0001", "OP");
    pane->keys({"u"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::option_editor_title)));
    for (int i = 0; i < 40; ++i) pane->keys({"Delete"});
    pane->type("lpi=8 title=\"two words\"");
    pane->keys({"Enter"});
    EXPECT_TRUE(zeltest::wait_until([&] { return !home.log_matching("holds a blank").empty(); }));
    EXPECT_EQ(key("RID0001", "OP"), before);
    pane->keys({"u"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::option_editor_title)));
    for (int i = 0; i < 40; ++i) pane->keys({"Delete"});
    pane->type("lpi=8 title=\"open");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::option_editor_title), false));
    pane->keys({"["});
    EXPECT_EQ(key("RID0001", "OP"), before);
}

}  // namespace

namespace {

class MonitorAttachScreen : public MonitorScreen {
protected:
    // Columns col to col + n of a line, empty when the line is shorter.
    static std::string cell(const std::string& screen, int row, std::size_t col, std::size_t n) {
        std::string l = line_of(screen, row);
        return l.size() < col ? std::string() : l.substr(col, n);
    }
};

// From the printer detail screen: attach a device, then a host (its '!'
// added), then a translation table; the screen shows the printer's record.
TEST_F(MonitorAttachScreen, AttachMenuAndTranslationTable) {
    home.write("printers/lp1/configuration", dispatch_test::config());
    home.write("printers/lp1/lock", "0");
    home.write("tran/upper", std::string(256, 'U'));
    queue(1);
    auto pane = start();
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20)));
    pane->keys({"5"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::printer_job_device_ena_acc, 20)));
    pane->keys({"i"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::next_prev_refresh_cmds_auto_help, 20)));
    EXPECT_EQ(cell(pane->screen(), 5, 20, 12), "/dev/console") << pane->screen();
    pane->keys({"a"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::a_host)));
    pane->keys({"T"});
    ASSERT_TRUE(chosen(*pane, zelstat::stext(StatusText::a_terminal)));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::attach_device)));
    pane->type("/dev/null");
    pane->keys({"Enter"});
    ASSERT_TRUE(zeltest::wait_until([&] { return cell(pane->screen(), 5, 20, 9) == "/dev/null"; }))
        << pane->screen() << home.read("messages/messages");
    pane->keys({"a"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::a_host)));
    pane->keys({"Enter"});  // the first entry, a host
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::attach_host)));
    pane->type("hostb");
    pane->keys({"Enter"});
    ASSERT_TRUE(zeltest::wait_until([&] { return cell(pane->screen(), 5, 20, 6) == "hostb!"; }))
        << pane->screen();
    pane->keys({"t"});
    ASSERT_TRUE(pane->wait_for("upper"));
    // The installed "standard" comes first.
    pane->keys({"Down"});
    pane->keys({"Enter"});
    ASSERT_TRUE(zeltest::wait_until([&] { return cell(pane->screen(), 5, 56, 5) == "upper"; }))
        << pane->screen();
    auto records = zel::parse_attach_file(home.read("attach/attachfile"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].printer, "lp1");
    EXPECT_EQ(records[0].alert_device, "hostb!");
    EXPECT_EQ(records[0].tran_table, "upper");
}

}  // namespace

namespace {

class MonitorArchiveScreen : public MonitorActionScreen {};

// With the archive right (root) key 8 opens the archive menu; its options
// set the request's archive word through zellp.
TEST_F(MonitorArchiveScreen, ArchiveMenuSetsTheArchiveOption) {
    printer("lp1", {{"Enabled", "n"}});
    queue("RID0001");
    start();
    auto pane = monitor();
    ASSERT_TRUE(pane->wait_for("0001"));
    pane->keys({"8"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::view_archive)));
    pane->keys({"A"});
    ASSERT_TRUE(chosen(*pane, zelstat::stext(StatusText::archive_when_printed_keep)));
    pane->keys({"A"});  // the second archive option
    ASSERT_TRUE(chosen(*pane, zelstat::stext(StatusText::archive_remove_when_printed)));
    pane->keys({"Enter"});
    EXPECT_TRUE(zeltest::wait_until([&] { return key("RID0001", "OP").find("archuk") != std::string::npos; }))
        << key("RID0001", "OP");
    pane->keys({"i"});
    ASSERT_TRUE(pane->wait_for("RID0001"));
    pane->keys({"8"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::view_archive)));
    pane->keys({"d"});
    ASSERT_TRUE(chosen(*pane, zelstat::stext(StatusText::no_archive)));
    pane->keys({"Enter"});
    EXPECT_TRUE(zeltest::wait_until([&] { return key("RID0001", "OP").find("noarch") != std::string::npos; }))
        << key("RID0001", "OP");
}

}  // namespace

namespace {

class MonitorMountScreen : public MonitorActionScreen {};

// A form mounted from the printer list (the printer disabled first, after
// its confirmation) and from a request's form mount window; a request sent
// to a class only gets destination_class_mount_form_one.
TEST_F(MonitorMountScreen, FormMountFromThePrinterListAndFromARequest) {
    printer("lp1", {{"Enabled", "n"}});
    home.write("forms/letter/description", "letter\n");
    home.write("classes/grp", ".accept\nlp1\n");
    queue("RID0001", {{"FM", "wide"}, {"TL", "000000001001"}});
    queue("RID0002", {{"DT", "grp"}, {"TL", "000000001002"}});
    start();
    auto pane = monitor();
    ASSERT_TRUE(pane->wait_for("0002"));
    pane->keys({"Down", "m"});
    ASSERT_TRUE(pane->wait_for("is a class"));
    pane->keys({"x"});
    pane->keys({"Up", "m"});
    ASSERT_TRUE(pane->wait_for("Mount form wide on lp1"));
    pane->type("y");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Disable lp1 first"));
    pane->keys({"Enter"});
    EXPECT_TRUE(zeltest::wait_until([&] { return prt("lp1", "Form") == "wide"; })) << prt("lp1", "Form");
    pane->keys({"5"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::printer_job_device_ena_acc, 20)));
    pane->keys({"m"});
    ASSERT_TRUE(pane->wait_for("letter"));
    pane->keys({"Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("disable lp1"));
    pane->type("y");
    pane->keys({"Enter"});
    EXPECT_TRUE(zeltest::wait_until([&] { return prt("lp1", "Form") == "letter"; })) << prt("lp1", "Form");
    EXPECT_EQ(prt("lp1", "Enabled"), "n");
}

}  // namespace

namespace {

class MonitorDescriptionScreen : public MonitorScreen {};

// The printer Select menu's description chooser finds a printer by a text
// of its description (F7) and shows it alone; a text nobody has is said.
TEST_F(MonitorDescriptionScreen, PrinterChosenByItsDescription) {
    for (const char* p : {"lp1", "lp2", "lp3"}) {
        home.write(std::string("printers/") + p + "/configuration", dispatch_test::config());
        home.write(std::string("printers/") + p + "/lock", "0");
    }
    home.write("printers/lp2/accessories", "COMMENTS: second floor plotter\n");
    home.write("printers/lp3/accessories", "COMMENTS: basement laser\n");
    queue(1);
    auto pane = start();
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20)));
    pane->keys({"5"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::printer_job_device_ena_acc, 20)));
    pane->keys({"3"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::description)));
    pane->keys({"C"});
    ASSERT_TRUE(chosen(*pane, zelstat::stext(StatusText::description)));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::choose_printer_description)));
    EXPECT_NE(pane->screen().find("lp3             | basement laser"), std::string::npos) << pane->screen();
    pane->keys({"F7"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::text_look)));
    pane->type("attic");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("No description holds attic"));
    pane->keys({"x"});
    pane->keys({"F7"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::text_look)));
    pane->type("laser");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::text_look), false));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Dest: lp3"));
    std::string s = pane->screen();
    EXPECT_EQ(line_of(s, 4).substr(0, 5), " lp3 ") << s;
    EXPECT_EQ(line_of(s, 5).find_first_not_of(' '), std::string::npos) << s;
}

}  // namespace

namespace {

class MonitorRefusalScreen : public MonitorScreen {};

// An ordinary user who may see every request but hold only the user's own:
// holding another's request shows you_not_allowed_do and runs nothing.
TEST_F(MonitorRefusalScreen, ARefusedRightRunsNothing) {
    sectest::TestUser user('r');
    ASSERT_TRUE(user.ok());
    const std::string node = sectest::node_name();
    std::string own(zel::kModelSlots, '1');
    own[zel::S_STATUS] = '3';
    own[zel::S_ARCHIVE_SYS] = '0';
    ASSERT_EQ(zel::write_model(home / "security/own.M", own), 0);
    ASSERT_EQ(zel::write_group_file(home / "security/guest.G", 'n', {{"default", "own"}}), 0);
    queue(1, {{"US", "ann"}, {"HO", node + "!ann"}, {"HD", "resume"}});
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    auto pane = start({}, 80, 24, {},
                      {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid()),
                       "--regid=" + std::to_string(user.gid()), "--clear-groups", "--"});
    ASSERT_TRUE(pane->wait_for("0001"));
    const std::string refused = zelstat::stext(StatusText::you_not_allowed_do);
    // Esc, Return and Space only clear the message: no mark, no menu, and
    // Esc does not end the monitor.
    for (auto [k, clear] : {std::pair{"h", "Escape"}, std::pair{"c", "Enter"}, std::pair{"e", "Space"}}) {
        SCOPED_TRACE(k);
        pane->keys({k});
        ASSERT_TRUE(pane->wait_for(refused));
        pane->keys({clear});
        ASSERT_TRUE(pane->wait_for(refused, false));
    }
    std::string s = pane->screen();
    EXPECT_TRUE(line_of(s, 4).starts_with(" 0001")) << s;
    EXPECT_EQ(s.find(zelstat::stext(StatusText::commands_menu_title)), std::string::npos) << s;
    EXPECT_EQ(s.find("[driver exited"), std::string::npos) << s;
    EXPECT_NE(home.read("queues/RID0001").find("HD resume"), std::string::npos);
    EXPECT_EQ(s.find("Priority of"), std::string::npos);

    // Any other key clears the message and is not lost: the list takes it
    // (i opens the detail screen).
    pane->keys({"h"});
    ASSERT_TRUE(pane->wait_for(refused));
    pane->keys({"i"});
    ASSERT_TRUE(pane->wait_for("RID0001"));
    EXPECT_EQ(pane->screen().find(refused), std::string::npos) << pane->screen();
    // In the detail screen Esc clears the message and leaves the screen
    // shown.
    pane->keys({"h"});
    ASSERT_TRUE(pane->wait_for(refused));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for(refused, false));
    EXPECT_NE(pane->screen().find("RID0001"), std::string::npos) << pane->screen();
    EXPECT_NE(home.read("queues/RID0001").find("HD resume"), std::string::npos);
}

}  // namespace
