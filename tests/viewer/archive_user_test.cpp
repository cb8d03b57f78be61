// zelview installed set-user-id root, run by ordinary users made with
// useradd, over the archive: a history file naming a folder the user
// planted (a folder of its own inside the archive, with a queue record
// naming itself and "reports" a link to a root-only folder) shows nothing of
// that folder, and keep and delete change nothing outside the archive, also
// when the folder of the copy shown becomes one the user can write; the
// user's own archived report still opens from the history and is kept,
// unkept and deleted. The reprint of the view and of the archive list is
// judged by the right S_RANGE: refused (nothing queued) for a user without
// it, done for an operator who holds it.
#include "secsupport.h"
#include "tmux_pane.h"
#include "zelarchtest.h"
#include "zelsectab.h"
#include "zelsecurity.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using zeltest::TmuxPane;

namespace {

// Noon (UTC) of 13 December 2026: the archived copy's time and name.
constexpr long kArchived = 1797163200;

const char* const kRecorder =
    "#!/bin/sh\n"
    "d=\"$LPHOME/rec\"\n"
    "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$d/.$$\" && mv \"$d/.$$\" \"$d/rec\"\n";

class ArchiveAsUser : public ::testing::Test {
protected:
    zeltest::HomeTree home;
    sectest::TestUser user{'v'};      // may view every request and use the archive, may not reprint
    sectest::TestUser operator_{'o'}; // holds the reprint right too
    const std::string node = sectest::node_name();
    const std::string name = std::to_string(kArchived);
    std::string date_dir;  // the user's archived copy's date folder

    void SetUp() override {
        ASSERT_TRUE(user.ok() && operator_.ok());
        ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
        ::umask(022);
        // A set-user-id program takes the tree it lies in: a copy of its own.
        const std::string prog = home / "bin/zelview";
        fs::remove(prog);
        fs::copy_file(zeltest::stage_dir() + "/bin/zelview", prog);
        ASSERT_EQ(::chmod(prog.c_str(), 04755), 0);
        // zelrange records what it was asked, whoever it runs as.
        fs::remove(home / "bin/zelrange");
        home.write("bin/zelrange", kRecorder, 0755);
        fs::create_directories(home / "rec");
        ASSERT_EQ(::chmod((home / "rec").c_str(), 0777), 0);
        fs::create_directories(home / "printers/office");

        auto sec = [&](const std::string& f) { return home / ("security/" + f); };
        std::string model(zel::kModelSlots, '0');
        for (int s : {zel::S_VIEW, zel::S_ARCHIVE_SYS, zel::S_ARCHIVE_OPT, zel::S_ARCHIVE_DEL}) model[s] = '3';
        ASSERT_EQ(zel::write_model(sec("norange.M"), model), 0);
        model[zel::S_RANGE] = '3';
        ASSERT_EQ(zel::write_model(sec("oper.M"), model), 0);
        ASSERT_EQ(zel::write_group_file(sec("staff.G"), 'n', {{"default", "norange"}}), 0);
        ASSERT_EQ(zel::write_group_file(sec("ops.G"), 'n', {{"default", "oper"}}), 0);
        ASSERT_EQ(zel::write_user_table(sec("user.U"), {{user.name(), "staff"}, {operator_.name(), "ops"}}), 0);

        // ann's spooled request, which both users may view.
        home.write_queue_file("RID0002", {"DT office", "US ann", "HO " + node + "!ann", "TT Theirs", "LP 10", "FT simple"});
        home.write("reports/RID0002", pages("theirs"), 0400);

        // The archive as the system makes it: root's folders, 0755; the
        // archive's temporary folder outside it.
        home.write("constants/archive_tdir", home / "atmp" + "\n");
        date_dir = home / ("archive/" + zeltest::archive_date(kArchived));
        home.write("archive/" + zeltest::archive_date(kArchived) + "/queues/" + name, record(user.name()), 0600);
        home.write("archive/" + zeltest::archive_date(kArchived) + "/reports/" + name, pages("mine archived"), 0400);
        fs::create_directories(date_dir + "/indices");

        // A root-only folder outside the archive, holding files by the
        // names the planted folders lead to.
        fs::create_directories(home / "secret");
        ASSERT_EQ(::chmod((home / "secret").c_str(), 0700), 0);
        for (const std::string& f : {std::string("shadow"), name}) home.write("secret/" + f, "root:SECRET:0:\n", 0600);

        // The users' own folders, where each keeps its history file.
        for (const auto* u : {&user, &operator_}) {
            fs::create_directories(home / ("u/" + u->name()));
            ASSERT_EQ(::chown((home / ("u/" + u->name())).c_str(), u->uid(), u->gid()), 0);
        }
    }

    // Two pages of ten lines of `word`.
    static std::string pages(const std::string& word) {
        std::string data;
        for (int p = 1; p <= 2; ++p)
            for (int l = 1; l <= 10; ++l) data += word + " page " + std::to_string(p) + " line " + std::to_string(l) + "\n";
        return data;
    }

    std::string record(const std::string& owner) const {
        return "DT office\nTT Mine\nFL RID0042\nHO " + node + "!" + owner + "\nUS " + owner +
               "\nFT simple\nPT 0000002\nLP 10\n";
    }

    // The history file of `u` naming the copy `file` in the folder `dir`,
    // written as the user writes it.
    void history(const sectest::TestUser& u, const std::string& dir, const std::string& file) const {
        std::string rec(278, '\0');
        rec.replace(0, dir.size(), dir);
        std::string n = file;
        n.resize(14, ' ');
        rec.replace(256, 14, n);
        rec.replace(270, 7, "RID0042");
        const std::string rel = "u/" + u.name() + "/.TVXARCHHIST";
        home.write(rel, rec, 0600);
        ASSERT_EQ(::chown((home / rel).c_str(), u.uid(), u.gid()), 0);
    }

    // A shell command line run as `u` (real and effective ids).
    void as(const sectest::TestUser& u, const std::string& script) const {
        auto r = zeltest::run({"/usr/bin/setpriv", "--reuid=" + std::to_string(u.uid()),
                               "--regid=" + std::to_string(u.gid()), "--clear-groups", "/bin/sh", "-ec", script},
                              home.env());
        ASSERT_EQ(r.exit_code, 0) << script << "\n" << r.out << r.err;
    }

    std::unique_ptr<TmuxPane> start(const sectest::TestUser& u, const std::vector<std::string>& args = {}) const {
        std::vector<std::string> argv{ZCT_RUN,          "/usr/bin/setpriv", "--reuid=" + std::to_string(u.uid()),
                                      "--regid=" + std::to_string(u.gid()), "--clear-groups", home / "bin/zelview"};
        argv.insert(argv.end(), args.begin(), args.end());
        zel::Env env = home.env();
        zel::env_set(env, "LPHOME", "/nonexistent/tree");
        zel::env_set(env, "HOME", home / ("u/" + u.name()));
        return std::make_unique<TmuxPane>(argv, env);
    }

    // The secret files as they were: nothing renamed, removed or changed.
    void secret_untouched() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(home / "secret")) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{name, "shadow"}));
        for (const auto& n : names) EXPECT_EQ(home.read("secret/" + n), "root:SECRET:0:\n") << n;
    }

    // The folders of an archived copy planted by the user in `dir` (made by
    // the user): a queue record naming the user, its page index folder, and
    // "reports" a link to the root-only folder.
    std::string plant(const std::string& dir) const {
        return "mkdir -p '" + dir + "/queues' '" + dir + "/indices'\n" +
               "printf 'DT office\\nTT Mine\\nFL RID0042\\nHO " + node + "!" + user.name() + "\\nUS " + user.name() +
               "\\nFT simple\\nPT 0000001\\nLP 10\\n' > '" + dir + "/queues/shadow'\n" +
               "ln -s '" + home.path() + "/secret' '" + dir + "/reports'\n";
    }
};

// The planted history: wherever a user can make a folder inside the archive
// (a temporary folder open to all, as the default lies inside the archive;
// an archive tree an old arcmgr made open to all), a history naming it opens
// nothing: the search form comes, nothing of the root-only file is shown.
TEST_F(ArchiveAsUser, APlantedHistoryFolderShowsNothing) {
    const std::string archive = home / "archive";
    fs::create_directories(archive + "/tmp");
    ASSERT_EQ(::chmod((archive + "/tmp").c_str(), 01777), 0);
    const struct Case {
        const char* what;
        std::string dir;
        bool open_tree;  // the archive tree itself writable by all
    } cases[] = {
        {"a folder of the temporary folder", archive + "/tmp/evil", false},
        {"a date-named folder of the temporary folder", archive + "/tmp/20261201", false},
        {"a date folder in an archive tree open to all", archive + "/20261201", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chmod(archive.c_str(), c.open_tree ? 0777 : 0755), 0);
        as(user, plant(c.dir));
        // The planted folder does lead to the file.
        ASSERT_TRUE(fs::exists(c.dir + "/reports/shadow"));
        history(user, c.dir, "shadow");
        auto t = start(user);
        ASSERT_TRUE(t->wait_for("Archive search"));
        EXPECT_EQ(t->screen().find("SECRET"), std::string::npos) << t->screen();
        t->keys({"Escape"});
        ASSERT_TRUE(t->wait_for("No archived report chosen"));
        t->keys({"Space"});
        EXPECT_TRUE(t->wait_for("[driver exited 0]"));
        EXPECT_EQ(t->screen().find("SECRET"), std::string::npos) << t->screen();
        secret_untouched();
        fs::remove_all(c.dir);
    }
    ASSERT_EQ(::chmod(archive.c_str(), 0755), 0);
}

// The honest path: the user's own archived report opens from the history,
// is kept, unkept and deleted, each acting on the archived copy only.
TEST_F(ArchiveAsUser, OwnArchivedReportFromTheHistoryKeptUnkeptAndDeleted) {
    history(user, date_dir, name);
    auto t = start(user);
    ASSERT_TRUE(t->wait_for("mine archived page 1 line 10"));
    EXPECT_TRUE(t->wait_for("RID0042"));
    t->type("k");
    ASSERT_TRUE(t->wait_for("Keep this archived report?"));
    t->type("y");
    ASSERT_TRUE(zeltest::wait_until([&] { return fs::exists(date_dir + "/reports/" + name + "k"); }));
    EXPECT_TRUE(fs::exists(date_dir + "/queues/" + name + "k"));
    EXPECT_FALSE(fs::exists(date_dir + "/queues/" + name));
    // The report stays on the screen and pages on from its open file.
    t->type("1");
    ASSERT_TRUE(t->wait_for("mine archived page 2 line 1"));
    t->type("u");
    ASSERT_TRUE(t->wait_for("Take the keep flag away?"));
    t->type("y");
    ASSERT_TRUE(zeltest::wait_until([&] { return fs::exists(date_dir + "/reports/" + name); }));
    EXPECT_TRUE(fs::exists(date_dir + "/queues/" + name));
    EXPECT_FALSE(fs::exists(date_dir + "/queues/" + name + "k"));
    t->type("d");
    ASSERT_TRUE(t->wait_for("Delete this archived report?"));
    t->type("y");
    ASSERT_TRUE(zeltest::wait_until([&] { return !fs::exists(date_dir + "/reports/" + name); }));
    EXPECT_FALSE(fs::exists(date_dir + "/queues/" + name));
    ASSERT_TRUE(t->wait_for("Archive search"));
    t->keys({"Escape"});
    t->keys({"Escape"});
    EXPECT_TRUE(t->wait_for("[driver exited 0]"));
    EXPECT_TRUE(fs::is_directory(date_dir + "/reports"));
    secret_untouched();
}

// Keep and delete act on the folder as it is when the key is pressed: once
// the folder of the copy shown is one the user can write (here given to the
// user, who puts a link to the root-only folder in place of "reports"),
// both are refused and nothing outside the archive changes.
TEST_F(ArchiveAsUser, KeepAndDeleteRefuseAFolderTheUserCanWrite) {
    history(user, date_dir, name);
    auto t = start(user);
    ASSERT_TRUE(t->wait_for("mine archived page 1 line 10"));
    ASSERT_EQ(::chown(date_dir.c_str(), user.uid(), user.gid()), 0);
    as(user, "cd '" + date_dir + "'\nmv reports reports.old\nln -s '" + home.path() + "/secret' reports\n");
    for (const char* key : {"k", "d"}) {
        SCOPED_TRACE(key);
        t->type(key);
        ASSERT_TRUE(t->wait_for("this archived report? (y/n)"));
        t->type("y");
        ASSERT_TRUE(t->wait_for("Cannot open " + date_dir + "/queues/" + name + ": errno 1"));
        t->keys({"Space"});
        ASSERT_TRUE(t->wait_for("Cannot open", false));
        secret_untouched();
        EXPECT_TRUE(fs::exists(date_dir + "/queues/" + name));
    }
    t->keys({"Escape"});
    EXPECT_TRUE(t->wait_for("[driver exited 0]"));
    secret_untouched();
}

// The reprint right is judged in the view and in the archive list as the
// status server judges it: a user without it (S_RANGE 0) is refused with
// the refusal logged, and nothing is queued; an operator who holds it
// reprints another user's request and an archived copy.
TEST_F(ArchiveAsUser, ReprintNeedsTheRangeRightInTheViewAndTheArchiveList) {
    const std::string denied = "Permission denied: S_RANGE for office by " + node + ":";
    {
        auto t = start(user, {"RID0002"});
        ASSERT_TRUE(t->wait_for("theirs page 1 line 10"));
        t->type("p");
        ASSERT_TRUE(t->wait_for("Print pages"));
        t->keys({"Enter"});
        ASSERT_TRUE(t->wait_for("Permission Denied"));
        t->keys({"Space"});
        // The archive list's reprint of the user's own archived copy.
        t->type("a");
        ASSERT_TRUE(t->wait_for("Archive search"));
        t->keys({"Enter"});
        ASSERT_TRUE(t->wait_for("RID0042"));
        t->keys({"F7"});
        ASSERT_TRUE(t->wait_for("Print RID0042?"));
        t->type("y");
        ASSERT_TRUE(t->wait_for("Permission Denied"));
        t->keys({"Space"});
        ASSERT_TRUE(t->wait_for("theirs page 1 line 10"));
        t->keys({"Escape"});
        EXPECT_TRUE(t->wait_for("[driver exited 0]"));
    }
    EXPECT_FALSE(home.exists("rec/rec"));
    EXPECT_EQ(home.log_matching(denied + user.name()).size(), 2u) << home.read("messages/messages");

    auto t = start(operator_, {"RID0002"});
    ASSERT_TRUE(t->wait_for("theirs page 1 line 10"));
    t->type("p");
    ASSERT_TRUE(t->wait_for("Print pages"));
    t->keys({"Enter"});
    ASSERT_TRUE(zeltest::wait_until([&] { return home.exists("rec/rec"); }));
    EXPECT_EQ(home.read("rec/rec"), "RID0002\nr=1-1\nd=office\n");
    home.remove("rec/rec");
    t->type("a");
    ASSERT_TRUE(t->wait_for("Archive search"));
    t->keys({"Enter"});
    ASSERT_TRUE(t->wait_for("RID0042"));
    t->keys({"F7"});
    ASSERT_TRUE(t->wait_for("Print RID0042?"));
    t->type("y");
    ASSERT_TRUE(t->wait_for("office"));
    t->keys({"Enter"});
    ASSERT_TRUE(zeltest::wait_until([&] { return home.exists("rec/rec"); }));
    EXPECT_EQ(home.read("rec/rec"), date_dir + "/reports/" + name + "\nr=1-999999\nd=office\n");
    t->keys({"Escape"});
    EXPECT_TRUE(t->wait_for("[driver exited 0]"));
    EXPECT_TRUE(home.log_matching(denied + operator_.name()).empty());
}

}  // namespace
