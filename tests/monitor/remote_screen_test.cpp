// zelstat's remote host windows against the real zelbkst on 127.0.0.2: a
// host chosen from security/rmhosts, its queue paged, a request's detail, an
// action and the system log, and Esc back to the local list with its marks;
// the printer list of the host; and the bad peers: the server killed while
// its queue is shown, a right the server refuses, no host at all; and the
// fetches behind the screens against the same server.
#include "remote_support.h"
#include "secsupport.h"
#include "zelstatdlg.h"
#include "zelstatrm.h"
#include "zelsectab.h"
#include "zelsecurity.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sys/wait.h>

namespace {

using namespace remote_test;

TEST_F(RemoteScreen, ChosenHostPagedDetailActionLogAndBackWithTheMarks) {
    local.write("security/rmhosts", "127.0.0.2\n");
    request(local, 101, "lp1", {{"TT", "LocalOne"}});
    request(local, 102, "lp1", {{"TT", "LocalTwo"}});
    printer(remote, "rp1");
    for (int i = 1; i <= 20; ++i) request(remote, i, "rp1");
    remote.write("messages/messages", "Dec 12 10:00:00 2026      REMOTE-LOG-MARKER\n");
    start_server();
    auto pane = monitor();
    ASSERT_TRUE(pane->wait_for("LocalTwo"));
    // Mark the first local request.
    pane->keys({"Space"});
    ASSERT_TRUE(zeltest::wait_until([&] { return line_of(pane->screen(), 4).starts_with("*0101"); })) << pane->screen();

    choose_remote(*pane);
    ASSERT_TRUE(pane->wait_for("127.0.0.2"));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Host: 127.0.0.2"));
    ASSERT_TRUE(pane->wait_for("Page 1 of 2"));
    std::string s = pane->screen();
    EXPECT_EQ(line_of(s, 4).substr(0, 5), " 0001") << s;
    EXPECT_EQ(line_of(s, 21).substr(0, 5), " 0018") << s;
    EXPECT_EQ(s.find("LocalOne"), std::string::npos) << s;
    EXPECT_EQ(line_of(s, 23).substr(0, 20),
              zelstat::stext(StatusText::next_prev_select_refresh_printers_cmds_remote, 20)) << s;

    // Paging fetches the page's records from the host.
    pane->keys({"NPage"});
    ASSERT_TRUE(pane->wait_for("Page 2 of 2"));
    s = pane->screen();
    EXPECT_EQ(line_of(s, 4).substr(0, 5), " 0019") << s;
    EXPECT_EQ(line_of(s, 5).substr(0, 5), " 0020") << s;
    pane->keys({"PPage"});
    ASSERT_TRUE(pane->wait_for("Page 1 of 2"));

    // The detail screen of the request under the cursor, read from the host.
    pane->keys({"i"});
    ASSERT_TRUE(pane->wait_for("Title1"));
    ASSERT_TRUE(pane->wait_for("rp1"));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("Page 1 of 2"));

    // Hold: the host's server runs its own zellp.
    pane->keys({"h"});
    ASSERT_TRUE(zeltest::wait_until([&] { return runs().size() == 1; })) << remote.read("messages/messages");
    EXPECT_EQ(runs()[0].substr(0, 6), "zellp\n");
    EXPECT_NE(runs()[0].find("RID0001"), std::string::npos) << runs()[0];
    EXPECT_NE(runs()[0].find("-Hhold"), std::string::npos) << runs()[0];

    // The host's system log on the screen; Esc goes back to the list.
    pane->keys({"l"});
    ASSERT_TRUE(pane->wait_for("REMOTE-LOG-MARKER"));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("Host: 127.0.0.2"));
    EXPECT_TRUE(zeltest::wait_until([&] {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(local / "tmp")) n += e.is_regular_file();
        return n == 0;
    }));

    // Esc: the local list again, the mark where it was; Esc once more ends.
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("LocalOne"));
    s = pane->screen();
    EXPECT_EQ(s.find("Host: "), std::string::npos) << s;
    EXPECT_TRUE(line_of(s, 4).starts_with("*0101")) << s;
    EXPECT_TRUE(line_of(s, 5).starts_with(" 0102")) << s;
    EXPECT_EQ(line_of(s, 23).substr(0, 20), zelstat::stext(StatusText::next_prev_select_refresh_printers_cmds, 20));
    pane->keys({"Escape"});
    EXPECT_TRUE(pane->wait_for("[driver exited 0]"));
}

// Marked requests of a remote host: the bulk hold sends one command per
// marked request to the host; the local marks come back afterwards.
TEST_F(RemoteScreen, MarkedRequestsOfTheHost) {
    local.write("security/rmhosts", "127.0.0.2\n");
    request(local, 101, "lp1", {{"TT", "LocalOne"}});
    printer(remote, "rp1");
    for (int i = 1; i <= 3; ++i) request(remote, i, "rp1");
    start_server();
    auto pane = monitor();
    ASSERT_TRUE(pane->wait_for("LocalOne"));
    pane->keys({"Space"});
    ASSERT_TRUE(zeltest::wait_until([&] { return line_of(pane->screen(), 4).starts_with("*0101"); }));
    choose_remote(*pane);
    ASSERT_TRUE(pane->wait_for("127.0.0.2"));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for(" 0003"));
    EXPECT_TRUE(line_of(pane->screen(), 4).starts_with(" 0001")) << pane->screen();
    pane->keys({"Space"});
    ASSERT_TRUE(zeltest::wait_until([&] { return line_of(pane->screen(), 4).starts_with("*0001"); }));
    pane->keys({"Down", "Down", "Space"});
    ASSERT_TRUE(zeltest::wait_until([&] { return line_of(pane->screen(), 6).starts_with("*0003"); }));
    pane->keys({"7"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::marked_requests)));
    pane->keys({"H"});
    ASSERT_TRUE(zeltest::wait_until([&] {
        return pane->screen(true).find("7m" + zelstat::stext(StatusText::hold)) != std::string::npos;
    }));
    pane->keys({"Enter"});
    ASSERT_TRUE(zeltest::wait_until([&] { return runs().size() == 2; })) << remote.read("messages/messages");
    std::string all = runs()[0] + runs()[1];
    EXPECT_NE(all.find("-iRID0001\n-Hhold"), std::string::npos) << all;
    EXPECT_NE(all.find("-iRID0003\n-Hhold"), std::string::npos) << all;
    EXPECT_EQ(all.find("RID0002"), std::string::npos) << all;
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::marked_requests), false));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("LocalOne"));
    EXPECT_TRUE(line_of(pane->screen(), 4).starts_with("*0101")) << pane->screen();
}

// The printer list of a remote host shows its printers' configurations;
// disabling one runs the host's own command; Esc goes back to this host.
TEST_F(RemoteScreen, PrinterListOfTheHostAndAPrinterAction) {
    local.write("security/rmhosts", "127.0.0.2\n");
    printer(local, "lp1");
    printer(remote, "rp1");
    printer(remote, "rp2");
    remote.write("printers/rp2/configuration", dispatch_test::config({{"Enabled", "y"}, {"Device", "/dev/remote2"}}));
    start_server();
    auto pane = monitor();
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20)));
    choose_remote(*pane);
    ASSERT_TRUE(pane->wait_for("127.0.0.2"));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Host: 127.0.0.2"));
    pane->keys({"5"});
    ASSERT_TRUE(pane->wait_for("/dev/remote2"));
    std::string s = pane->screen();
    EXPECT_TRUE(line_of(s, 4).starts_with(" rp1")) << s;
    EXPECT_TRUE(line_of(s, 5).starts_with(" rp2")) << s;
    EXPECT_EQ(s.find(" lp1 "), std::string::npos) << s;
    pane->keys({"Down"});
    pane->keys({"d"});
    ASSERT_TRUE(pane->wait_for("disable rp2"));
    pane->type("y");
    pane->keys({"Enter"});
    ASSERT_TRUE(zeltest::wait_until([&] { return runs().size() == 1; })) << remote.read("messages/messages");
    EXPECT_EQ(runs()[0], "zeldisable\n-drp2\n");
    // Esc: this host's printers again.
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for(" lp1 "));
    s = pane->screen();
    EXPECT_EQ(s.find("Host: "), std::string::npos) << s;
    EXPECT_EQ(s.find(" rp1 "), std::string::npos) << s;
    EXPECT_EQ(line_of(s, 23).substr(0, 20), zelstat::stext(StatusText::next_prev_select_refresh_requests, 20)) << s;

    // The host chosen from the printer list's Select menu: its printers,
    // with the remote list's command bar.
    choose_remote(*pane);
    ASSERT_TRUE(pane->wait_for("127.0.0.2"));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Host: 127.0.0.2"));
    ASSERT_TRUE(pane->wait_for("/dev/remote2"));
    s = pane->screen();
    EXPECT_EQ(s.find(" lp1 "), std::string::npos) << s;
    EXPECT_TRUE(line_of(s, 23).starts_with(zelstat::stext(StatusText::next_prev_select_refresh_requests_remote, 79)))
        << s;
}

// A form mounted on a printer of the host: the form chosen from the host's
// forms, the printer disabled first, the host's pending form said before
// the mount; the host's server runs both commands on the one connection.
TEST_F(RemoteScreen, FormMountedOnAPrinterOfTheHost) {
    local.write("security/rmhosts", "127.0.0.2\n");
    remote.write("printers/rp1/configuration", dispatch_test::config({{"Enabled", "y"}, {"Pendform", "wide"}}));
    for (const char* f : {"narrow", "wide"}) std::filesystem::create_directories(remote / ("forms/"s + f));
    std::filesystem::remove(remote / "bin/zelmount");
    remote.write("bin/zelmount", kRecorder, 0755);
    start_server();
    auto pane = monitor();
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20)));
    choose_remote(*pane);
    ASSERT_TRUE(pane->wait_for("127.0.0.2"));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Host: 127.0.0.2"));
    pane->keys({"5"});
    ASSERT_TRUE(pane->wait_for(" rp1 "));
    pane->keys({"m"});
    ASSERT_TRUE(pane->wait_for("narrow"));
    pane->keys({"Down", "Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("disable rp1"));
    pane->type("y");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for(zelstat::fill_strings(zelstat::stext(StatusText::form_waiting_mounted_go_y), {"wide"})));
    pane->type("y");
    ASSERT_TRUE(zeltest::wait_until([&] { return runs().size() == 2; })) << remote.read("messages/messages");
    std::vector<std::string> got = runs();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got[0], "zeldisable\n-drp1\n");
    EXPECT_EQ(got[1], "zelmount\n-u\n-drp1\n-fwide\n");
}

// A local printer of the product mode leads to its host: X on the request
// list shows all the host's printers' requests, Y on the printer list that
// printer's alone.
TEST_F(RemoteScreen, RemotePrinterLeadsToItsHost) {
    local.write("printers/far/configuration", dispatch_test::config({{"Mode", "Tovrix"}, {"Device", "127.0.0.2!rp2"}}));
    request(local, 101, "far", {{"TT", "LocalOne"}});
    request(local, 102, "lp1", {{"TT", "LocalTwo"}});
    printer(local, "lp1");
    printer(remote, "rp1");
    printer(remote, "rp2");
    request(remote, 1, "rp1", {{"TT", "OnFirst"}});
    request(remote, 2, "rp2", {{"TT", "OnSecond"}});
    start_server();
    auto pane = monitor();
    ASSERT_TRUE(pane->wait_for("LocalOne"));
    pane->keys({"x"});
    ASSERT_TRUE(pane->wait_for("Host: 127.0.0.2"));
    ASSERT_TRUE(pane->wait_for("OnSecond"));
    EXPECT_NE(pane->screen().find("OnFirst"), std::string::npos) << pane->screen();
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("LocalOne"));
    pane->keys({"5"});
    ASSERT_TRUE(pane->wait_for(" far "));
    pane->keys({"y"});
    ASSERT_TRUE(pane->wait_for("Host: 127.0.0.2"));
    ASSERT_TRUE(pane->wait_for(" rp2 "));
    std::string s = pane->screen();
    EXPECT_EQ(s.find(" rp1 "), std::string::npos) << s;
    EXPECT_EQ(line_of(s, 23).substr(0, 20),
              zelstat::stext(StatusText::next_prev_select_refresh_requests_remote, 20)) << s;
    pane->keys({"5"});
    ASSERT_TRUE(pane->wait_for("OnSecond"));
    EXPECT_EQ(pane->screen().find("OnFirst"), std::string::npos) << pane->screen();
    // A printer of another mode leads nowhere.
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("LocalTwo"));
    pane->keys({"Down", "x"});
    ASSERT_TRUE(pane->wait_for(zelstat::fill_strings(zelstat::stext(StatusText::not_remote_printer), {"lp1"})));
    pane->keys({"Space"});  // only clears the message (another x would ask again)
    ASSERT_TRUE(pane->wait_for(zelstat::fill_strings(zelstat::stext(StatusText::not_remote_printer), {"lp1"}), false));

    // X on the printer detail screen of the remote printer: its host's printers.
    pane->keys({"5"});
    ASSERT_TRUE(pane->wait_for(" far "));
    pane->keys({"i"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::next_prev_refresh_cmds_auto_help, 20)));
    pane->keys({"x"});
    ASSERT_TRUE(pane->wait_for("Host: 127.0.0.2"));
    ASSERT_TRUE(pane->wait_for(" rp1 "));
    s = pane->screen();
    EXPECT_NE(s.find(" rp2 "), std::string::npos) << s;
    EXPECT_TRUE(line_of(s, 23).starts_with(zelstat::stext(StatusText::next_prev_select_refresh_requests_remote, 79)))
        << s;
}

// The menus and keys of a remote host's lists: ] shows the queue fetched
// again from its first page; the archive options change the host's request
// through its server, never this host's request of the same number; the
// Exit menu of both lists names the way back to this host; the printer
// list's Print menu leads to the host's requests.
TEST_F(RemoteScreen, RemoteListsRefreshArchiveExitAndPrintMenus) {
    local.write("security/rmhosts", "127.0.0.2\n");
    // This host's zellp records its runs too: none may happen here.
    std::filesystem::remove(local / "bin/zellp");
    local.write("bin/zellp", kRecorder, 0755);
    request(local, 1, "lp1", {{"TT", "LocalOne"}});
    printer(local, "lp1");
    printer(remote, "rp1");
    for (int i = 1; i <= 40; ++i) request(remote, i, "rp1");
    start_server();
    auto pane = monitor();
    ASSERT_TRUE(pane->wait_for("LocalOne"));
    choose_remote(*pane);
    ASSERT_TRUE(pane->wait_for("127.0.0.2"));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Page 1 of 3"));

    // ] on page 2 of 3: the queue again, page 1, the cursor on its first row.
    pane->keys({"NPage"});
    ASSERT_TRUE(pane->wait_for("Page 2 of 3"));
    pane->keys({"Down", "]"});
    ASSERT_TRUE(pane->wait_for("Page 1 of 3"));
    std::string s = pane->screen();
    EXPECT_EQ(line_of(s, 4).substr(0, 5), " 0001") << s;
    EXPECT_NE(line_of(pane->screen(true), 4).find("1m"), std::string::npos) << pane->screen(true);

    // Archive option 2 (archive when printed) for the host's RID0001.
    pane->keys({"8"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::view_archive)));
    pane->keys({"A"});
    ASSERT_TRUE(zeltest::wait_until([&] {
        return pane->screen(true).find("7m" + zelstat::stext(StatusText::archive_when_printed_keep)) != std::string::npos;
    })) << pane->screen(true);
    pane->keys({"Enter"});
    ASSERT_TRUE(zeltest::wait_until([&] { return runs().size() == 1; })) << remote.read("messages/messages");
    EXPECT_TRUE(runs()[0].starts_with("zellp\n-iRID0001\n-oarchu\n")) << runs()[0];
    EXPECT_FALSE(local.exists("rec")) << "this host's zellp ran";

    // The request list's Exit menu (left of the Help menu): back to this host.
    pane->keys({"?"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::request_list)));
    pane->keys({"BTab"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::back_this_host)));
    EXPECT_EQ(pane->screen().find(zelstat::stext(StatusText::quit_monitor)), std::string::npos) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("LocalOne"));
    EXPECT_EQ(pane->screen().find("Host: "), std::string::npos) << pane->screen();

    // The host's printer list: its Print menu (right of the Refresh menu)
    // leads to the host's requests; its Exit menu back to this host's printers.
    choose_remote(*pane);
    ASSERT_TRUE(pane->wait_for("127.0.0.2"));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Host: 127.0.0.2"));
    pane->keys({"5"});
    ASSERT_TRUE(pane->wait_for(" rp1 "));
    pane->keys({"4"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::update_clear_repaint)));
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::printers_menu_list)));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20)));
    s = pane->screen();
    EXPECT_NE(s.find("Host: 127.0.0.2"), std::string::npos) << s;
    EXPECT_EQ(line_of(s, 23).substr(0, 20),
              zelstat::stext(StatusText::next_prev_select_refresh_printers_cmds_remote, 20)) << s;
    pane->keys({"5"});
    ASSERT_TRUE(pane->wait_for(" rp1 "));
    pane->keys({"7"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::back_this_host)));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for(" lp1 "));
    s = pane->screen();
    EXPECT_EQ(s.find("Host: "), std::string::npos) << s;
    EXPECT_EQ(line_of(s, 23).substr(0, 20), zelstat::stext(StatusText::next_prev_select_refresh_requests, 20)) << s;
}

// With -h the frames exchanged go to standard error: the greeting and the
// commands whole, the first 8 bytes of each reply.
TEST_F(RemoteScreen, FrameTraceWithH) {
    local.write("security/rmhosts", "127.0.0.2\n");
    printer(remote, "rp1");
    request(remote, 1, "rp1");
    start_server();
    const std::string trace = local / "trace";
    auto pane = monitor({}, {"-h"}, {{"ZCT_STDERR", trace}});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20)));
    choose_remote(*pane);
    ASSERT_TRUE(pane->wait_for("127.0.0.2"));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for(" 0001"));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("Host: ", false));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("[driver exited 0]"));
    const std::string t = local.read("trace");
    const std::string greeting = "." + sectest::node_name() + ",root";
    char head[8];
    std::snprintf(head, sizeof head, "%04zu", greeting.size());
    EXPECT_NE(t.find("sent "s + head + greeting + "\n"), std::string::npos) << t;
    EXPECT_NE(t.find("received "s + head + greeting.substr(0, 4) + "\n"), std::string::npos) << t;
    EXPECT_NE(t.find("sent 0002x.\n"), std::string::npos) << t;
    EXPECT_NE(t.find("sent 0004.rp1\n"), std::string::npos) << t;
    EXPECT_NE(t.find("received 0001"), std::string::npos) << t;
}

// The server goes away while its queue is shown: the next page's fetch
// fails with the connection's message, and the local list comes back.
TEST_F(RemoteScreen, ServerKilledMidViewBackToLocal) {
    local.write("security/rmhosts", "127.0.0.2\n");
    request(local, 101, "lp1", {{"TT", "LocalOne"}});
    printer(remote, "rp1");
    for (int i = 1; i <= 20; ++i) request(remote, i, "rp1");
    start_server();
    auto pane = monitor();
    ASSERT_TRUE(pane->wait_for("LocalOne"));
    pane->keys({"Space"});
    ASSERT_TRUE(zeltest::wait_until([&] { return line_of(pane->screen(), 4).starts_with("*0101"); }));
    choose_remote(*pane);
    ASSERT_TRUE(pane->wait_for("127.0.0.2"));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Page 1 of 2"));
    // Kill the server; it answers no more connections.
    const std::string pid = remote.read("system/bkstprocess");
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(::kill(std::stoi(pid), SIGKILL), 0);
    served = false;
    ::waitpid(std::stoi(pid), nullptr, 0);  // the test reaps the detached daemon
    pane->keys({"NPage"});
    ASSERT_TRUE(pane->wait_for("Cannot connect to the status server of 127.0.0.2"));
    pane->keys({"x"});
    ASSERT_TRUE(pane->wait_for("LocalOne"));
    std::string s = pane->screen();
    EXPECT_EQ(s.find("Host: "), std::string::npos) << s;
    EXPECT_TRUE(line_of(s, 4).starts_with("*0101")) << s;
    EXPECT_EQ(line_of(s, 23).substr(0, 20), zelstat::stext(StatusText::next_prev_select_refresh_printers_cmds, 20));
}

// A user whose right the remote server refuses: the monitor shows
// you_not_allowed_do, the host's command never runs, the view stays.
TEST_F(RemoteScreen, RightRefusedByTheServerShowsItsText) {
    sectest::TestUser user('q');
    ASSERT_TRUE(user.ok());
    const std::string node = sectest::node_name();
    // On the host: the user sees every request and printer, holds only its own.
    std::string model(zel::kModelSlots, '3');
    model[zel::S_HOLD] = '1';
    model[zel::S_ARCHIVE_SYS] = '0';
    ASSERT_EQ(zel::write_model(remote / "security/own.M", model), 0);
    ASSERT_EQ(zel::write_group_file(remote / "security/guest.G", 'n', {{"default", "own"}}), 0);
    printer(remote, "rp1");
    request(remote, 1, "rp1", {{"US", "ann"}, {"HO", node + "!ann"}});
    request(remote, 2, "rp1", {{"US", user.name()}, {"HO", node + "!" + user.name()}});
    remote.write("messages/messages", "Dec 12 10:00:00 2026      REMOTE-LOG-MARKER\n");
    // Here the user may read the tree and sees everything.
    std::string here(zel::kModelSlots, '3');
    here[zel::S_ARCHIVE_SYS] = '0';
    ASSERT_EQ(zel::write_model(local / "security/own.M", here), 0);
    ASSERT_EQ(zel::write_group_file(local / "security/guest.G", 'n', {{"default", "own"}}), 0);
    local.write("security/rmhosts", "127.0.0.2\n");
    ASSERT_EQ(::chmod(local.path().c_str(), 0755), 0);
    start_server();
    auto pane = monitor({"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid()),
                         "--regid=" + std::to_string(user.gid()), "--clear-groups", "--"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::rid_title_owner_dest_form, 20)));
    choose_remote(*pane);
    ASSERT_TRUE(pane->wait_for("127.0.0.2"));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Host: 127.0.0.2"));
    ASSERT_TRUE(pane->wait_for(" 0001"));
    pane->keys({"h"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::you_not_allowed_do)));
    pane->keys({"x"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::you_not_allowed_do), false));
    ASSERT_TRUE(pane->wait_for("Host: 127.0.0.2"));
    EXPECT_TRUE(runs().empty());

    // Both marked and held: the server refuses ann's request, which says so
    // at once, and the walk goes on to the user's own request.
    pane->keys({"Space"});
    ASSERT_TRUE(zeltest::wait_until([&] { return line_of(pane->screen(), 4).starts_with("*0001"); }));
    pane->keys({"Down", "Space"});
    ASSERT_TRUE(zeltest::wait_until([&] { return line_of(pane->screen(), 5).starts_with("*0002"); }));
    pane->keys({"7"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::marked_requests)));
    pane->keys({"H"});
    ASSERT_TRUE(zeltest::wait_until([&] {
        return pane->screen(true).find("7m" + zelstat::stext(StatusText::hold)) != std::string::npos;
    }));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::you_not_allowed_do)));
    EXPECT_TRUE(runs().empty());
    pane->keys({"x"});
    ASSERT_TRUE(zeltest::wait_until([&] { return runs().size() == 1; })) << remote.read("messages/messages");
    EXPECT_NE(runs()[0].find("-iRID0002\n-Hhold"), std::string::npos) << runs()[0];
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::marked_requests), false));
    EXPECT_EQ(pane->screen().find(zelstat::stext(StatusText::some_requests_were_not_changed)), std::string::npos);

    // The host's system log reaches this user's pager, although the user
    // may not write in this host's home tree.
    pane->keys({"l"});
    ASSERT_TRUE(pane->wait_for("REMOTE-LOG-MARKER"));
    pane->keys({"q"});
    ASSERT_TRUE(pane->wait_for("Host: 127.0.0.2"));
}

// Neither security/rmhosts nor a remote printer: the host chooser says so
// and the local list stays.
// A host whose status server does not answer: the reason is shown whole,
// the error number's description included, in a box over the list (the
// message line holds 79 characters); a key takes it away and the screen
// beneath is whole again.
TEST_F(RemoteScreen, UnreachableHostSaysTheWholeReason) {
    local.write("security/rmhosts", "127.0.0.2\n");
    request(local, 101, "lp1", {{"TT", "LocalOne"}});
    auto pane = monitor();
    ASSERT_TRUE(pane->wait_for("LocalOne"));
    const std::string before = pane->screen();
    choose_remote(*pane);
    ASSERT_TRUE(pane->wait_for("127.0.0.2"));
    pane->keys({"Enter"});
    const std::string why = zel::bk_error_text({zel::BkError::ConnectFailed, ECONNREFUSED, true, {}}, "127.0.0.2");
    ASSERT_GT(why.size(), 79u) << why;
    ASSERT_TRUE(pane->wait_for("(" + std::string(std::strerror(ECONNREFUSED)) + ")"));
    std::string s = pane->screen();
    // The words of the reason, in order, across the box's lines.
    std::string shown;
    for (int row = 0; row < 24; ++row) {
        std::string l = line_of(s, row);
        for (char& c : l)
            if (c == 'x') c = ' ';  // the box's sides
        shown += l + ' ';
    }
    auto squeeze = [](const std::string& from) {
        std::string to;
        for (char c : from)
            if (c != ' ' || (!to.empty() && to.back() != ' ')) to += c;
        return to;
    };
    EXPECT_NE(squeeze(shown).find(squeeze(why)), std::string::npos) << s;
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for(std::strerror(ECONNREFUSED), false));
    // The Select menu it came from is open still; Esc closes it.
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::remote_host)));
    pane->keys({"Escape"});
    ASSERT_TRUE(zeltest::wait_until([&] {
        std::string now = pane->screen();
        for (int row = 0; row < 22; ++row)
            if (line_of(now, row) != line_of(before, row)) return false;
        return true;
    })) << pane->screen() << "\nbefore:\n" << before;
}

TEST_F(RemoteScreen, NoHostsSaysSo) {
    request(local, 101, "lp1", {{"TT", "LocalOne"}});
    printer(local, "lp1");  // a printer of another mode adds no host
    auto pane = monitor();
    ASSERT_TRUE(pane->wait_for("LocalOne"));
    choose_remote(*pane);
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::no_remote_hosts, 40)));
    pane->keys({"x"});
    ASSERT_TRUE(pane->wait_for(zelstat::stext(StatusText::no_remote_hosts, 40), false));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("LocalOne"));
    EXPECT_EQ(pane->screen().find("Host: "), std::string::npos);
}

}  // namespace

namespace {

using namespace remote_test;

// The fetches behind the screens, against the real server: a user's queue,
// the page re-read with a request gone, and the configurations of more
// printers than one request frame holds, answered in the order asked.
TEST_F(RemoteScreen, FetchesOfOneHost) {
    std::vector<std::string> names;
    for (int i = 0; i < 700; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "printer%06d", i);
        names.push_back(name);
        remote.write("printers/"s + name + "/configuration",
                     dispatch_test::config({{"Device", "/dev/p"s + std::to_string(i)}}));
    }
    ASSERT_GT(names.size() * 14, zel::kFrameMaxPayload);
    start_server();
    zelstat::RemoteHost host(kServer, sectest::node_name(), "root", 30);
    // The host's name list is one frame: as many names as it holds.
    ASSERT_TRUE(host.load_printers().ok());
    ASSERT_GE(host.printers().size(), 2u);
    EXPECT_TRUE(std::is_sorted(host.printers().begin(), host.printers().end()));
    const std::string first = host.printers()[0], second = host.printers()[1];
    request(remote, 1, first, {{"US", "ann"}});
    request(remote, 2, second, {{"US", "bob"}});
    request(remote, 3, second, {{"US", "ann"}});

    zelstat::Filter f;
    f.header_type = 1;
    f.ulist = "ann";
    std::vector<zelstat::Row> rows;
    ASSERT_TRUE(host.fetch_queue(f, zelstat::Settings{}, rows).ok());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].rid, "RID0001");
    EXPECT_EQ(rows[1].rid, "RID0003");

    remote.remove("queues/RID0001");
    rows[1].title = "stale";
    ASSERT_TRUE(host.reread({&rows[0], &rows[1]}, zelstat::Settings{}).ok());
    EXPECT_EQ(rows[0].status, zelstat::stext(StatusText::gone, 4));
    EXPECT_EQ(rows[1].title, "Title3");
    EXPECT_EQ(rows[1].rid, "RID0003");

    std::vector<zelstat::RemotePrinter> cfg;
    ASSERT_TRUE(host.configs(names, cfg).ok());
    ASSERT_EQ(cfg.size(), names.size());
    EXPECT_EQ(cfg.front().name, names.front());
    EXPECT_EQ(cfg.back().name, names.back());
    EXPECT_NE(cfg.back().config.find("Device: /dev/p699\n"), std::string::npos);
    ASSERT_TRUE(host.configs({"nosuch"}, cfg).ok());
    ASSERT_EQ(cfg.size(), 1u);
    EXPECT_EQ(cfg[0].kind, 1);
}

}  // namespace
