// The security tables as the security screens change them, without a
// terminal: remote and web users added, changed and deleted with every value
// checked, no record lost past 5000, the internet table kept 0600 and read
// back by the web-login check, and the security lock held by one process.
#include "zelsecadm.h"
#include "zelcmd.h"
#include "zelsecurity.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

namespace {

class SecurityAdmin : public ::testing::Test {
protected:
    zeltest::HomeTree home;
    void SetUp() override { home.use(); }
};

TEST_F(SecurityAdmin, RemoteUsersAreCheckedUniqueAndKeptWholeOnDelete) {
    home.remove("security/remote.R");
    EXPECT_EQ(zeladm::add_remote(home.path(), {"hostb", "ann", "ann"}), "");
    EXPECT_EQ(zeladm::add_remote(home.path(), {"hosta", "bob", "guest1"}), "");
    // The same host and remote user again is refused, whatever the local user.
    EXPECT_NE(zeladm::add_remote(home.path(), {"hostb", "ann", "other"}), "");
    // Empty, blank, control-character and oversized values are refused.
    const std::vector<zel::RemoteEntry> bad = {
        {"", "ann", "ann"},          {"h", "", "ann"},        {"h", "ann", ""},
        {"h o", "ann", "ann"},       {"h", "a\nb", "ann"},    {std::string(33, 'h'), "ann", "ann"},
        {"h", "ninechars", "ann"},   {"h", "ann", "../x"},    {"h", "ann", "$(touch"},
    };
    for (const auto& e : bad) EXPECT_NE(zeladm::add_remote(home.path(), e), "") << e.host << "|" << e.ruser << "|" << e.luser;

    std::vector<zel::RemoteEntry> all;
    ASSERT_EQ(zeladm::load_remote(home.path(), all), "");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].host, "hosta");

    // Changing a record onto another's host and remote user is refused;
    // saving it unchanged is allowed.
    EXPECT_NE(zeladm::change_remote(home.path(), "hosta", "bob", {"hostb", "ann", "x"}), "");
    EXPECT_EQ(zeladm::change_remote(home.path(), "hosta", "bob", {"hosta", "bob", "guest1"}), "");
    EXPECT_EQ(zeladm::change_remote(home.path(), "hosta", "bob", {"hosta", "carl", "guest2"}), "");
    ASSERT_EQ(zeladm::load_remote(home.path(), all), "");
    EXPECT_EQ(all[0].ruser, "carl");
    EXPECT_EQ(all[0].luser, "guest2");

    // A table beyond 5000 records loses none by a deletion.
    std::vector<zel::RemoteEntry> many;
    for (int i = 0; i < 5100; ++i) many.push_back({"h" + std::to_string(i), "u", "l"});
    ASSERT_EQ(zel::write_remote_table(zeladm::remote_path(home.path()), many), 0);
    EXPECT_EQ(zeladm::delete_remote(home.path(), "h5050", "u"), "");
    ASSERT_EQ(zeladm::load_remote(home.path(), all), "");
    EXPECT_EQ(all.size(), 5099u);
    EXPECT_NE(zeladm::delete_remote(home.path(), "h5050", "u"), "");
}

TEST_F(SecurityAdmin, WebUsersLogInAfterBeingAddedAndTheTableStaysPrivate) {
    home.remove("security/internet.I");
    home.write("security/user.U", "");
    EXPECT_EQ(zeladm::add_web(home.path(), {"webann", "s3cret", "ann"}), "");
    EXPECT_EQ(zeladm::add_web(home.path(), {"webbob", "pw", "bob"}), "");
    struct stat st {};
    ASSERT_EQ(::stat(zeladm::internet_path(home.path()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::string raw = home.read("security/internet.I");
    EXPECT_EQ(raw.size(), 2u * sizeof(zel::InternetRecord));
    EXPECT_EQ(raw.find("s3cret"), std::string::npos);  // enciphered

    // A login and password that have a record already are refused, whatever
    // the local user; logins are at most 19 characters, passwords 8.
    const std::vector<zel::InternetEntry> bad = {
        {"webann", "s3cret", "ann"}, {"webann", "s3cret", "bob"}, {std::string(20, 'l'), "pw", "ann"},
        {"x", "", "ann"},            {"x", "a b", "ann"},         {"", "pw", "ann"},
        {"x", "ninechars", "ann"},
    };
    for (const auto& e : bad) EXPECT_NE(zeladm::add_web(home.path(), e), "") << e.login << "|" << e.password << "|" << e.luser;
    // A login of 19 characters is kept whole and read back as it was.
    const std::string longest(19, 'l');
    EXPECT_EQ(zeladm::add_web(home.path(), {longest, "pw", "ann"}), "");
    std::vector<zel::InternetEntry> kept;
    ASSERT_EQ(zeladm::load_web(home.path(), kept), "");
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].login, longest);
    EXPECT_EQ(zeladm::delete_web(home.path(), longest, "pw"), "");

    const char* answer = zel::internet_pass("webann", "s3cret");
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer + 1, "ann");
    EXPECT_EQ(zel::internet_pass("webann", "wrong"), nullptr);

    EXPECT_EQ(zeladm::change_web(home.path(), "webann", "s3cret", {"webann", "newpw", "ann"}), "");
    EXPECT_EQ(zel::internet_pass("webann", "s3cret"), nullptr);
    EXPECT_NE(zel::internet_pass("webann", "newpw"), nullptr);
    EXPECT_NE(zeladm::change_web(home.path(), "webann", "s3cret", {"webann", "other", "ann"}), "");
    EXPECT_EQ(zeladm::delete_web(home.path(), "webann", "newpw"), "");
    EXPECT_EQ(zel::internet_pass("webann", "newpw"), nullptr);
    EXPECT_NE(zel::internet_pass("webbob", "pw"), nullptr);
    ASSERT_EQ(::stat(zeladm::internet_path(home.path()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// One login with two passwords: two records, each logging in as its own
// local user; changing or deleting one leaves the other as it was.
// The local-user picker offers root and the host's people: the uid range
// comes from login.defs as the host's tools read it, and an account that
// cannot log in is no person.
TEST(LocalUserPicker, PeopleAreTheLoginAccountsOfTheHostsUidRange) {
    struct Case {
        const char* text;
        unsigned long min, max;
    };
    const Case cases[] = {
        {"", 1000, 60000},
        {"UID_MIN\t\t\t 500\nUID_MAX 6000\n", 500, 6000},
        {"# UID_MIN 5\n  UID_MIN   2000  \r\nSYS_UID_MIN 101\n", 2000, 60000},
        {"UID_MIN 0x3e8\nUID_MAX 0100000\n", 1000, 32768},
        {"UID_MIN 12ab\nUID_MAX\nUID_MIN_X 7\n", 1000, 60000},
        {"UID_MIN 70000\n", 1000, 60000},  // past UID_MAX: no range, the defaults
        {"UID_MIN 99999999999999999999\n", 1000, 60000},
        {"UID_MIN 1500", 1500, 60000},
    };
    for (const Case& c : cases) {
        zeladm::UidRange r = zeladm::parse_login_defs(c.text);
        EXPECT_EQ(r.min, c.min) << c.text;
        EXPECT_EQ(r.max, c.max) << c.text;
    }
    const zeladm::UidRange range;
    EXPECT_TRUE(zeladm::is_person(1000, "/bin/bash", range));
    EXPECT_TRUE(zeladm::is_person(60000, "", range));
    for (const char* shell : {"/usr/sbin/nologin", "/sbin/nologin", "/bin/false", "/usr/bin/false"})
        EXPECT_FALSE(zeladm::is_person(1500, shell, range)) << shell;
    EXPECT_FALSE(zeladm::is_person(999, "/bin/sh", range));
    EXPECT_FALSE(zeladm::is_person(65534, "/bin/sh", range));

    std::vector<std::string> people = zeladm::host_people(range);
    EXPECT_NE(std::find(people.begin(), people.end(), "root"), people.end());
    for (const char* daemon : {"daemon", "bin", "sys", "nobody"})
        EXPECT_EQ(std::find(people.begin(), people.end(), daemon), people.end()) << daemon;
}

TEST_F(SecurityAdmin, OneLoginWithTwoPasswordsIsTwoRecords) {
    home.remove("security/internet.I");
    home.write("security/user.U", "");
    ASSERT_EQ(zeladm::add_web(home.path(), {"shared", "day", "ann"}), "");
    ASSERT_EQ(zeladm::add_web(home.path(), {"shared", "night", "bob"}), "");
    std::vector<zel::InternetEntry> all;
    ASSERT_EQ(zeladm::load_web(home.path(), all), "");
    ASSERT_EQ(all.size(), 2u);
    auto login_as = [](const char* password) -> std::string {
        const char* a = zel::internet_pass("shared", password);
        return a == nullptr ? "refused" : a + 1;
    };
    EXPECT_EQ(login_as("day"), "ann");
    EXPECT_EQ(login_as("night"), "bob");

    ASSERT_EQ(zeladm::change_web(home.path(), "shared", "night", {"shared", "late", "carl"}), "");
    EXPECT_EQ(login_as("day"), "ann");
    EXPECT_EQ(login_as("night"), "refused");
    EXPECT_EQ(login_as("late"), "carl");
    // Changing one onto the other's password is refused, and so is a change
    // of a record that is not there.
    EXPECT_NE(zeladm::change_web(home.path(), "shared", "late", {"shared", "day", "carl"}), "");
    EXPECT_NE(zeladm::change_web(home.path(), "shared", "night", {"shared", "new", "carl"}), "");
    ASSERT_EQ(zeladm::delete_web(home.path(), "shared", "late"), "");
    EXPECT_EQ(login_as("late"), "refused");
    EXPECT_EQ(login_as("day"), "ann");
    ASSERT_EQ(zeladm::load_web(home.path(), all), "");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].password, "day");
    EXPECT_EQ(all[0].luser, "ann");
}

TEST_F(SecurityAdmin, OneProcessAtATimeHoldsTheSecurityLock) {
    home.write("security/lock", "", 0666);
    zeladm::SecurityLock mine;
    int err = 0;
    ASSERT_EQ(zeladm::SecurityLock::take(home.path(), mine, err), zeladm::SecurityLock::Result::Held);
    std::string h = home.path();
    pid_t other = zeltest::fork_run([h] {
        zeladm::SecurityLock lock;
        int e = 0;
        return zeladm::SecurityLock::take(h, lock, e) == zeladm::SecurityLock::Result::Busy ? 0 : 1;
    });
    EXPECT_EQ(zeltest::wait_exit(other), 0);
    // Root's alone, so that no user can take the lock and keep administrators out.
    struct stat st {};
    ASSERT_EQ(::stat((home / "security/lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The right of an ordinary user as a program started now sees it: a fresh
// process fixes the acting user and asks for the right.
int right_of(const zeltest::HomeTree& home, int slot, const std::string& user) {
    std::string h = home.path();
    pid_t pid = zeltest::fork_run([h, slot, user] {
        ::setenv("LPHOME", h.c_str(), 1);
        ::setenv("TVXRUSER", user.c_str(), 1);
        ::setenv("TVXCALLER", "zelbkst", 1);
        ::unsetenv("TVXSECURED");
        std::string node = zel::cmd_local_node();
        if (zel::secure(node) != 0) return 9;
        return zel::authority(slot, "lp1", user, node);
    });
    return zeltest::wait_exit(pid);
}

TEST_F(SecurityAdmin, ModelsSavedWholeAndUsedModelsKept) {
    zeladm::Levels levels;
    bool exists = true;
    EXPECT_EQ(zeladm::load_model(home.path(), "clerk", levels, exists), "");
    EXPECT_FALSE(exists);
    for (char c : levels) EXPECT_EQ(c, '0');
    EXPECT_FALSE(home.exists("security/clerk.M"));  // nothing made before a save

    // All-or-nothing rights take '3' for '1' and '2'.
    EXPECT_EQ(zeladm::level_for(21, '2'), '3');
    EXPECT_EQ(zeladm::level_for(0, '1'), '3');
    EXPECT_EQ(zeladm::level_for(21, '0'), '0');
    EXPECT_EQ(zeladm::level_for(3, '1'), '1');

    // A short file shows '0' for what it lacks and is written whole; slots
    // 42 to 49 survive a save.
    home.write("security/short.M", "3");
    ASSERT_EQ(zeladm::load_model(home.path(), "short", levels, exists), "");
    EXPECT_TRUE(exists);
    EXPECT_EQ(levels[0], '3');
    EXPECT_EQ(levels[1], '0');
    ASSERT_EQ(zeladm::save_model(home.path(), "short", levels), "");
    EXPECT_EQ(home.read("security/short.M"), "3" + std::string(49, '0'));
    home.write("security/tail.M", std::string(42, '0') + "12312312");
    ASSERT_EQ(zeladm::load_model(home.path(), "tail", levels, exists), "");
    levels[3] = '1';
    ASSERT_EQ(zeladm::save_model(home.path(), "tail", levels), "");
    EXPECT_EQ(home.read("security/tail.M").substr(42), "12312312");

    // Whatever the unused slots 42 to 49 hold is written back exactly as
    // read (a hand-made model of 43 bytes has its line end there), while
    // the edit of a shown slot is saved.
    struct Tail {
        const char* what;
        std::string file;
        std::string kept;
    };
    const Tail tails[] = {
        {"line end of a 43-byte model", std::string(42, '3') + "\n", "\n" + std::string(7, '0')},
        {"letters, blanks and a tab", std::string(42, '1') + "ab c\tz9!", "ab c\tz9!"},
        {"digits past 3", std::string(42, '2') + "45678999", "45678999"},
        {"NUL and high bytes", std::string(42, '0') + std::string("\0\xff\x80" "7xyz!", 8), std::string("\0\xff\x80" "7xyz!", 8)},
        {"more than 50 bytes", std::string(42, '0') + "abcdefghTAIL", "abcdefgh"},
    };
    for (const Tail& t : tails) {
        SCOPED_TRACE(t.what);
        home.write("security/hand.M", t.file);
        ASSERT_EQ(zeladm::load_model(home.path(), "hand", levels, exists), "");
        levels[5] = '2';
        ASSERT_EQ(zeladm::save_model(home.path(), "hand", levels), "");
        std::string saved = home.read("security/hand.M");
        ASSERT_GE(saved.size(), 50u);
        EXPECT_EQ(saved[5], '2');
        EXPECT_EQ(saved.substr(42, 8), t.kept);
        if (t.file.size() > 50) {
            EXPECT_EQ(saved.substr(50), t.file.substr(50));  // nothing past the levels is lost
        }
    }
    // A shown slot that holds no level is named, and nothing is written.
    home.write("security/odd.M", "3x" + std::string(48, '0'));
    ASSERT_EQ(zeladm::load_model(home.path(), "odd", levels, exists), "");
    EXPECT_EQ(zeladm::save_model(home.path(), "odd", levels), "slot 1 holds no level from 0 to 3; type one there first");
    EXPECT_EQ(home.read("security/odd.M"), "3x" + std::string(48, '0'));

    for (const char* bad : {"a", "../x", "a.b", "with blank", "thirteenchars"}) {
        EXPECT_NE(zeladm::save_model(home.path(), bad, levels), "") << bad;
        EXPECT_NE(zeladm::delete_model(home.path(), bad), "") << bad;
    }

    // A model that a group names is not deleted.
    ASSERT_EQ(zel::write_group_file(home / "security/staff.G", 'n', {{"default", "tail"}}), 0);
    EXPECT_EQ(zeladm::models_using(home.path(), "tail"), 1);
    EXPECT_NE(zeladm::delete_model(home.path(), "tail"), "");
    EXPECT_TRUE(home.exists("security/tail.M"));
    EXPECT_EQ(zeladm::delete_model(home.path(), "short"), "");
    EXPECT_FALSE(home.exists("security/short.M"));
    EXPECT_EQ(zeladm::list_groups(home.path()), (std::vector<std::string>{"guest", "staff"}));
}

TEST_F(SecurityAdmin, AUsersRightFollowsItsModelInProgramsStartedAfterwards) {
    ASSERT_EQ(zel::write_group_file(home / "security/staff.G", 'n', {{"default", "clerk"}}), 0);
    ASSERT_EQ(zel::write_user_table(home / "security/user.U", {{"ann", "staff"}}), 0);
    zeladm::Levels levels;
    levels.fill('0');
    ASSERT_EQ(zeladm::save_model(home.path(), "clerk", levels), "");
    EXPECT_EQ(right_of(home, zel::S_VIEW, "ann"), 0);
    levels[zel::S_VIEW] = '1';
    ASSERT_EQ(zeladm::save_model(home.path(), "clerk", levels), "");
    EXPECT_EQ(right_of(home, zel::S_VIEW, "ann"), 1);
    levels[zel::S_VIEW] = '0';
    ASSERT_EQ(zeladm::save_model(home.path(), "clerk", levels), "");
    EXPECT_EQ(right_of(home, zel::S_VIEW, "ann"), 0);
}

TEST_F(SecurityAdmin, GroupsNameOnlyExistingModelsAndKeepTheirMembersRecords) {
    zeladm::Levels levels;
    levels.fill('0');
    levels[zel::S_VIEW] = '1';
    ASSERT_EQ(zeladm::save_model(home.path(), "clerk", levels), "");
    ASSERT_EQ(zeladm::create_group(home.path(), "staff"), "");
    EXPECT_EQ(home.read("security/staff.G"), "n");
    EXPECT_TRUE(zeladm::group_exists(home.path(), "staff"));

    // A row must name a model that exists.
    EXPECT_NE(zeladm::set_dest_model(home.path(), "staff", "default", "nosuch"), "");
    EXPECT_NE(zeladm::set_dest_model(home.path(), "staff", "../x", "clerk"), "");
    EXPECT_EQ(zeladm::set_dest_model(home.path(), "staff", "default", "clerk"), "");
    EXPECT_EQ(zeladm::set_dest_model(home.path(), "staff", "lp1", "clerk"), "");
    EXPECT_EQ(zeladm::set_dest_model(home.path(), "staff", "lp1", "clerk"), "");  // replaced, not doubled
    zel::GroupFile g;
    ASSERT_EQ(zeladm::load_group(home.path(), "staff", g), "");
    ASSERT_EQ(g.rows.size(), 2u);
    EXPECT_EQ(zeladm::set_admin_flag(home.path(), "staff", 'y'), "");
    ASSERT_EQ(zeladm::load_group(home.path(), "staff", g), "");
    EXPECT_EQ(g.admin_flag, 'y');
    EXPECT_EQ(zeladm::remove_dests(home.path(), "staff", {"lp1"}), "");
    ASSERT_EQ(zeladm::load_group(home.path(), "staff", g), "");
    ASSERT_EQ(g.rows.size(), 1u);
    EXPECT_EQ(g.rows[0].dest, "default");

    // Members: a user has at most one record; root none.
    ASSERT_EQ(zel::write_user_table(home / "security/user.U", {{"bob", "guest"}}), 0);
    EXPECT_EQ(zeladm::add_members(home.path(), "staff", {"ann", "carl"}), "");
    EXPECT_NE(zeladm::add_members(home.path(), "staff", {"bob"}), "");
    EXPECT_NE(zeladm::add_members(home.path(), "staff", {"root"}), "");
    EXPECT_NE(zeladm::add_members(home.path(), "staff", {"a/b"}), "");
    EXPECT_EQ(zeladm::group_members(home.path(), "staff"), (std::vector<std::string>{"ann", "carl"}));
    EXPECT_EQ(*zeladm::group_of_user(home.path(), "ann"), "staff");
    EXPECT_FALSE(zeladm::group_of_user(home.path(), "nobody1"));
    EXPECT_EQ(right_of(home, zel::S_VIEW, "ann"), 1);
    EXPECT_EQ(right_of(home, zel::S_CANCEL, "ann"), 0);  // the installed guest's model grants it
    EXPECT_EQ(zeladm::remove_members(home.path(), {"carl"}), "");
    EXPECT_EQ(zeladm::users_with_group(home.path()), (std::vector<std::string>{"ann", "bob"}));

    // Deleting the group removes its members' records; guest is kept.
    EXPECT_NE(zeladm::delete_group(home.path(), "guest"), "");
    EXPECT_TRUE(home.exists("security/guest.G"));
    EXPECT_EQ(zeladm::delete_group(home.path(), "staff"), "");
    EXPECT_FALSE(home.exists("security/staff.G"));
    EXPECT_EQ(zeladm::users_with_group(home.path()), (std::vector<std::string>{"bob"}));
    EXPECT_EQ(right_of(home, zel::S_CANCEL, "ann"), 1);  // back in guest
}

}  // namespace
