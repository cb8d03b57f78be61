// Operator notification: terminal, desktop notifier and mail deliveries.
#include "zelhome.h"
#include "zellog.h"
#include "zelmail.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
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
    std::string dev = home / "tmp/alertdev";
    EXPECT_EQ(zel::notifgal(text, dev, ""), 0);
    EXPECT_EQ(home.read("tmp/alertdev"), text);
    EXPECT_NE(mailbox("root").find(text), std::string::npos);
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
    std::string dev = home / "tmp/alertdev";
    home.write("constants/mail", "n\n");
    zel::error_msg(SysMsg::cannot_lock_queue_file, "RID0001", 5, 'y', dev, "");
    zel::set_notify_handler(nullptr);
    std::string got = home.read("tmp/alertdev");
    EXPECT_NE(got.find("RID0001"), std::string::npos);
    EXPECT_EQ(got, home.read("messages/messages"));
}

}  // namespace
