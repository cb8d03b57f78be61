// Operator notification: terminal, desktop notifier and mail deliveries,
// and the alert device that root writes to only when it is a character
// device no ordinary user can swap.
#include "secsupport.h"
#include "zelalertterm.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelmail.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utmp.h>

using zeltest::HomeTree;

namespace {

class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        home.use();
        zel::lphome_dir = home.path();
        utmp_file = home / "tmp/utmp";
        home.write("tmp/utmp", "");
        zel::set_login_records_file(utmp_file);
    }
    void TearDown() override { zel::set_login_records_file(""); }

    void login(const std::string& user, const std::string& line) {
        utmpname(utmp_file.c_str());
        setutent();
        struct utmp u {};
        u.ut_type = USER_PROCESS;
        u.ut_pid = ::getpid();
        std::strncpy(u.ut_line, line.c_str(), sizeof u.ut_line);
        std::strncpy(u.ut_id, line.substr(line.size() > 4 ? line.size() - 4 : 0).c_str(), sizeof u.ut_id);
        std::strncpy(u.ut_user, user.c_str(), sizeof u.ut_user);
        pututline(&u);
        endutent();
        utmpname(_PATH_UTMP);
    }
    // The mailbox once it holds the text (the transport runs detached, and
    // creates the file before it writes into it).
    std::string mailbox(const std::string& user) {
        std::string path = "tmp/mail." + user;
        zeltest::wait_until([&] { return home.read(path).find(text) != std::string::npos; },
                            std::chrono::seconds(20));
        return home.read(path);
    }

    HomeTree home;
    std::string utmp_file;
    const std::string text = "Sat Dec 12 08:00:00 2026 printer lp1 needs attention\n";
};

TEST_F(NotifyTest, AlertDeviceWithoutUserGetsTextAndRootGetsMail) {
    zeltest::AlertTerminal term;
    EXPECT_EQ(zel::notifgal(text, term.path(), ""), 0);
    EXPECT_TRUE(term.wait_for(text)) << term.text();
    EXPECT_EQ(term.text(), text);
    EXPECT_NE(mailbox("root").find(text), std::string::npos);
    EXPECT_TRUE(home.log_matching("Alert device").empty()) << home.read("messages/messages");
}

// Root writes the notice only to a character device reached without a link
// and through folders no ordinary user can change: a file, a link (to a file
// of root's, or to a name that does not exist yet), a FIFO, a missing name,
// a device in a folder anyone can write and a device behind a linked folder
// are neither made nor written, and each is logged once, plainly.
TEST_F(NotifyTest, WhatIsNoDeviceRootMayWriteIsNeitherMadeNorWritten) {
    home.write("constants/mail", "n\n");
    ASSERT_EQ(::mkdir((home / "rootonly").c_str(), 0700), 0);
    home.write("rootonly/existing", "root's own\n", 0600);
    home.write("tmp/plain", "a plain file\n", 0644);
    ASSERT_EQ(::symlink((home / "rootonly/existing").c_str(), (home / "tmp/to_existing").c_str()), 0);
    ASSERT_EQ(::symlink((home / "rootonly/planted").c_str(), (home / "tmp/to_missing").c_str()), 0);
    ASSERT_EQ(::mkfifo((home / "tmp/fifo").c_str(), 0666), 0);
    ASSERT_EQ(::mkdir((home / "tmp/open").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((home / "tmp/open").c_str(), 0777), 0);
    ASSERT_EQ(::mknod((home / "tmp/open/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::symlink("/dev", (home / "tmp/via").c_str()), 0);
    // A reader on the FIFO would see a writer's open or its text.
    int fifo = ::open((home / "tmp/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);

    struct Case {
        const char* what;
        std::string dest;
        int err;
        const char* logged;
    };
    const Case cases[] = {
        {"a plain file", home / "tmp/plain", EMEDIUMTYPE, "not a terminal"},
        {"a link to a file of root's", home / "tmp/to_existing", ELOOP, "a symbolic link is on its path"},
        {"a link to a name not there yet", home / "tmp/to_missing", ELOOP, "a symbolic link is on its path"},
        {"a FIFO", home / "tmp/fifo", EMEDIUMTYPE, "not a terminal"},
        {"a missing name", home / "tmp/missing", ENOENT, "no such device"},
        {"a device in a folder anyone can write", home / "tmp/open/null", EPERM,
         "a folder on its path can be changed by users"},
        {"a device behind a linked folder", home / "tmp/via/null", ELOOP, "a symbolic link is on its path"},
        {"a folder", home / "tmp", EMEDIUMTYPE, "not a terminal"},
        {"a relative path", "dev/null", EINVAL, "not a device path"},
        // Devices that act when opened or written are no terminals.
        {"a memory-like device", "/dev/zero", EMEDIUMTYPE, "not a terminal"},
        {"the kernel log", "/dev/kmsg", EMEDIUMTYPE, "not a terminal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errno = 0;
        EXPECT_EQ(zel::open_alert_device(c.dest, O_WRONLY | O_APPEND | O_NONBLOCK), -1);
        EXPECT_EQ(errno, c.err) << std::strerror(errno);
        EXPECT_EQ(zel::open_alert_device(c.dest, O_PATH), -1);
        // Twice, as zelalert repeats its notice: one log line.
        EXPECT_EQ(zel::notifgal(text, c.dest, ""), 0);
        EXPECT_EQ(zel::notifgal(text, c.dest, ""), 0);
        EXPECT_EQ(home.log_matching("Alert device " + c.dest + " not written: " + c.logged).size(), 1u)
            << home.read("messages/messages");
    }
    EXPECT_EQ(home.read("rootonly/existing"), "root's own\n");
    EXPECT_FALSE(home.exists("rootonly/planted"));
    EXPECT_FALSE(home.exists("tmp/missing"));
    EXPECT_EQ(home.read("tmp/plain"), "a plain file\n");
    char buf[64];
    EXPECT_LE(::read(fifo, buf, sizeof buf), 0);
    ::close(fifo);
    // O_CREAT is never taken, even where the name is free.
    EXPECT_EQ(zel::open_alert_device(home / "tmp/made", O_WRONLY | O_CREAT), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(home.exists("tmp/made"));

    // The devices an operator names: the rule's form and the devices as
    // they are on this host.
    EXPECT_EQ(zel::alert_device_refusal("/dev/null", 0), "");
    EXPECT_EQ(zel::alert_device_refusal("/dev/console", 0), "");
    EXPECT_EQ(zel::alert_device_refusal("deskhost!jones", 0), "");
    EXPECT_EQ(zel::alert_device_refusal("deskhost!", 0), "");
    zeltest::AlertTerminal term;
    EXPECT_EQ(zel::alert_device_refusal(term.path(), 0), "");
    for (const char* bad : {"", "/dev/", "/dev/../etc/passwd", "/dev//null", "/dev/pts/", "/etc/passwd", "tty3",
                            "/dev/.hidden", "/dev/-x", "host!user!more", "!user", "/dev/null\n"})
        EXPECT_NE(zel::alert_device_refusal(bad, 0), "") << bad;
    EXPECT_EQ(zel::alert_device_refusal("/dev/nosuchdevice", 0), "no such device");
    EXPECT_EQ(zel::alert_device_refusal("/dev/stdout", 0), "a symbolic link is on its path");
}

// Root's writes pass over a user's "mesg n": a terminal is taken as alert
// device only when it is root's or the caller's own, and written only when
// it is root's or the attached user's (root's alone without one), however
// the record came to name it.
TEST_F(NotifyTest, AnotherUsersTerminalIsNeitherTakenNorWritten) {
    home.write("constants/mail", "n\n");
    sectest::TestUser ann{'a'}, bob{'b'};
    ASSERT_TRUE(ann.ok());
    ASSERT_TRUE(bob.ok());
    zeltest::AlertTerminal anns(ann.uid()), roots;
    ASSERT_EQ(::chmod(anns.path().c_str(), 0600), 0);  // mesg n
    const std::string refused = "another user's terminal";
    struct Taken {
        const char* what;
        std::string device;
        uid_t caller;
        std::string why;
    };
    const Taken taken[] = {
        {"the caller's own terminal", anns.path(), ann.uid(), ""},
        {"root's terminal for a user", roots.path(), ann.uid(), ""},
        {"root's terminal for root", roots.path(), 0, ""},
        {"another user's terminal", anns.path(), bob.uid(), refused},
        {"a user's terminal for root", anns.path(), 0, refused},
        {"/dev/null for a user", "/dev/null", bob.uid(), ""},
        {"the desktop notifier for a user", "desk!" + ann.name(), bob.uid(), ""},
    };
    for (const Taken& c : taken) EXPECT_EQ(zel::alert_device_refusal(c.device, c.caller), c.why) << c.what;

    // Written: the attached user's login terminal, root's terminal without
    // a user. Not written, logged once each: a user's terminal without an
    // attached user, and a login terminal that is another user's (a login
    // record left behind after the line passed to someone else).
    login(ann.name(), anns.path().substr(5));
    EXPECT_EQ(zel::notifgal(text, roots.path(), ""), 0);
    EXPECT_TRUE(roots.wait_for(text)) << roots.text();
    EXPECT_EQ(zel::notifgal(text, "/dev/tty3", ann.name()), 0);
    EXPECT_TRUE(anns.wait_for(text)) << anns.text();

    zeltest::AlertTerminal another(ann.uid());
    login(bob.name(), another.path().substr(5));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(zel::notifgal(text, another.path(), ""), 0);
        EXPECT_EQ(zel::notifgal(text, "/dev/tty3", bob.name()), 0);
    }
    EXPECT_EQ(home.log_matching("Alert device " + another.path() +
                                " not written: the terminal is neither root's nor the attached user's")
                  .size(),
              1u)
        << home.read("messages/messages");
    EXPECT_FALSE(another.wait_for(text, std::chrono::seconds(1))) << another.text();
    EXPECT_EQ(another.text(), "");
}

TEST_F(NotifyTest, LoggedInUserGetsItOnTheLoginTerminal) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    std::string slave = ::ptsname(master);
    int keep = ::open(slave.c_str(), O_RDWR | O_NOCTTY);  // keeps the line open
    login("smith", slave.substr(5));
    EXPECT_EQ(zel::notify_destination("/dev/tty3", "smith"), slave);
    EXPECT_EQ(zel::notify_destination("/dev/tty3", "nobody"), "/dev/console");
    EXPECT_EQ(zel::notify_destination("/dev/tty3", ""), "/dev/tty3");
    EXPECT_EQ(zel::notify_destination("/dev/tty3", "\xFF"), "/dev/tty3");

    EXPECT_EQ(zel::notifgal(text, "/dev/tty3", "smith"), 0);
    std::string got;
    char buf[512];
    zeltest::wait_until([&] {
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        return got.find("needs attention") != std::string::npos;
    });
    EXPECT_NE(got.find("printer lp1 needs attention"), std::string::npos);
    EXPECT_NE(mailbox("smith").find(text), std::string::npos);
    ::close(keep);
    ::close(master);
}

TEST_F(NotifyTest, DesktopNotifierGetsDestinationAndTextAsTheyAre) {
    std::string hostile = "$(touch " + (home / "CANARY") + ") `x` \"q\" it's\n";
    EXPECT_EQ(zel::notifgal(hostile, "deskhost!jones", ""), 0);
    EXPECT_EQ(home.read("tmp/winnotify"), "deskhost!jones " + hostile);
    EXPECT_FALSE(home.exists("CANARY"));
}

TEST_F(NotifyTest, MailSwitchAndDevNull) {
    home.write("constants/mail", "no thanks\n");
    EXPECT_EQ(zel::get_mail_flag(), "n");
    EXPECT_EQ(zel::notifgal(text, "/dev/null", ""), 0);
    ::usleep(200 * 1000);
    EXPECT_FALSE(home.exists("tmp/mail.root"));

    home.write("constants/mail", "yes\n");
    EXPECT_EQ(zel::get_mail_flag(), "y");
    EXPECT_EQ(zel::notifgal(text, "/dev/null", ""), 0);
    EXPECT_NE(mailbox("root").find(text), std::string::npos);
    home.remove("constants/mail");
    EXPECT_EQ(zel::get_mail_flag(), "y");
}

TEST_F(NotifyTest, ErrorMsgWithNotifyFlagReachesTheAttachedDevice) {
    zel::enable_notification();
    zeltest::AlertTerminal term;
    home.write("constants/mail", "n\n");
    zel::error_msg(SysMsg::cannot_lock_queue_file, "RID0001", 5, 'y', term.path(), "");
    zel::set_notify_handler(nullptr);
    EXPECT_TRUE(term.wait_for("RID0001")) << term.text();
    EXPECT_EQ(term.text(), home.read("messages/messages"));
}

}  // namespace
