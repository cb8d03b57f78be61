// The field checks of zeldefprt without a terminal: the mode table applied to
// new and existing printers, the device check of each kind of file and of
// network hosts, the name check (class names, reload, busy and enabled
// printers, hostile names), the value checks and the stty detail stepping.
#include "zeldefargs.h"
#include "zeldpcheck.h"
#include "zeldpxfer.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zeldefprt;

namespace {

TEST(ModeCheck, TheModeTable) {
    // Rows with answer 1 are refused modes; their remaining columns are fillers that the loop does
    // not compare.
    struct Case {
        const char* mode;
        bool new_printer;
        const char* model_before;
        const char* default_model;
        int answer;
        // No value means that the mode is accepted but leads to no device prompt.
        std::optional<PrinterScreen> prompt;
        const char* filter;
        const char* model;
        const char* lf;
    } cases[] = {
        {"serial", true, "lpstandard", "lpstandard", 0, PrinterScreen::device_prompt_serial, "$LPHOME/bin/zelfilter", "lpstandard", "n"},
        // The remembered mode begins with the value: the model stays.
        {"parallel", false, "mine", "lpstandard", 0, PrinterScreen::device_prompt_parallel, "$LPHOME/bin/zelfilter", "mine", "n"},
        {"termserv", false, "mine", "lpstandard", 0, PrinterScreen::device_prompt_termserv, "$LPHOME/bin/zeltmserv", "lptermserv", "y"},
        // Another default model: only the filter follows the mode.
        {"termserv", false, "mine", "site", 0, PrinterScreen::device_prompt_termserv, "$LPHOME/bin/zeltmserv", "site", "n"},
        {"termservx", false, "mine", "lpstandard", 0, PrinterScreen::device_prompt_termserv, "$LPHOME/bin/zeltmserv", "lptermserv", "y"},
        {"telnet", true, "", "lpstandard", 0, PrinterScreen::device_prompt_termserv, "$LPHOME/bin/zeltelnet", "lptermserv", "y"},
        // A further letter: accepted, but not the telnet back-end.
        {"telnetx", true, "", "lpstandard", 0, std::nullopt, "$LPHOME/bin/zelfilter", "lpstandard", "n"},
        {"system", false, "lpstandard", "lpstandard", 0, PrinterScreen::device_prompt_system, "$LPHOME/bin/zellpdcli", "lpsystem", "n"},
        {"Tovrix", true, "", "lpstandard", 0, PrinterScreen::device_prompt_peer, "$LPHOME/bin/zellpdcli", "lpsystem", "n"},
        {"netprint", true, "", "lpstandard", 0, PrinterScreen::device_prompt_netprint, "$LPHOME/bin/zellpdcli", "lpsystem", "y"},
        {"aixlpport", true, "", "lpstandard", 0, std::nullopt, "$LPHOME/bin/zelfilter", "lpstandard", "n"},
        {"directory", true, "", "lpstandard", 0, PrinterScreen::device_prompt_directory, "$LPHOME/bin/zelfilter", "lpstandard", "n"},
        {"lmclient", true, "", "lpstandard", 1, std::nullopt, "", "", "n"},
        {"tovrix", true, "", "lpstandard", 1, std::nullopt, "", "", "n"},
        {"", true, "", "lpstandard", 1, std::nullopt, "", "", "n"},
    };
    for (const Case& c : cases) {
        Printer p;
        p.mode = c.mode;
        // "parallel-old" begins with "parallel", so that row tests a prefix match, not equality.
        // No other accepted mode in the table is a prefix of it, so those rows count as a change
        // of mode.
        p.old_mode = "parallel-old";
        p.new_printer = c.new_printer;
        p.model = c.model_before;
        // Starts as "n", so a "y" in the table can only come from check_mode.
        p.lf_crlf = "n";
        std::optional<PrinterScreen> prompt = PrinterScreen::title;  // a value check_mode must reset
        bool serial = false;
        EXPECT_EQ(check_mode(p, c.default_model, prompt, serial), c.answer) << c.mode;
        if (c.answer != 0) continue;
        EXPECT_EQ(prompt, c.prompt) << c.mode;
        EXPECT_EQ(p.filter, c.filter) << c.mode;
        EXPECT_EQ(p.model, c.model) << c.mode;
        EXPECT_EQ(p.lf_crlf, c.lf) << c.mode;
        EXPECT_EQ(serial, std::string(c.mode) == "serial");
    }
}

// The first call turns lpstandard into lptermserv because the mode changed. The test does not
// touch old_mode before the second call, so check_mode itself must leave a mark in the printer
// that the mode has been dealt with; otherwise "mymodel" would be replaced as well.
TEST(ModeCheck, AChosenModelStaysWhenTheModeIsPassedAgain) {
    Printer p;
    p.new_printer = false;
    p.mode = "termserv";
    p.old_mode = "parallel";
    p.model = "lpstandard";
    std::optional<PrinterScreen> prompt;
    bool serial;
    ASSERT_EQ(check_mode(p, "lpstandard", prompt, serial), 0);
    EXPECT_EQ(p.model, "lptermserv");
    p.model = "mymodel";
    ASSERT_EQ(check_mode(p, "lpstandard", prompt, serial), 0);
    EXPECT_EQ(p.model, "mymodel");
}

// The verdict depends on the mode and the kind of file together: a fifo suits pipe but not
// directory, and a directory suits directory but not parallel. A mismatch or a missing path gives
// Confirm, while a host that cannot be resolved gives HostUnknown.
TEST(DeviceCheck, KindsOfFilesAndHosts) {
    zeltest::HomeTree home;
    const std::string fifo = home / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string dir = home / "out";
    // Written for the sake of its directory, which the table uses as `dir`.
    home.write("out/x", "");
    struct Case {
        const char* mode;
        std::string device;
        DeviceVerdict want;
    } cases[] = {
        {"serial", "/dev/null", DeviceVerdict::Accepted},
        {"parallel", "/dev/null", DeviceVerdict::Accepted},
        {"lmclient", "/dev/null", DeviceVerdict::Accepted},
        {"netprint", "/dev/null", DeviceVerdict::Accepted},
        {"pipe", "/dev/null", DeviceVerdict::Confirm},
        {"annex3", "/dev/null", DeviceVerdict::Confirm},
        {"pipe", fifo, DeviceVerdict::Accepted},
        {"directory", fifo, DeviceVerdict::Confirm},
        {"directory", dir, DeviceVerdict::Accepted},
        {"parallel", dir, DeviceVerdict::Confirm},
        {"parallel", "/dev/null(3)", DeviceVerdict::Confirm},  // a free-print port: asked
        {"parallel", "/no/such/device", DeviceVerdict::Confirm},
        {"termserv", "localhost!9100", DeviceVerdict::Accepted},
        {"system", "127.0.0.1!lp", DeviceVerdict::Accepted},
        {"Tovrix", "localhost", DeviceVerdict::Accepted},
        {"termserv", "no-such-host.invalid!9100", DeviceVerdict::HostUnknown},
        {"netprint", "$(touch CANARY)!lp", DeviceVerdict::HostUnknown},
        {"telnet", "`touch CANARY`!23", DeviceVerdict::HostUnknown},
        {"system", "", DeviceVerdict::HostUnknown},
    };
    // The host rows need a machine that resolves localhost; names under .invalid are reserved and
    // never resolve.
    for (const Case& c : cases) EXPECT_EQ(check_device(c.mode, c.device), c.want) << c.mode << " " << c.device;
    EXPECT_EQ(host_part("abc!def"), "abc");
    // A newline ends the host as "!" does, and here it comes first.
    EXPECT_EQ(host_part("abc\ndef!x"), "abc");
    // The host is cut to 49 characters, so 60 letters lose 11.
    EXPECT_EQ(host_part(std::string(60, 'h') + "!q"), std::string(49, 'h'));
    EXPECT_FALSE(home.exists("CANARY"));
}

TEST(ValueChecks, Table) {
    // The check rewrites its argument in place, so the lambda works on a copy and joins the answer
    // with the value left behind: "N" gives "0:nobanner", and the refused "x" stays as it was.
    auto banner = [](std::string v) { int r = check_banner(v); return std::to_string(r) + ":" + v; };
    EXPECT_EQ(banner("N"), "0:nobanner");
    EXPECT_EQ(banner("y"), "0:banner");
    EXPECT_EQ(banner("banner"), "0:banner");
    EXPECT_EQ(banner("x"), "1:x");
    // An empty value or one with a leading space becomes "none"; a space further on, as in "cat
    // -v", is kept.
    auto filter = [](std::string v) { check_filter(v); return v; };
    EXPECT_EQ(filter(""), "none");
    EXPECT_EQ(filter(" cat"), "none");
    EXPECT_EQ(filter("cat -v"), "cat -v");
    std::string up = "Y";
    to_lower(up);
    EXPECT_EQ(up, "y");
    Serial s;
    // Set to odd so that the change to 8 data bits can be seen to clear it.
    s.parity = "odd";
    EXPECT_EQ(check_data_bits(s, "8"), 0);
    EXPECT_EQ(s.parity, "none");
    EXPECT_EQ(check_data_bits(s, "9"), 1);
    EXPECT_EQ(check_stop_bits("0"), 1);
    EXPECT_EQ(check_stop_bits("2"), 0);
    EXPECT_EQ(check_baud("19200"), 0);
    EXPECT_EQ(check_baud("110"), 1);
    EXPECT_EQ(check_parity("even"), 0);
    EXPECT_EQ(check_flow("none"), 1);
    // The letter is not simply the first one: "conditional" gives "s".
    EXPECT_EQ(pick_letter("conditional"), "s");
    EXPECT_EQ(pick_letter("no"), "n");
    EXPECT_EQ(mode_choices().front(), "Tovrix");
    EXPECT_EQ(mode_choices().size(), 14u);
    // Accepted are terminal and null devices, an existing user, and a host with or without a user
    // after "!". Refused are paths that leave /dev, a directory or link inside it, a missing host,
    // a second "!" and shell characters. The row nosuchuser9 relies on the machine having no such
    // account.
    struct Alert {
        const char* v;
        int want;
    } alerts[] = {
        {"/dev/console", 0}, {"/dev/null", 0}, {"root", 0}, {"host!", 0}, {"host!ann", 0},
        {"/tmp/x", 1}, {"/dev/../etc/passwd", 1}, {"/dev/", 1}, {"nosuchuser9", 1}, {"", 1},
        {"/dev/pts/999999", 1}, {"/dev/stdout", 1}, {"/dev/shm", 1},
        {"a b", 1}, {"$(touch CANARY)", 1}, {"`id`", 1}, {"x;y", 1}, {"!ann", 1}, {"h!a!b", 1},
    };
    for (const Alert& a : alerts) EXPECT_EQ(check_attach(a.v), a.want) << a.v;
}

// One Serial goes through all the steps, so each expectation rests on the ones before it; a step
// put in between changes what follows.
TEST(SttyDetail, Stepping) {
    Serial s;
    s.baud = "38400";
    s.databits = "7";
    s.parity = "odd";
    s.stopbits = "2";
    s.flow = "none";
    EXPECT_EQ(item_text(s, ItemSoftFlow), "-");
    EXPECT_EQ(item_text(s, ItemHardFlow), "-");
    // 38400 is the last speed, so the step goes round to 300.
    step_item(s, ItemBaud);
    EXPECT_EQ(s.baud, "300");
    step_item(s, ItemStopBits);
    EXPECT_EQ(s.stopbits, "0");
    step_item(s, ItemStopBits);
    EXPECT_EQ(s.stopbits, "1");
    // Going from 7 to 8 bits sets the parity to none but keeps "odd" aside for the way back.
    step_item(s, ItemDataBits);
    EXPECT_EQ(item_text(s, ItemDataBits), "cs8");
    EXPECT_EQ(s.parity, "none");
    step_item(s, ItemParity);
    EXPECT_EQ(s.parity, "none");  // stays with 8 data bits
    step_item(s, ItemDataBits);
    EXPECT_EQ(s.parity, "odd");  // the saved parity returns
    step_item(s, ItemParity);
    EXPECT_EQ(s.parity, "none");
    // The two flow items switch separately but share one field: software on, then hardware on
    // gives "both", then software off leaves "hardware".
    step_item(s, ItemSoftFlow);
    EXPECT_EQ(s.flow, "software");
    step_item(s, ItemHardFlow);
    EXPECT_EQ(s.flow, "both");
    step_item(s, ItemSoftFlow);
    EXPECT_EQ(s.flow, "hardware");
    // Unlike step_item, set_plus sets the state it is given instead of switching it over.
    set_plus(s, ItemHardFlow, false);
    EXPECT_EQ(s.flow, "none");
    step_item(s, ItemClocal);
    EXPECT_EQ(item_text(s, ItemClocal), "-");
    // The delays go round too: tab3 is followed by tab0, and nl1 by nl0.
    s.delay[TabDelay] = "tab3";
    step_item(s, ItemTab);
    EXPECT_EQ(s.delay[TabDelay], "tab0");
    step_item(s, ItemNl);
    EXPECT_EQ(s.delay[NlDelay], "nl1");
    step_item(s, ItemNl);
    EXPECT_EQ(s.delay[NlDelay], "nl0");
}

// Gives each test a fresh tree with a disabled printer (lp1), an enabled one (on), a printer
// directory with a reserved name (lmxnone2) and a class (team) that holds lp1. The lists are
// loaded before the test body runs.
class NameCheck : public ::testing::Test {
protected:
    // Must stay declared before `store`, whose initializer calls home.path().
    zeltest::HomeTree home;
    Store store{home.path()};
    // Carries the last accepted name from one check_name call to the next; the check compares it
    // to decide on a reload and empties it when it refuses a name.
    std::string remembered;
    void SetUp() override {
        home.use();
        home.write("printers/lp1/configuration",
                   "Mode: parallel\nDevice: /dev/null\nEnabled: n\nActive: n\nModel: lpstandard\nSleep: 7\n");
        home.write("printers/on/configuration", "Mode: parallel\nDevice: /dev/null\nEnabled: y\nActive: n\n");
        home.write("printers/lmxnone2/configuration", "Mode: parallel\n");
        home.write("classes/team", ".accept\nlp1\n");
        store.start_values();
        ASSERT_EQ(store.load_lists(), 0);
    }
};

// The calls form a chain on one store: what an earlier name left in `store.p` and `remembered` is
// part of the later checks.
TEST_F(NameCheck, LoadsNewClassAndRefusals) {
    // Neither the reserved lmxnone2 nor the class team may appear among the printers.
    EXPECT_EQ(store.printers, (std::vector<std::string>{"lp1", "on"}));
    std::string v = "lp1";
    NameVerdict r = check_name(store, v, remembered, false);
    EXPECT_EQ(r.answer, 0);
    EXPECT_TRUE(r.loaded);
    EXPECT_EQ(store.p.sleep, "7");
    // One entry for the one class, marked because team lists lp1.
    EXPECT_EQ(store.p.class_member, std::vector<char>{'*'});
    EXPECT_EQ(remembered, "lp1");
    // The same name again: the printer in memory stays (no reload).
    store.p.sleep = "changed";
    // A reload would bring back "7" from the configuration file and lose the edit.
    r = check_name(store, v, remembered, false);
    EXPECT_FALSE(r.loaded);
    EXPECT_EQ(store.p.sleep, "changed");

    v = "team";
    r = check_name(store, v, remembered, false);
    EXPECT_EQ(r.answer, 1);
    EXPECT_EQ(r.box, NameBox::Class);
    EXPECT_EQ(remembered, "");

    v = "on";
    r = check_name(store, v, remembered, false);
    EXPECT_EQ(r.answer, 1);
    EXPECT_EQ(r.box, NameBox::EnabledIdle);
    // The name is set again before each call because check_name takes it by reference and may
    // change it.
    v = "on";
    r = check_name(store, v, remembered, true);
    EXPECT_EQ(r.answer, 1);
    EXPECT_EQ(r.box, NameBox::None);  // no boxes during start-up

    // This name is accepted as a new printer without a name: both the caller's string and the
    // stored name come back empty.
    v = "tvxdeletedxx";
    r = check_name(store, v, remembered, false);
    EXPECT_EQ(r.answer, 0);
    EXPECT_TRUE(r.new_printer);
    EXPECT_EQ(v, "");
    EXPECT_EQ(store.p.name, "");

    v = "fresh";
    r = check_name(store, v, remembered, false);
    EXPECT_TRUE(r.new_printer);
    // A new name gets the start values, not the "7" that lp1 has in its file.
    EXPECT_EQ(store.p.sleep, "05");
    EXPECT_EQ(store.p.attached, "/dev/console");
    EXPECT_EQ(store.p.model, "lpstandard");

    // One name for each refusal: a path upwards, a leading dot, a slash, a reserved name and
    // parentheses.
    for (const char* bad : {"../up", ".hidden", "a/b", "lmxnul9", "x(1)"}) {
        v = bad;
        EXPECT_EQ(check_name(store, v, remembered, false).answer, 1) << bad;
    }
    v = "";
    EXPECT_EQ(check_name(store, v, remembered, false).answer, 1);
    // A leading space is refused, not trimmed, although lp1 exists.
    v = " lp1";
    EXPECT_EQ(check_name(store, v, remembered, false).answer, 1);
}

// The hostile values at every entry point of the editor: a new printer's
// name (and its save), the alert destination and the transferred device.
TEST_F(NameCheck, HostileValuesAreRefusedOrKeptLiterally) {
    // Covers command substitution, separators, quotes, a newline, a path upwards and an empty
    // value; 300 letters exceed the 255 bytes that common file systems allow for a file name.
    const std::string hostile[] = {"$(touch CANARY)", "`touch CANARY`", "a;touch CANARY", "a|touch", "a&b",
                                   "\"q\"", "'q'", "a\nb", "../up", std::string(300, 'n'), ""};
    for (const std::string& h : hostile) {
        std::string v = h;
        NameVerdict r = check_name(store, v, remembered, false);
        // The test leaves open which names are refused. One that is accepted must stay unchanged
        // and be saved under a directory of exactly that name.
        if (r.answer == kCheckOk) {
            EXPECT_EQ(v, h);
            EXPECT_EQ(store.p.name, h);
            store.p.device = "/dev/null";
            store.p.mode = "parallel";
            SaveOutcome out = store.save();
            EXPECT_EQ(out.result, SaveResult::Saved) << h;
            EXPECT_TRUE(home.exists("printers/" + h + "/configuration")) << h;
        }
        EXPECT_EQ(check_attach(h), kCheckInvalid) << h;
        // A copy with a plain name, so that the device is the only hostile value in the
        // definition.
        Printer p = store.p;
        p.name = "lp1";
        p.device = h;
        // A device may be held back here. If it travels, splitting the built text must give it
        // back whole as the fourth argument: "a;touch CANARY" has to arrive as "-va;touch CANARY".
        if (definition_travels(p)) {
            auto argv = zel::split_definition_args(definition_args(p));
            ASSERT_TRUE(argv);
            EXPECT_EQ((*argv)[3], "-v" + h);
        }
    }
    EXPECT_FALSE(home.exists("CANARY"));
    // "../up" taken from the printers directory would land here.
    EXPECT_FALSE(home.exists("up"));
    EXPECT_FALSE(std::filesystem::exists("CANARY"));
}

// The lock is taken in a child because lockf locks belong to a process: one held by the test
// itself would not stand in its own way.
TEST_F(NameCheck, BusyPrinterShowsTheBusyBox) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string lock = home / "printers/lp1/lock";
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || ::lockf(fd, F_LOCK, 0) != 0) _exit(1);
        (void)!::write(ready[1], "x", 1);
        // Holds the lock until the parent kills the child; the kernel then releases it.
        for (;;) ::pause();
    }
    char c;
    // Waits for the child's byte, which is written only after the lock is held, so the check
    // cannot run too early.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    std::string v = "lp1";
    NameVerdict r = check_name(store, v, remembered, false);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(r.answer, 1);
    EXPECT_EQ(r.box, NameBox::Busy);
    EXPECT_EQ(remembered, "");
    // The child has been waited for, so its lock is gone; the lock file still lies there, and by
    // itself it does not make the printer busy.
    r = check_name(store, v, remembered, false);
    EXPECT_EQ(r.answer, 0);
}

}  // namespace
