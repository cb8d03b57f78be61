// The scheduler's printers, classes and form mounts: the printer table and
// form module driven directly (busy printers need the job start and end that
// the dispatcher drives), and the same commands through a running zelsched.
// Rewritten configuration and class files are compared byte for byte.
#include "gettxt.h"
#include "zeldaemon.h"
#include "zelfiles.h"
#include "zellog.h"
#include "zelnames.h"
#include "zelsched.h"
#include "zeltest.h"
#include "zeltypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <csignal>
#include <cstring>
#include <map>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zs = zel::sched;
using namespace std::chrono_literals;

namespace {

// A configuration as the printer definition editor writes it, with some
// values replaced; a value "-" leaves the key out.
std::string config(const std::map<std::string, std::string>& with = {}) {
    static const std::vector<std::pair<std::string, std::string>> base{
        {"Mode", "serial"},      {"Device", "/dev/null"}, {"Terminfo", "dumb"},
        {"Stty", "9600 cs8 -cstopb -parenb ixon"},        {"Filter", "$LPHOME/bin/zelfilter"},
        {"Enabled", "y"},        {"Active", "n"},         {"Filename", "none"},
        {"Banner", "banner"},    {"Form", "stock"},       {"Sleep", "05"},
        {"Pendform", "xxxx"},    {"Status", "accept"},    {"Filter2", "none"},
        {"Filter3", "none"},     {"Model", "lpstandard"}, {"Filebreak", "y"},
        {"Copybreak", "y"},      {"Lf_crlf", "n"},        {"Def_form", "stock"},
        {"Purgetime", "300"},    {"Pcap", "none"}};
    std::string out;
    for (const auto& [key, value] : base) {
        auto it = with.find(key);
        std::string v = it == with.end() ? value : it->second;
        if (v != "-") out += key + ": " + v + "\n";
    }
    return out;
}

constexpr const char* kDisableScript = "#!/bin/sh\necho \"$PRINTER\" >> \"$LPHOME/tmp/disabled\"\n";
constexpr const char* kMountScript = "#!/bin/sh\necho \"$PRINTER $FORM_NAME\" >> \"$LPHOME/tmp/mounted\"\n";

std::vector<std::string> request(const std::string& form, const std::string& st = "0") {
    return {"DT lp1", "ST " + st, "EX 0", "TL 000000001000", "HO here!ann", "FM " + form, "US ann",
            "TE 000000000000"};
}

class Printers : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;

    void SetUp() override {
        home.use();
        zs::g = zs::Daemon{};
        zs::g.msg_key = home.key();
        home.write("event/disable.sh", kDisableScript, 0755);
        home.write("event/formmount.sh", kMountScript, 0755);
        // The scheduler's queue, which the alert program sends to (senders
        // never create it).
        ASSERT_NE(::msgget(home.key(), IPC_CREAT | 0600), -1);
    }

    void printer(const std::string& name, const std::string& text, const std::string& lock = "0") const {
        home.write("printers/" + name + "/configuration", text);
        home.write("printers/" + name + "/lock", lock);
    }
    // The file as it stands once the writes given to the writer threads are
    // done (a printer's job keys are written by one).
    std::string conf(const std::string& name) const {
        zs::settle_all_writes();
        return home.read("printers/" + name + "/configuration");
    }

    std::string stem(SysMsg number) const {
        std::string t = zel::catalog_text(number);
        return t.substr(0, t.find('%'));
    }
    std::size_t logged(SysMsg number) const { return home.log_matching(stem(number)).size(); }
    std::size_t logged_text(const std::string& text) const { return home.log_matching(text).size(); }

    // The lines an event script appended, once `count` of them are there.
    std::string events(const char* file, std::size_t count) const {
        zeltest::wait_until([&] {
            std::string t = home.read(std::string("tmp/") + file);
            return static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n')) >= count;
        });
        zel::reap_children();
        return home.read(std::string("tmp/") + file);
    }

    zel::RequestRecord queued(const std::string& rid, const std::string& form, const std::string& st = "0") const {
        home.write_queue_file(rid, request(form, st));
        zel::RequestRecord rec = zel::new_record(rid);
        for (const std::string& l : request(form, st)) rec.lines.push_back(l);
        return rec;
    }
    std::string queue_status(const std::string& rid) const {
        std::string t = home.read("queues/" + rid);
        std::size_t at = t.find("\nST ");
        return at == std::string::npos ? "" : t.substr(at + 4, t.find('\n', at + 1) - at - 4);
    }

    // The arguments of a running process.
    static std::vector<std::string> cmdline(pid_t pid) {
        std::string text;
        (void)zel::read_file("/proc/" + std::to_string(pid) + "/cmdline", text, 4096);
        std::vector<std::string> args;
        for (std::size_t at = 0, nul; (nul = text.find('\0', at)) != std::string::npos; at = nul + 1)
            args.push_back(text.substr(at, nul - at));
        return args;
    }

    // The next command 18 an alert program sent, within 20 seconds.
    std::optional<zel::sched_msg> alert_report() const {
        int q = ::msgget(home.key(), 0);
        zel::SchedMsgBuf buf {};
        bool got = zeltest::wait_until([&] {
            return ::msgrcv(q, &buf, sizeof buf.body, zel::kSchedulerMsgType, IPC_NOWAIT | MSG_NOERROR) != -1;
        });
        if (!got) return std::nullopt;
        return buf.body;
    }
};

// ---------------------------------------------------------------------------
// Printer table.

TEST_F(Printers, NumbersFollowSortedNamesAndUnreadablePrintersUseTheirNumber) {
    printer("zeta", config());
    printer("alpha", config());
    home.write("printers/mid/lock", "0");            // no configuration
    printer("short", "Mode: serial\n");              // under 50 bytes
    printer("lmxnone1", config());                   // reserved: not a printer
    ASSERT_EQ(zs::init_prt_tab(), 0);

    std::vector<std::pair<std::string, int>> numbers;
    for (auto& p : zs::prt_tab) numbers.emplace_back(p->name, p->number);
    EXPECT_EQ(numbers, (std::vector<std::pair<std::string, int>>{{"alpha", 3}, {"zeta", 6}}));
    EXPECT_EQ(logged_text("printer mid"), 1u);
    EXPECT_EQ(logged_text("printer short"), 1u);

    // Added later: one more than the last; on an empty table 2.
    ASSERT_EQ(zs::add_prt("mid"), 0);
    EXPECT_EQ(zs::get_dest_ptr("mid")->number, 7);
    // A name already known is read again, not entered twice.
    ASSERT_EQ(zs::add_prt("alpha"), 0);
    EXPECT_EQ(zs::prt_tab.size(), 3u);
    EXPECT_EQ(zs::get_dest_ptr("alpha")->number, 3);
    EXPECT_FALSE(zs::is_it_enabled("mid"));  // no configuration: disabled
    EXPECT_TRUE(zs::is_it_enabled("alpha"));
    zs::empty_prt_tab();
    ASSERT_EQ(zs::add_prt("zeta"), 0);
    ASSERT_EQ(zs::add_prt("alpha"), 0);
    EXPECT_EQ(zs::get_dest_ptr("zeta")->number, 2);
    EXPECT_EQ(zs::get_dest_ptr("alpha")->number, 3);
    EXPECT_EQ(zs::del_prt("zeta"), 0);
    EXPECT_EQ(zs::del_prt("zeta"), -1);
    EXPECT_EQ(zs::get_dest_ptr("zeta"), nullptr);
}

TEST_F(Printers, FirstFourSharedDevicesAreRegistered) {
    for (int i = 1; i <= 5; ++i)
        printer("fp" + std::to_string(i), config({{"Device", "/dev/port" + std::to_string(i) + "(" + std::to_string(i) + ")"}}));
    printer("fp6", config({{"Device", "/dev/port1(2)"}}));  // a second port of the first device
    printer("plain", config({{"Device", "/dev/lp0"}}));
    ASSERT_EQ(zs::init_prt_tab(), 0);
    std::vector<std::string> names;
    for (auto& d : zs::shared_devices) names.push_back(d.name);
    EXPECT_EQ(names, (std::vector<std::string>{"/dev/port1", "/dev/port2", "/dev/port3", "/dev/port4"}));
    EXPECT_EQ(zs::find_shared_device("/dev/port5"), -1);
    EXPECT_EQ(zs::find_shared_device("/dev/port2"), 1);
}

TEST_F(Printers, DisableActsAtOnceOnAnIdlePrinterAndAtTheJobsEndOnABusyOne) {
    printer("idle", config());
    printer("busy", config());
    ASSERT_EQ(zs::init_prt_tab(), 0);

    EXPECT_EQ(zs::set_disable("idle"), 0);
    EXPECT_EQ(conf("idle"), config({{"Enabled", "n"}}));
    EXPECT_EQ(events("disabled", 1), "idle\n");

    zs::Printer* p = zs::get_dest_ptr("busy");
    ASSERT_EQ(zs::prtfn(p, "RID0007", true), 0);
    EXPECT_EQ(conf("busy"), config({{"Active", "y"}, {"Filename", "RID0007"}}));
    EXPECT_EQ(zs::set_disable("busy"), 0);
    EXPECT_EQ(conf("busy"), config({{"Active", "y"}, {"Filename", "RID0007"}}));
    EXPECT_TRUE(zs::is_it_enabled("busy"));

    ASSERT_EQ(zs::prtfn(p, "none", false), 0);
    EXPECT_EQ(conf("busy"), config({{"Enabled", "n"}}));
    EXPECT_FALSE(zs::is_it_enabled("busy"));
    EXPECT_GT(p->idle_since, 0);
    EXPECT_EQ(events("disabled", 2), "idle\nbusy\n");

    EXPECT_EQ(zs::set_disable("nosuch"), -1);
    EXPECT_EQ(logged_text("Unknown printer nosuch"), 1u);
    EXPECT_EQ(zs::prtfn(nullptr, "RID0001", false), -1);
    EXPECT_EQ(logged(SysMsg::no_printer_state_change), 1u);
}

// A job's end that changes only the job keys waits a moment for the
// printer's next job: a printer started again meanwhile is written once,
// busy with its next job, over the old bytes (the file is not replaced for
// the end at all); one left idle is written idle once its moment is over,
// and only once. While no dispatcher pass has followed an end, the main
// loop is asked for one before it waits.
TEST_F(Printers, AJobsEndIsWrittenOnceWithTheNextStartOfItsPrinter) {
    printer("lp1", config());
    ASSERT_EQ(zs::init_prt_tab(), 0);
    zs::Printer* p = zs::get_dest_ptr("lp1");
    ASSERT_NE(p, nullptr);
    auto inode = [&] {
        zs::settle_all_writes();
        struct stat st {};
        return ::stat((home / "printers/lp1/configuration").c_str(), &st) == 0 ? st.st_ino : 0;
    };
    ASSERT_EQ(zs::prtfn(p, "RID0001", true), 0);
    const ino_t busy = inode();
    ASSERT_EQ(zs::prtfn(p, "none", false), 0);
    EXPECT_EQ(inode(), busy);
    EXPECT_FALSE(p->busy());
    EXPECT_NE(zs::printer_states_due_ms(), 0);
    // A pass, and a submission that starts the printer again within the
    // moment: one write, in place.
    ++zs::dispatch_passes;
    zs::flush_printer_states();
    EXPECT_EQ(conf("lp1"), config({{"Active", "y"}, {"Filename", "RID0001"}}));
    ASSERT_EQ(zs::prtfn(p, "RID0002", true), 0);
    EXPECT_EQ(conf("lp1"), config({{"Active", "y"}, {"Filename", "RID0002"}}));
    EXPECT_EQ(inode(), busy);
    EXPECT_EQ(zs::printer_states_due_ms(), 0);
    zs::flush_printer_states();
    EXPECT_EQ(inode(), busy);

    ASSERT_EQ(zs::prtfn(p, "none", false), 0);
    EXPECT_EQ(conf("lp1"), config({{"Active", "y"}, {"Filename", "RID0002"}}));
    // While commands keep coming the main loop leaves its pass out: it is
    // asked for one before the loop waits.
    EXPECT_TRUE(zs::printer_states_waiting());
    ++zs::dispatch_passes;
    zs::flush_printer_states();
    EXPECT_FALSE(zs::printer_states_waiting());
    EXPECT_EQ(conf("lp1"), config({{"Active", "y"}, {"Filename", "RID0002"}}));
    // Its moment over, the end is written idle, once.
    p->state_due_ms -= zs::kPrinterIdleGraceMs;
    EXPECT_EQ(zs::printer_states_due_ms(), p->state_due_ms);
    zs::flush_printer_states();
    EXPECT_EQ(zs::printer_states_due_ms(), 0);
    EXPECT_EQ(conf("lp1"), config({{"Active", "n"}, {"Filename", "none"}}));
    const ino_t idle = inode();
    zs::flush_printer_states();
    EXPECT_EQ(inode(), idle);

    // The stop writes every end at once.
    ASSERT_EQ(zs::prtfn(p, "RID0004", true), 0);
    ASSERT_EQ(zs::prtfn(p, "none", false), 0);
    zs::flush_printer_states(true);
    EXPECT_EQ(conf("lp1"), config({{"Active", "n"}, {"Filename", "none"}}));
}

TEST_F(Printers, RewriteKeepsTheKeysTheFileHeldAndNeverTouchesAnUnreadFile) {
    // A file without Pcap and Purgetime keeps them out; a key the scheduler
    // sets is written in its place.
    std::string partial = config({{"Pcap", "-"}, {"Purgetime", "-"}, {"Filename", "-"}});
    printer("part", partial);
    ASSERT_EQ(zs::init_prt_tab(), 0);
    zs::Printer* p = zs::get_dest_ptr("part");
    ASSERT_EQ(zs::prtfn(p, "RID0002", true), 0);
    EXPECT_EQ(conf("part"), config({{"Pcap", "-"}, {"Purgetime", "-"}, {"Active", "y"}, {"Filename", "RID0002"}}));

    // Command 8 reads the file again; number and pending disable stay.
    ASSERT_EQ(zs::prtfn(p, "none", false), 0);
    printer("part", config({{"Banner", "nobanner"}, {"Enabled", "y"}}));
    int number = p->number;
    ASSERT_EQ(zs::chg_prt("part"), 0);
    EXPECT_EQ(p->number, number);
    EXPECT_EQ(p->value(zel::PrtKey::Banner), "nobanner");
    EXPECT_TRUE(p->has(zel::PrtKey::Pcap));

    // A file the scheduler cannot read (a line over 198 characters) leaves
    // the printer disabled, and no later state change overwrites it.
    std::string refused = config({{"Filter2", std::string(230, 'x')}});
    printer("part", refused);
    ASSERT_EQ(zs::chg_prt("part"), 0);
    EXPECT_FALSE(zs::is_it_enabled("part"));
    EXPECT_EQ(zs::set_disable("part"), 0);
    EXPECT_EQ(zs::accept_reject("part", "reject"), 0);
    EXPECT_EQ(conf("part"), refused);
    EXPECT_EQ(zs::chg_prt("nosuch"), -1);
    EXPECT_EQ(logged_text("Unknown printer nosuch"), 1u);
}

// A file edited by hand, with a comment and only two keys (52 bytes): a job's
// start and end add the scheduler's state keys and keep everything else, so
// the file is never cut below the size the next start takes. Lines the
// scheduler did not set are left as the file holds them, even when its copy
// is older.
TEST_F(Printers, StateRewriteKeepsCommentsAndLinesItDidNotSet) {
    const std::string hand = "Mode: serial\nEnabled: y\n# office printer, 2nd floor\n";
    ASSERT_EQ(hand.size(), 52u);
    printer("lp1", hand);
    ASSERT_EQ(zs::init_prt_tab(), 0);
    zs::Printer* p = zs::get_dest_ptr("lp1");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(zs::prtfn(p, "RID0001", true), 0);
    EXPECT_EQ(conf("lp1"), "Mode: serial\nEnabled: y\nActive: y\nFilename: RID0001\n# office printer, 2nd floor\n");
    // Meanwhile another program adds a line of its own.
    home.write("printers/lp1/configuration", conf("lp1") + "Location: hall\n");
    ASSERT_EQ(zs::prtfn(p, "none", false), 0);
    // The job's end reaches the file once its moment is over.
    EXPECT_TRUE(p->state_unwritten);
    p->state_due_ms -= zs::kPrinterIdleGraceMs;
    zs::flush_printer_states();
    const std::string after = "Mode: serial\nEnabled: y\nActive: n\nFilename: none\n# office printer, 2nd floor\nLocation: hall\n";
    EXPECT_EQ(conf("lp1"), after);
    EXPECT_EQ(zs::accept_reject("lp1", "reject"), 0);
    EXPECT_EQ(conf("lp1"), "Mode: serial\nEnabled: y\nActive: n\nFilename: none\nStatus: reject\n"
                           "# office printer, 2nd floor\nLocation: hall\n");

    // The next start takes it.
    ASSERT_EQ(zs::init_prt_tab(), 0);
    EXPECT_EQ(logged(SysMsg::cannot_load_configuration_printer), 0u) << home.read("messages/messages");
    ASSERT_NE(zs::get_dest_ptr("lp1"), nullptr);
    EXPECT_TRUE(zs::is_it_enabled("lp1"));
}

TEST_F(Printers, RereadKeepsTheSchedulersOwnJobStateAgainstAStaleFile) {
    printer("lp1", config());
    ASSERT_EQ(zs::init_prt_tab(), 0);
    zs::Printer* p = zs::get_dest_ptr("lp1");

    // Busy, while another program saves the file from a copy it read when
    // the printer was idle: the printer stays busy with its job, the other
    // changes are taken.
    ASSERT_EQ(zs::prtfn(p, "RID0003", true), 0);
    printer("lp1", config({{"Banner", "nobanner"}}));
    ASSERT_EQ(zs::chg_prt("lp1"), 0);
    EXPECT_TRUE(p->busy());
    EXPECT_EQ(p->value(zel::PrtKey::Filename), "RID0003");
    EXPECT_EQ(p->value(zel::PrtKey::Banner), "nobanner");

    // Idle again, and a file saved while the job ran names it still: the
    // printer stays idle and takes the next job.
    ASSERT_EQ(zs::prtfn(p, "none", false), 0);
    printer("lp1", config({{"Active", "y"}, {"Filename", "RID0003"}}));
    ASSERT_EQ(zs::chg_prt("lp1"), 0);
    EXPECT_FALSE(p->busy());
    EXPECT_EQ(p->value(zel::PrtKey::Filename), "none");
    EXPECT_EQ(p->value(zel::PrtKey::Banner), "banner");
}

TEST_F(Printers, StartOfDayIdlesActivePrintersAndClearsTheirLockBytes) {
    printer("left", config({{"Active", "y"}, {"Filename", "RID0042"}}), "1");
    printer("idle", config({{"Pcap", "-"}}), "1\n");
    ASSERT_EQ(zs::init_prt_tab(), 0);
    zs::reset_printers_at_start();
    EXPECT_EQ(conf("left"), config());
    EXPECT_EQ(conf("idle"), config({{"Pcap", "-"}}));
    EXPECT_EQ(home.read("printers/left/lock"), "0");
    EXPECT_EQ(home.read("printers/idle/lock"), "0\n");
}

// ---------------------------------------------------------------------------
// Accept and reject.

TEST_F(Printers, AcceptAndRejectRewritePrinterAndClassFiles) {
    printer("lp1", config());
    printer("lp.x-1", config());
    home.write("classes/group", ".accept\nlp1\nlp.x-1\nlongprinter14c\n");
    home.write("classes/broken", ".accept\ntwo words\n");
    home.write("classes/lp1", ".accept\nlp1\n");  // a printer of the same name comes first
    ASSERT_EQ(zs::init_prt_tab(), 0);
    ASSERT_EQ(zs::load_classes(), 0);
    EXPECT_EQ(logged_text("class broken"), 1u);

    EXPECT_EQ(zs::accept_reject("lp1", "reject"), 0);
    EXPECT_EQ(conf("lp1"), config({{"Status", "reject"}}));
    EXPECT_EQ(home.read("classes/lp1"), ".accept\nlp1\n");
    EXPECT_EQ(zs::accept_reject("lp1", "accept"), 0);
    EXPECT_EQ(conf("lp1"), config());

    // Member names stay whole.
    EXPECT_EQ(zs::accept_reject("group", "reject"), 0);
    EXPECT_EQ(home.read("classes/group"), ".reject\nlp1\nlp.x-1\nlongprinter14c\n");
    EXPECT_EQ(zs::accept_reject("group", "accept"), 0);
    EXPECT_EQ(home.read("classes/group"), ".accept\nlp1\nlp.x-1\nlongprinter14c\n");

    // Refused: another word, a word with a line behind it, a class that could
    // not be read, an unknown name (nothing logged).
    std::size_t lines = home.log_lines().size();
    for (const char* word : {"rejected", "reject\nlp9", "", "Accept"}) {
        EXPECT_EQ(zs::accept_reject("group", word), -1) << word;
        EXPECT_EQ(zs::accept_reject("lp1", word), -1) << word;
    }
    EXPECT_EQ(zs::accept_reject("broken", "reject"), -1);
    EXPECT_EQ(zs::accept_reject("nosuch", "reject"), -1);
    EXPECT_EQ(home.read("classes/group"), ".accept\nlp1\nlp.x-1\nlongprinter14c\n");
    EXPECT_EQ(home.read("classes/broken"), ".accept\ntwo words\n");
    EXPECT_EQ(conf("lp1"), config());
    EXPECT_EQ(home.log_lines().size(), lines);

    EXPECT_TRUE(zs::in_class_dir("group"));
    EXPECT_FALSE(zs::in_class_dir("nosuch"));
    EXPECT_FALSE(zs::in_class_dir("../printers"));
}

// ---------------------------------------------------------------------------
// Form checks and mounts.

TEST_F(Printers, MissingFormWaitsWithOneAlertUntilTheMountEndsIt) {
    printer("lp1", config());
    ASSERT_EQ(zs::init_prt_tab(), 0);
    zs::Printer* p = zs::get_dest_ptr("lp1");

    home.write("constants/times", "500\n");
    home.write("constants/interval", "10\n");
    zel::RequestRecord r1 = queued("RID0001", "letter");
    zel::RequestRecord r2 = queued("RID0002", "letter");
    zel::RequestRecord r3 = queued("RID0003", "stock");
    EXPECT_EQ(zs::form_match(*p, r1), -1);
    EXPECT_EQ(zs::form_match(*p, r2), -1);
    EXPECT_EQ(zs::form_match(*p, r3), 0);
    EXPECT_EQ(queue_status("RID0001"), "6");
    EXPECT_EQ(queue_status("RID0002"), "6");
    EXPECT_EQ(queue_status("RID0003"), "0");
    ASSERT_EQ(zs::frm_list.size(), 1u);
    EXPECT_EQ(zs::frm_list[0].rid, "RID0001");

    // The one alert started: it reports its pid and asks for the form.
    std::optional<zel::sched_msg> report = alert_report();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->code, 18);
    EXPECT_STREQ(report->rid, "RID0001");
    pid_t alert = report->value;
    ASSERT_TRUE(zs::is_alert_process(alert));
    // Repeats at most 100, at least 60 seconds apart.
    EXPECT_EQ(cmdline(alert), (std::vector<std::string>{home / "bin/zelalert", "lp1", "letter", "RID0001", "100", "60"}));
    EXPECT_TRUE(zeltest::wait_until([&] { return logged_text("Please mount form letter on printer lp1") == 1; }));
    EXPECT_FALSE(zs::process_msg(*report));
    EXPECT_EQ(zs::frm_list[0].pid, alert);

    // The mount command: the form is mounted, the script runs, the alert ends.
    zel::sched_msg mount {};
    mount.code = 4;
    std::strcpy(mount.name, "lp1");
    std::strcpy(mount.form, "letter");
    EXPECT_TRUE(zs::process_msg(mount));
    EXPECT_EQ(conf("lp1"), config({{"Form", "letter"}}));
    // The alert is waited for before events() reaps whatever has ended.
    int status = 0;
    ASSERT_EQ(::waitpid(alert, &status, 0), alert);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(events("mounted", 1), "lp1 letter\n");
    EXPECT_TRUE(zs::frm_list.empty());
    EXPECT_EQ(logged_text("Form letter mounted on printer lp1"), 1u);

    // The waiting requests fit now and become ready.
    EXPECT_EQ(zs::form_match(*p, r1), 0);
    EXPECT_EQ(queue_status("RID0001"), "0");
    EXPECT_EQ(get_req(r1, "ST"), "0");

    // The same form again: refused with 309, nothing runs.
    EXPECT_TRUE(zs::process_msg(mount));
    EXPECT_EQ(logged_text("Form letter is already mounted on printer lp1"), 1u);
    EXPECT_EQ(conf("lp1"), config({{"Form", "letter"}}));
}

TEST_F(Printers, AlertPidIsSignalledOnlyWhileItRunsTheAlertProgram) {
    printer("lp1", config());
    ASSERT_EQ(zs::init_prt_tab(), 0);
    zs::Printer* p = zs::get_dest_ptr("lp1");
    pid_t bystander = zeltest::fork_run([] {
        ::sleep(60);
        return 0;
    });
    struct Case {
        const char* what;
        int pid;
    };
    for (Case c : {Case{"zero", 0}, Case{"init", 1}, Case{"every process", -1}, Case{"a group", -static_cast<int>(::getpgrp())},
                   Case{"another program", static_cast<int>(bystander)}, Case{"the scheduler", static_cast<int>(::getpid())}}) {
        zel::RequestRecord r = queued("RID0001", "letter");
        ASSERT_EQ(zs::form_match(*p, r), -1) << c.what;
        ASSERT_EQ(zs::frm_list.size(), 1u);
        zs::zero_mount_pid("RID0001", c.pid);
        EXPECT_FALSE(zs::is_alert_process(zs::frm_list[0].pid)) << c.what;
        EXPECT_EQ(zs::mntcan("RID0001"), 0);
        EXPECT_TRUE(zs::frm_list.empty()) << c.what;
        EXPECT_EQ(::kill(bystander, 0), 0) << c.what;
    }
    EXPECT_EQ(::waitpid(bystander, nullptr, WNOHANG), 0);
    ::kill(bystander, SIGKILL);

    // Command 3 for a request without an alert changes nothing; the orderly
    // end stops every alert that reported itself.
    EXPECT_EQ(zs::mntcan("RID0009"), 0);
    zel::RequestRecord r = queued("RID0004", "legal");
    ASSERT_EQ(zs::form_match(*p, r), -1);
    std::optional<zel::sched_msg> report;
    ASSERT_TRUE(zeltest::wait_until([&] {
        report = alert_report();
        return report && std::string(report->rid) == "RID0004";
    }));
    EXPECT_EQ(cmdline(report->value),
              (std::vector<std::string>{home / "bin/zelalert", "lp1", "legal", "RID0004", "5", "300"}));
    zs::zero_mount_pid("RID0004", report->value);
    EXPECT_EQ(zs::cancel_mnt_msgs(), 0);
    EXPECT_TRUE(zs::frm_list.empty());
    int status = 0;
    ASSERT_EQ(::waitpid(report->value, &status, 0), report->value);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST_F(Printers, MountOnABusyPrinterIsPendingUntilTheJobEnds) {
    printer("lp1", config());
    ASSERT_EQ(zs::init_prt_tab(), 0);
    zs::Printer* p = zs::get_dest_ptr("lp1");
    ASSERT_EQ(zs::prtfn(p, "RID0005", true), 0);
    std::string busy = config({{"Active", "y"}, {"Filename", "RID0005"}});

    EXPECT_EQ(zs::mount_form("lp1", "letter", false), 0);
    EXPECT_EQ(logged_text("Form letter will be mounted on printer lp1"), 1u);
    EXPECT_EQ(conf("lp1"), config({{"Active", "y"}, {"Filename", "RID0005"}, {"Pendform", "letter"}}));
    // A request for the pending form may go to this printer.
    zel::RequestRecord r = queued("RID0006", "letter", "6");
    EXPECT_EQ(zs::form_match(*p, r), 0);
    EXPECT_EQ(queue_status("RID0006"), "0");

    EXPECT_EQ(zs::mount_form("lp1", "legal", false), -1);
    EXPECT_EQ(logged_text("Form legal refused for printer lp1"), 1u);
    EXPECT_EQ(conf("lp1"), config({{"Active", "y"}, {"Filename", "RID0005"}, {"Pendform", "letter"}}));
    EXPECT_EQ(zs::mount_form("lp1", "legal", true), 0);
    EXPECT_EQ(conf("lp1"), config({{"Active", "y"}, {"Filename", "RID0005"}, {"Pendform", "legal"}}));
    EXPECT_FALSE(home.exists("tmp/mounted"));

    ASSERT_EQ(zs::prtfn(p, "none", false), 0);
    EXPECT_EQ(conf("lp1"), config({{"Form", "legal"}}));
    EXPECT_EQ(logged_text("Form legal mounted on printer lp1"), 1u);
    EXPECT_EQ(events("mounted", 1), "lp1 legal\n");

    EXPECT_EQ(zs::mount_form("nosuch", "legal", false), -1);
}

TEST_F(Printers, FormCheckRules) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> with;
        int formlength;
        const char* form;
        int expect;
    };
    const Case cases[] = {
        {"same form", {}, 0, "stock", 0},
        {"other form", {}, 0, "letter", -1},
        {"form any fits all", {{"Form", "any"}}, 0, "letter", 0},
        {"mode system fits all", {{"Mode", "system"}}, 0, "letter", 0},
        {"mode Tovrix fits all", {{"Mode", "Tovrix"}}, 0, "letter", 0},
        {"pending form fits", {{"Pendform", "letter"}}, 0, "letter", 0},
        {"three characters compared", {{"Form", "lethal"}}, 3, "letter", 0},
        {"whole names compared", {{"Form", "lethal"}}, 0, "letter", -1},
        {"no Form line: the default form", {{"Form", "-"}, {"Def_form", "wide"}}, 0, "wide", 0},
        {"no Form line: not another", {{"Form", "-"}, {"Def_form", "wide"}}, 0, "stock", -1},
        {"no Form nor Def_form: stock", {{"Form", "-"}, {"Def_form", "-"}}, 0, "stock", 0},
    };
    printer("lp1", config());
    ASSERT_EQ(zs::init_prt_tab(), 0);
    int n = 10;
    for (const Case& c : cases) {
        printer("lp1", config(c.with));
        ASSERT_EQ(zs::chg_prt("lp1"), 0);
        zs::g.formlength = c.formlength;
        std::string rid = "RID00" + std::to_string(n++);
        zel::RequestRecord r = queued(rid, c.form);
        EXPECT_EQ(zs::form_match(*zs::get_dest_ptr("lp1"), r), c.expect) << c.what;
        EXPECT_EQ(queue_status(rid), c.expect == 0 ? "0" : "6") << c.what;
        EXPECT_EQ(zs::frm_list.size(), c.expect == 0 ? 0u : 1u) << c.what;
        zs::frm_list.clear();  // the started alerts end with the test
    }
    // A form name longer than an alert entry keeps: still one alert.
    zs::g.formlength = 0;
    std::string longform(25, 'f');
    zel::RequestRecord a = queued("RID0098", longform), b = queued("RID0099", longform);
    EXPECT_EQ(zs::form_match(*zs::get_dest_ptr("lp1"), a), -1);
    EXPECT_EQ(zs::form_match(*zs::get_dest_ptr("lp1"), b), -1);
    EXPECT_EQ(zs::frm_list.size(), 1u);
}

// ---------------------------------------------------------------------------
// Through a running scheduler and the stand-in commands.

class PrintersSched : public Printers {
protected:
    std::string bin(const char* prog) const { return home / (std::string("bin/") + prog); }

    void start_running() {
        std::size_t before = logged(SysMsg::print_scheduler_started);
        auto r = zeltest::run({bin("zelsched")}, home.env(), {}, 60s);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        ASSERT_TRUE(zeltest::wait_until([&] { return logged(SysMsg::print_scheduler_started) > before; })) << home.read("messages/messages");
    }
    void stop() {
        auto r = zeltest::run({bin("zelshut")}, home.env(), {}, 60s);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
    void send(std::vector<std::string> args) {
        args.insert(args.begin(), {ZEL_SCHEDMSG, "send"});
        auto r = zeltest::run(args, home.env());
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    bool becomes(const std::string& rel, const std::string& text) const {
        return zeltest::wait_until([&] { return home.read(rel) == text; });
    }
};

TEST_F(PrintersSched, StartOfDayIdlesPrintersLeftActive) {
    printer("lp1", config({{"Active", "y"}, {"Filename", "RID0031"}}), "1");
    printer("lp2", config({{"Status", "reject"}}), "1");
    start_running();
    EXPECT_EQ(conf("lp1"), config());
    EXPECT_EQ(conf("lp2"), config({{"Status", "reject"}}));
    EXPECT_EQ(home.read("printers/lp1/lock"), "0");
    EXPECT_EQ(home.read("printers/lp2/lock"), "0");
    stop();
}

TEST_F(PrintersSched, PrinterAndClassCommandsRewriteTheFiles) {
    printer("lp1", config());
    printer("lp2", config());
    home.write("classes/all", ".accept\nlp1\nlp2\n");
    start_running();

    send({"--code", "19", "--name", "lp1", "--rid", "reject"});
    send({"--code", "19", "--name", "all", "--rid", "reject"});
    send({"--code", "16", "--name", "lp2"});
    EXPECT_TRUE(becomes("printers/lp1/configuration", config({{"Status", "reject"}})));
    EXPECT_TRUE(becomes("classes/all", ".reject\nlp1\nlp2\n"));
    EXPECT_TRUE(becomes("printers/lp2/configuration", config({{"Enabled", "n"}})));
    EXPECT_EQ(events("disabled", 1), "lp2\n");

    // A word with a line behind it is refused on receipt.
    send({"--code", "19", "--name", "all", "--rid", "accept\nlp9"});
    // A printer made after the start is known after command 6, forgotten
    // after command 7; a class made after the start after command 17.
    printer("lp3", config());
    home.write("classes/late", ".accept\nlp3\n");
    send({"--code", "19", "--name", "late", "--rid", "reject"});
    send({"--code", "6", "--name", "lp3", "--rid", "xxx"});
    send({"--code", "17"});
    send({"--code", "19", "--name", "late", "--rid", "reject"});
    send({"--code", "16", "--name", "lp3"});
    EXPECT_TRUE(becomes("classes/late", ".reject\nlp3\n"));
    EXPECT_TRUE(becomes("printers/lp3/configuration", config({{"Enabled", "n"}})));
    send({"--code", "7", "--name", "lp1"});
    send({"--code", "16", "--name", "lp1"});
    EXPECT_TRUE(zeltest::wait_until([&] { return logged_text("Unknown printer lp1") == 1; }));
    EXPECT_EQ(conf("lp1"), config({{"Status", "reject"}}));
    EXPECT_EQ(home.read("classes/all"), ".reject\nlp1\nlp2\n");
    EXPECT_EQ(logged(SysMsg::scheduler_refused_message_bad_field), 1u);
    EXPECT_EQ(events("disabled", 2), "lp2\nlp3\n");

    // Command 8 takes the editor's new file; a later change keeps it.
    printer("lp2", config({{"Enabled", "y"}, {"Banner", "nobanner"}}));
    send({"--code", "8", "--name", "lp2"});
    send({"--code", "19", "--name", "lp2", "--rid", "reject"});
    EXPECT_TRUE(becomes("printers/lp2/configuration",
                        config({{"Banner", "nobanner"}, {"Status", "reject"}})));
    stop();
}

// What a crash left of a file rewritten in place (its new length on the
// disk, its new bytes not: zeros at its end, a line cut by them): the
// scheduler loads the printer or class from the whole lines before the tail,
// logs the file and writes it again without the tail; a printer with nothing
// readable left is not loaded, and the submission refuses it rather than
// keep a request for a printer the scheduler does not know.
TEST_F(PrintersSched, TornFilesAreLoadedFromWhatIsReadableOrRefusedBySubmission) {
    const std::string zeros(300, '\0');
    std::string cut = config();
    cut.resize(cut.size() - 3);  // "Pcap: no", its end lost
    struct Case {
        const char* printer;
        std::string file;
        std::string repaired;  // "" when the printer cannot be loaded
    };
    const Case cases[] = {
        {"lp1", config() + zeros, config()},
        {"lp2", cut + zeros, config({{"Pcap", "-"}})},
        {"lp3", std::string(900, '\0'), ""},
        {"lp4", zeros + config(), ""},
    };
    for (const Case& c : cases) printer(c.printer, c.file);
    home.write("classes/all", ".accept\nlp1\nlp2\n" + zeros);
    home.write("work/data", "a page\n");
    start_running();
    // The start itself wrote each loadable file again without its tail,
    // before any command changed it.
    for (const Case& c : cases) {
        if (c.repaired.empty()) continue;
        EXPECT_EQ(home.read(std::string("printers/") + c.printer + "/configuration"), c.repaired) << c.printer;
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.printer);
        send({"--code", "16", "--name", c.printer});
        auto lp = zeltest::run({bin("zellp"), "-d", c.printer, home / "work/data"}, home.env(), {}, 30s);
        if (c.repaired.empty()) {
            EXPECT_TRUE(zeltest::wait_until([&] { return logged_text(std::string("Unknown printer ") + c.printer) == 1; }));
            EXPECT_NE(lp.exit_code, 0) << lp.out << lp.err;
            EXPECT_NE(lp.err.find(std::string("Cannot load the configuration of printer ") + c.printer), std::string::npos) << lp.err;
            EXPECT_EQ(conf(c.printer), c.file);  // left for the administrator
        } else {
            EXPECT_TRUE(becomes(std::string("printers/") + c.printer + "/configuration",
                                c.repaired.substr(0, c.repaired.find("Enabled: y")) + "Enabled: n" +
                                    c.repaired.substr(c.repaired.find("Enabled: y") + 10)))
                << conf(c.printer);
            EXPECT_EQ(logged_text(std::string("File ") + home.path() + "/printers/" + c.printer + "/configuration ended in "), 1u)
                << home.read("messages/messages");
            EXPECT_EQ(lp.exit_code, 0) << lp.out << lp.err;
        }
    }
    EXPECT_EQ(home.read("classes/all"), ".accept\nlp1\nlp2\n");
    EXPECT_EQ(logged_text("File " + home.path() + "/classes/all ended in 300 bytes"), 1u) << home.read("messages/messages");
    auto lp = zeltest::run({bin("zellp"), "-d", "all", home / "work/data"}, home.env(), {}, 30s);
    EXPECT_EQ(lp.exit_code, 0) << lp.out << lp.err;
    stop();
}

TEST_F(PrintersSched, HostileNamesChangeNothing) {
    printer("lp1", config());
    home.write("classes/all", ".accept\nlp1\n");
    start_running();
    const std::vector<std::string> hostile{"$(touch CANARY)", "`touch CANARY`", "a;touch CANARY", "a|b", "a&b",
                                           "'q'", "\"q\"", "a\nb", "../printers/lp1", "", std::string(300, 'n')};
    for (const std::string& h : hostile) {
        send({"--code", "16", "--name", h});
        send({"--code", "8", "--name", h});
        send({"--code", "6", "--name", h, "--rid", "xxx"});
        send({"--code", "19", "--name", h, "--rid", "reject"});
        send({"--code", "4", "--name", "lp1", "--form", h});
        send({"--code", "4", "--name", h, "--form", "letter"});
        send({"--code", "18", "--rid", h, "--value", "1"});
        send({"--code", "3", "--rid", h});
    }
    // The scheduler is still there and took every message before this one.
    // Form names that make sound paths were mounted literally, one after
    // the other; the script saw each as it stands.
    send({"--code", "19", "--name", "lp1", "--rid", "reject"});
    EXPECT_TRUE(becomes("printers/lp1/configuration", config({{"Status", "reject"}, {"Form", "\"q\""}})))
        << conf("lp1");
    EXPECT_EQ(home.read("classes/all"), ".accept\nlp1\n");
    std::vector<std::string> mounted, expected;
    for (const std::string& h : hostile)
        if (zel::valid_name(h, 19)) expected.push_back("lp1 " + h);
    std::string text = events("mounted", expected.size());
    for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        mounted.push_back(text.substr(at, nl - at));
    std::sort(mounted.begin(), mounted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(mounted, expected);
    EXPECT_FALSE(home.exists("tmp/disabled"));
    EXPECT_FALSE(home.exists("CANARY"));
    EXPECT_FALSE(home.exists("printers/CANARY"));
    EXPECT_NE(::access("/CANARY", F_OK), 0);
    stop();
}

TEST_F(PrintersSched, MountCommandMountsTheFormOnAnIdlePrinter) {
    printer("lp1", config());
    auto down = zeltest::run({bin("zelmount"), "lp1", "letter"}, home.env());
    EXPECT_EQ(down.exit_code, 1);
    EXPECT_NE(down.out.find("not running"), std::string::npos) << down.out;
    for (std::vector<std::string> bad : {std::vector<std::string>{"lp1"}, {"../x", "letter"}, {"lp1", "a\nb"}}) {
        bad.insert(bad.begin(), bin("zelmount"));
        EXPECT_EQ(zeltest::run(bad, home.env()).exit_code, 1);
    }

    start_running();
    auto r = zeltest::run({bin("zelmount"), "lp1", "letter"}, home.env());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(becomes("printers/lp1/configuration", config({{"Form", "letter"}})));
    EXPECT_EQ(events("mounted", 1), "lp1 letter\n");
    stop();
}

TEST_F(PrintersSched, AlertProgramReportsItselfAndAsksForTheForm) {
    zel::Env env = home.env();
    // The queue as the scheduler makes it (senders never create it).
    ASSERT_NE(::msgget(home.key(), IPC_CREAT | 0600), -1);
    pid_t pid = zel::spawn({bin("zelalert"), "lp1", "letter", "RID0001", "1", "60"}, env);
    ASSERT_GT(pid, 0);
    int status = zel::wait_child(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::optional<zel::sched_msg> report = alert_report();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->code, 18);
    EXPECT_EQ(report->value, pid);
    EXPECT_STREQ(report->rid, "RID0001");
    EXPECT_EQ(logged_text("Please mount form letter on printer lp1 for request RID0001"), 1u);

    for (std::vector<std::string> bad : {std::vector<std::string>{"lp1", "letter", "RID0001", "1"},
                                         {"lp1", "letter", "RID1", "1", "60"},
                                         {"lp/1", "letter", "RID0001", "1", "60"},
                                         {"lp1", "letter", "RID0001", "x", "60"}}) {
        bad.insert(bad.begin(), bin("zelalert"));
        EXPECT_EQ(zeltest::run(bad, env).exit_code, 1);
    }
}

}  // namespace
