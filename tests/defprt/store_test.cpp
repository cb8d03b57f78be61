// The printer store of zeldefprt without a terminal: the files a save writes
// (configuration, config.old, accessories, interface script, attach record,
// class files), the busy and enabled refusals, the stty line read and built,
// deletion, and the scheduler commands sent while a scheduler runs.
#include "zeldpstore.h"
#include "zeltest.h"

#include "zeldaemon.h"
#include "zelfiles.h"
#include "zeltypes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/msg.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using zeldefprt::LoadResult;
using zeldefprt::SaveResult;
using zeldefprt::Store;

namespace {

const char* const kSerialText =
    "Mode: serial\n"
    "Device: /dev/ttyS1\n"
    "Terminfo: dumb\n"
    "Stty: 19200 cs8 cstopb -parenb ixon ctsxon -rtsxoff ixany -clocal hupcl opost onlcr -olcuc cr1 nl0 bs0 ff1 vt0 tab3 istrip -echo \n"
    "Filter: $LPHOME/bin/zelfilter\n"
    "Enabled: n\n"
    "Active: n\n"
    "Filename: none\n"
    "Banner: nobanner\n"
    "Form: wide\n"
    "Sleep: 3\n"
    "Pendform: xxxx\n"
    "Status: reject\n"
    "Filter2: none\n"
    "Filter3: none\n"
    "Model: lpstandard\n"
    "Filebreak: s\n"
    "Copybreak: n\n"
    "Lf_crlf: n\n"
    "Def_form: stock\n"
    "Purgetime: 600\n"
    "Pcap: none\n";

class StoreTest : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    Store store{home.path()};
    pid_t sched_holder = -1;
    int queue = -1;

    void SetUp() override {
        home.use();
        store.start_values();
        ASSERT_EQ(store.load_lists(), 0);
    }
    void TearDown() override {
        if (sched_holder > 0) {
            ::kill(sched_holder, SIGKILL);
            ::waitpid(sched_holder, nullptr, 0);
        }
        if (queue >= 0) ::msgctl(queue, IPC_RMID, nullptr);
    }
    // The scheduler counts as running while another process holds its lock;
    // its queue is made here and read by the test.
    void scheduler_up() {
        sched_holder = hold_lock(home / "system/lock");
        queue = ::msgget(home.key(), IPC_CREAT | 0600);
        ASSERT_GE(queue, 0);
        ASSERT_TRUE(zeltest::wait_until([] { return zel::isitup() == 1; }));
    }
    std::vector<std::pair<int, std::string>> received() const {
        std::vector<std::pair<int, std::string>> out;
        zel::SchedMsgBuf buf{};
        while (::msgrcv(queue, &buf, zel::kSchedMsgSize, 1, IPC_NOWAIT) == static_cast<ssize_t>(zel::kSchedMsgSize))
            out.emplace_back(buf.body.code, std::string(buf.body.name));
        return out;
    }
    // A process that holds a lockf lock on `path` until it is killed.
    static pid_t hold_lock(const std::string& path) {
        int ready[2];
        if (::pipe(ready) != 0) return -1;
        pid_t pid = ::fork();
        if (pid == 0) {
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
            if (fd < 0 || ::lockf(fd, F_LOCK, 0) != 0) _exit(1);
            (void)!::write(ready[1], "x", 1);
            for (;;) ::pause();
        }
        char c;
        ::close(ready[1]);
        (void)!::read(ready[0], &c, 1);
        ::close(ready[0]);
        return pid;
    }
    void printer(const std::string& name, const std::string& text = kSerialText) const {
        home.write("printers/" + name + "/configuration", text);
    }
    void reload() { ASSERT_EQ(store.load_lists(), 0); }
    std::string value_of(const std::string& name, const std::string& key) const {
        for (const auto& l : zel::split_lines(home.read("printers/" + name + "/configuration")))
            if (l.rfind(key + ": ", 0) == 0) return l.substr(key.size() + 2);
        return "<none>";
    }
    mode_t mode_of(const std::string& rel) const {
        struct stat st {};
        EXPECT_EQ(::stat((home / rel).c_str(), &st), 0) << rel;
        return st.st_mode & 07777;
    }
};

TEST_F(StoreTest, NewPrinterWritesTheExactFileAccessoriesScriptLockAndClass) {
    home.write("classes/office", ".accept\nlp9");  // no final newline
    reload();
    store.set_new("lp1");
    auto& p = store.p;
    p.mode = "parallel";
    p.device = "/dev/null";
    p.filter = "$LPHOME/bin/zelfilter";
    p.url = "http://printers/lp1";
    p.comments = " ";
    p.class_member.assign(store.classes.size(), '*');
    auto out = store.save();
    ASSERT_EQ(out.result, SaveResult::Saved) << out.path;
    EXPECT_FALSE(out.sched_told);
    EXPECT_EQ(home.read("printers/lp1/configuration"),
              "Mode: parallel\nDevice: /dev/null\nTerminfo: dumb\nStty: none\n"
              "Filter: $LPHOME/bin/zelfilter\nEnabled: n\nActive: n\nFilename: none\nBanner: banner\n"
              "Form: stock\nSleep: 05\nPendform: xxxx\nStatus: accept\nFilter2: none\nFilter3: none\n"
              "Model: lpstandard\nFilebreak: y\nCopybreak: y\nLf_crlf: n\nDef_form: stock\n"
              "Purgetime: 300\nPcap: none\n");
    EXPECT_EQ(home.read("printers/lp1/accessories"),
              "URL: http://printers/lp1\nCMD1: none\nXCMD: none\nCOMMENTS: none\n");
    EXPECT_EQ(home.read("interfaces/lp1"), home.read("model/lpstandard"));
    EXPECT_EQ(mode_of("interfaces/lp1"), 0755u);
    EXPECT_TRUE(home.exists("printers/lp1/lock"));
    EXPECT_FALSE(home.exists("printers/lp1/config.old"));
    // The member goes on a line of its own.
    EXPECT_EQ(home.read("classes/office"), ".accept\nlp9\nlp1\n");
    // The alert destination became the printer's attach record.
    EXPECT_NE(home.read("attach/attachfile").find("lp1 /dev/console "), std::string::npos);
    EXPECT_EQ(home.log_matching("Printer lp1 defined").size(), 1u);
    EXPECT_EQ(store.printers, std::vector<std::string>{"lp1"});
}

TEST_F(StoreTest, NewSerialPrinterKeepsItsSerialSettings) {
    store.set_new("tty1");
    store.p.device = "/dev/null";
    store.p.serial.baud = "2400";
    store.p.serial.databits = "8";
    store.p.serial.parity = "none";
    ASSERT_EQ(store.save().result, SaveResult::Saved);
    EXPECT_EQ(value_of("tty1", "Stty"),
              "2400 cs8 -cstopb -parenb ixon ctsxon -rtsxoff -ixany clocal hupcl opost onlcr -olcuc cr0 nl0 bs0 ff0 "
              "vt0 tab3 ");
    EXPECT_EQ(value_of("tty1", "Mode"), "serial");
}

TEST_F(StoreTest, ChangedPrinterKeepsConfigOldAndScriptModeAndResetsState) {
    std::string old = kSerialText;
    old.replace(old.find("Filename: none"), 14, "Filename: RID0007");
    printer("lp2", old);
    home.write("interfaces/lp2", "old script\n", 0700);
    reload();
    ASSERT_EQ(store.load("lp2"), LoadResult::Editable);
    EXPECT_EQ(store.p.serial.baud, "19200");
    store.p.sleep = "9";
    auto out = store.save();
    ASSERT_EQ(out.result, SaveResult::Saved);
    EXPECT_EQ(home.read("printers/lp2/config.old"), old);
    std::string now = home.read("printers/lp2/configuration");
    EXPECT_NE(now.find("\nSleep: 9\n"), std::string::npos);
    EXPECT_NE(now.find("\nFilename: none\n"), std::string::npos);
    EXPECT_NE(now.find("\nStatus: reject\n"), std::string::npos);  // written back as read
    EXPECT_EQ(zel::split_lines(now).size(), 22u);
    EXPECT_EQ(home.read("interfaces/lp2"), home.read("model/lpstandard"));
    EXPECT_EQ(mode_of("interfaces/lp2"), 0700u);
    EXPECT_EQ(home.log_matching("Printer lp2 changed").size(), 1u);
}

TEST_F(StoreTest, BusyAndEnabledPrintersAreRefusedAndNothingIsWritten) {
    std::string enabled = kSerialText;
    enabled.replace(enabled.find("Enabled: n"), 10, "Enabled: y");
    printer("busy");
    printer("on", enabled);
    std::string printing = enabled;
    printing.replace(printing.find("Active: n"), 9, "Active: y");
    printer("printing", printing);
    reload();
    pid_t holder = hold_lock(home / "printers/busy/lock");
    EXPECT_EQ(store.load("busy"), LoadResult::Busy);
    // The fields show the printer even when it is refused.
    EXPECT_EQ(store.p.device, "/dev/ttyS1");
    EXPECT_EQ(store.valid_delete("busy"), 2);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(store.valid_delete("busy"), 0);
    EXPECT_EQ(store.valid_delete("nosuch"), 1);
    EXPECT_EQ(store.valid_delete(""), 1);

    EXPECT_EQ(store.load("printing"), LoadResult::EnabledActive);
    ASSERT_EQ(store.load("on"), LoadResult::Enabled);
    store.p.sleep = "1";
    EXPECT_EQ(store.save().result, SaveResult::Enabled);
    EXPECT_EQ(home.read("printers/on/configuration"), enabled);
    EXPECT_FALSE(home.exists("printers/on/config.old"));
}

TEST_F(StoreTest, RefusedValuesLeaveEveryFileAlone) {
    printer("lp3");
    home.write("classes/team", ".accept\n");
    reload();
    struct Case {
        const char* what;
        void (*change)(zeldefprt::Printer&);
        SaveResult result;
    };
    const Case cases[] = {
        {"empty name", [](zeldefprt::Printer& p) { p.name = ""; }, SaveResult::BadName},
        {"path name", [](zeldefprt::Printer& p) { p.name = "../x"; }, SaveResult::BadName},
        {"blank in name", [](zeldefprt::Printer& p) { p.name = "a b"; }, SaveResult::BadName},
        {"class name", [](zeldefprt::Printer& p) { p.name = "team"; }, SaveResult::BadName},
        {"reserved", [](zeldefprt::Printer& p) { p.name = "lmxnone1"; }, SaveResult::BadName},
        {"alert outside /dev", [](zeldefprt::Printer& p) { p.attached = "/etc/passwd"; }, SaveResult::BadAlert},
        {"alert climbing", [](zeldefprt::Printer& p) { p.attached = "/dev/../etc/x"; }, SaveResult::BadAlert},
        {"alert shell", [](zeldefprt::Printer& p) { p.attached = "$(touch CANARY)"; }, SaveResult::BadAlert},
        {"alert unknown user", [](zeldefprt::Printer& p) { p.attached = "nosuchuser9"; }, SaveResult::BadAlert},
        // 192 extra words make a Stty line the scheduler cuts.
        {"long stty", [](zeldefprt::Printer& p) { p.serial.extra = std::string(96, 'x') + " " + std::string(95, 'y'); },
         SaveResult::TooLong},
        {"control in filter", [](zeldefprt::Printer& p) { p.filter2 = "cat\nEnabled: y"; }, SaveResult::TooLong},
    };
    const std::string before = home.read("printers/lp3/configuration");
    for (const Case& c : cases) {
        ASSERT_EQ(store.load("lp3"), LoadResult::Editable);
        c.change(store.p);
        EXPECT_EQ(store.save().result, c.result) << c.what;
        EXPECT_EQ(home.read("printers/lp3/configuration"), before) << c.what;
        EXPECT_FALSE(home.exists("printers/lp3/config.old")) << c.what;
    }
    EXPECT_FALSE(home.exists("printers/a b"));
    EXPECT_FALSE(home.exists("CANARY"));
    EXPECT_EQ(store.load("lp3"), LoadResult::Editable);
    store.p.attached = "root";
    EXPECT_EQ(store.save().result, SaveResult::Saved);
}

TEST_F(StoreTest, FailedWriteRestoresTheOldConfiguration) {
    const std::string old = "Mode: parallel\nDevice: /dev/null\nEnabled: n\n";
    printer("lp4", old);
    reload();
    // A child whose files may not grow past 120 bytes: config.old (the old
    // text) fits, the new configuration does not.
    pid_t pid = zeltest::fork_run([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {120, 120};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        if (store.load("lp4") != LoadResult::Editable) return 10;
        auto out = store.save();
        if (out.result != SaveResult::WriteFailed) return 11;
        if (out.path.find("lp4/configuration") == std::string::npos || out.err != EFBIG) return 12;
        return 0;
    });
    EXPECT_EQ(zeltest::wait_exit(pid), 0);
    EXPECT_EQ(home.read("printers/lp4/configuration"), old);
    EXPECT_EQ(home.read("printers/lp4/config.old"), old);
}

TEST_F(StoreTest, ClassFlagsFollowWholeMemberLines) {
    printer("lp");
    printer("lp0");
    home.write("classes/a", ".accept\nlp0\nlp\nlp00\n");
    home.write("classes/b", ".reject\nlp0\n");
    home.write("classes/empty", "");
    reload();
    ASSERT_EQ(store.load("lp"), LoadResult::Editable);
    EXPECT_EQ(std::string(store.p.class_member.begin(), store.p.class_member.end()), "*  ");
    store.p.class_member = {' ', '*', '*'};
    ASSERT_EQ(store.save().result, SaveResult::Saved);
    EXPECT_EQ(home.read("classes/a"), ".accept\nlp0\nlp00\n");
    EXPECT_EQ(home.read("classes/b"), ".reject\nlp0\nlp\n");
    EXPECT_EQ(home.read("classes/empty"), "");  // an empty file is left alone

    ASSERT_EQ(store.valid_delete("lp"), 0);
    ASSERT_EQ(store.delete_printer("lp"), 0);
    EXPECT_EQ(home.read("classes/b"), ".reject\nlp0\n");
    EXPECT_FALSE(home.exists("printers/lp"));
    EXPECT_FALSE(home.exists("interfaces/lp"));
    EXPECT_EQ(store.printers, std::vector<std::string>{"lp0"});
    EXPECT_EQ(home.log_matching("Printer lp deleted").size(), 1u);
}

TEST(ClassText, AddAndRemoveMembers) {
    struct Case {
        const char* text;
        const char* name;
        bool member;
        const char* want;
    } cases[] = {
        {".accept\n", "lp", true, ".accept\nlp\n"},
        {".accept", "lp", true, ".accept\nlp\n"},
        {".accept\nlp0", "lp", true, ".accept\nlp0\nlp\n"},
        {".accept\nlp\n", "lp", true, ".accept\nlp\n"},
        {".accept\nlp0\nlp\nlp1\n", "lp", false, ".accept\nlp0\nlp1\n"},
        {".accept\nlp\nlp\n", "lp", false, ".accept\n"},
        {".accept\nlp0\nlp", "lp", false, ".accept\nlp0\n"},
        {"lp\nlp0\n", "lp", false, "lp\nlp0\n"},  // the first line is never a member
        {".accept\nlp \n", "lp", false, ".accept\nlp \n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zeldefprt::class_with(c.text, c.name, c.member), c.want) << c.text << " " << c.name;
}

TEST_F(StoreTest, DeletingRemovesExactlyItsAttachRecord) {
    printer("a1");
    printer("b2");
    const std::string ff = "\xFF";
    home.write("attach/attachfile", "a1 /dev/tty1 " + ff + " " + ff + " b2 /dev/tty2 std ann c3 /dev/tty3 " + ff + " " + ff + " ");
    reload();
    ASSERT_EQ(store.load("b2"), LoadResult::Editable);
    EXPECT_EQ(store.p.attached, "ann");
    EXPECT_EQ(store.p.trantable, "std");
    ASSERT_EQ(store.delete_printer("b2"), 0);
    EXPECT_EQ(home.read("attach/attachfile"), "a1 /dev/tty1 " + ff + " " + ff + " c3 /dev/tty3 " + ff + " " + ff + " ");
}

TEST_F(StoreTest, SchedulerHearsSixEightSeventeenAndSeven) {
    home.write("classes/c1", ".accept\n");
    reload();
    scheduler_up();
    store.set_new("lp5");
    store.p.mode = "parallel";
    store.p.device = "/dev/null";
    auto out = store.save();
    ASSERT_EQ(out.result, SaveResult::Saved);
    EXPECT_TRUE(out.sched_told);
    EXPECT_EQ(out.sched_err, 0);
    using Msgs = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(received(), (Msgs{{6, "lp5"}, {17, ""}}));
    ASSERT_EQ(store.load("lp5"), LoadResult::Editable);
    store.p.class_member = {'*'};
    ASSERT_EQ(store.save().result, SaveResult::Saved);
    EXPECT_EQ(received(), (Msgs{{8, "lp5"}, {17, ""}}));
    ASSERT_EQ(store.valid_delete("lp5"), 0);
    ASSERT_EQ(store.delete_printer("lp5"), 0);
    EXPECT_EQ(received(), (Msgs{{7, "lp5"}, {17, ""}}));
}

TEST(Stty, ReadAndBuiltBack) {
    struct Case {
        const char* stored;
        const char* flow;
        const char* stop;
        const char* built;  // nullptr: the stored line itself
    } cases[] = {
        {"9600 cs7 -cstopb parenb -parodd ixon ctsxon -rtsxoff -ixany clocal hupcl opost onlcr -olcuc cr0 nl0 bs0 ff0 vt0 tab3 ",
         "both", "1", nullptr},
        {"9600 cs7 -cstopb parenb -parodd ctsxon ixon -rtsxoff -ixany clocal hupcl opost onlcr -olcuc cr0 nl0 bs0 ff0 vt0 tab3 ",
         "both", "1",
         "9600 cs7 -cstopb parenb -parodd ixon ctsxon -rtsxoff -ixany clocal hupcl opost onlcr -olcuc cr0 nl0 bs0 ff0 vt0 tab3 "},
        {"300 cs8 cstopb -parenb ixon -rtsxoff -ixany clocal hupcl opost onlcr -olcuc cr3 nl1 bs1 ff1 vt1 tab0 ",
         "software", "0", nullptr},
        {"38400 cs8 -cstopb parenb parodd -ixon -ctsxon rtsxoff ixany -clocal -hupcl -opost -onlcr olcuc cr0 nl0 bs0 ff0 vt0 tab3 istrip -echo ",
         "", "1", nullptr},
        {"2400 cs7 -cstopb parenb -parodd -rtsxoff -ixany clocal hupcl opost onlcr -olcuc cr0 nl0 bs0 ff0 vt0 tab3 bogus none 110 ",
         "", "1",
         "2400 cs7 -cstopb parenb -parodd -ixon -ctsxon -rtsxoff -ixany clocal hupcl opost onlcr -olcuc cr0 nl0 bs0 ff0 vt0 tab3 "},
    };
    for (const auto& c : cases) {
        zeldefprt::Serial s;
        s.flow = "hardware";  // whatever was shown before
        zeldefprt::parse_stty(c.stored, s);
        EXPECT_EQ(s.flow, c.flow) << c.stored;
        EXPECT_EQ(s.stopbits, c.stop) << c.stored;
        EXPECT_EQ(zeldefprt::build_stty(s, c.stored), c.built ? c.built : c.stored);
    }
    zeldefprt::Serial s;
    EXPECT_EQ(zeldefprt::build_stty(s, ""), "9600 cs7 -cstopb parenb -parodd ixon -ixany ctsxon");
}

}  // namespace
