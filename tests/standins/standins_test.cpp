// Our stand-ins for outside commands: printer definition and enabling.
#include "secsupport.h"
#include "zelprtconf.h"
#include "zelspawn.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using zeltest::HomeTree;

namespace {

// One printer is taken through definition, enabling and disabling, and after the commands its
// configuration is read back from disk, so what is checked is what another program would find
// there. Options come in both spellings, joined to their value (-ddir1) and as two words (-d
// dir1), and both must work.
TEST(Lpadmin, DefinesADirectoryPrinterThatStartsDisabled) {
    HomeTree home;
    home.use();
    std::string out = home / "output/out";
    ::mkdir(out.c_str(), 0755);
    auto r = zeltest::run({home / "bin/lpadmin", "-p", "dir1", "-b", "-v" + out, "-omode=directory",
                           "-onobanner", "-opurgetime=60", "-ourl=\"http://x/\"", "-z"},
                          home.env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    zel::PrinterConfig cfg;
    // read_prt_config gives a false value on success, hence ASSERT_FALSE. It is fatal because the
    // checks below would otherwise compare an unfilled cfg.
    ASSERT_FALSE(zel::read_prt_config(home.path(), "dir1", cfg));
    EXPECT_EQ(cfg[zel::PrtKey::Mode], "directory");
    EXPECT_EQ(cfg[zel::PrtKey::Device], out);
    // No option asked for a filter, so this is a default of lpadmin. $LPHOME stands in the file as
    // literal text, not expanded when the printer is defined.
    EXPECT_EQ(cfg[zel::PrtKey::Filter], "$LPHOME/bin/zelfilter");
    EXPECT_EQ(cfg[zel::PrtKey::Enabled], "n");
    EXPECT_EQ(cfg[zel::PrtKey::Purgetime], "60");
    EXPECT_EQ(cfg[zel::PrtKey::Banner], "nobanner");
    // The quotes around the URL are part of the argument, yet the file holds the address without
    // them. The three keys that were not given are written out as "none" rather than left out.
    EXPECT_EQ(home.read("printers/dir1/accessories"), "URL: http://x/\nCMD1: none\nXCMD: none\nCOMMENTS: none\n");
    // No -m was given, so the model is whichever one lpadmin recorded in the configuration. The
    // interface script must be an exact copy of that model's file.
    EXPECT_EQ(home.read("interfaces/dir1"), home.read("model/" + cfg[zel::PrtKey::Model]));
    struct stat st;
    ASSERT_EQ(::stat((home / "interfaces/dir1").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries. The script must be executable
    // for its owner, group and others.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // The lock file exists from the definition on and holds the single character 0, with no line
    // end.
    EXPECT_EQ(home.read("printers/dir1/lock"), "0");

    r = zeltest::run({home / "bin/zelenable", "-ddir1"}, home.env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_FALSE(zel::read_prt_config(home.path(), "dir1", cfg));
    EXPECT_EQ(cfg[zel::PrtKey::Enabled], "y");
    r = zeltest::run({home / "bin/zeldisable", "-d", "dir1"}, home.env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_FALSE(zel::read_prt_config(home.path(), "dir1", cfg));
    EXPECT_EQ(cfg[zel::PrtKey::Enabled], "n");
}

// The stand-ins change only the lines of the keys they set: a comment and a
// line of another program's key stay where they were.
TEST(Lpadmin, ChangesKeepOtherLinesOfTheFile) {
    HomeTree home;
    home.use();
    std::string out = home / "output/out";
    ::mkdir(out.c_str(), 0755);
    auto r = zeltest::run({home / "bin/lpadmin", "-p", "dir1", "-v" + out, "-omode=directory"}, home.env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The text lpadmin wrote is kept as the base of the expected file, so the test does not depend
    // on which keys it writes or in what order.
    const std::string made = home.read("printers/dir1/configuration");
    // One foreign line goes in front and one behind, so a rewrite that drops or moves text at
    // either end of the file shows up.
    home.write("printers/dir1/configuration", "# office printer, 2nd floor\n" + made + "Location: hall\n");

    r = zeltest::run({home / "bin/zelenable", "-ddir1"}, home.env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string enabled = made;
    // "Enabled: n" is 10 characters long and so is its replacement. If the line were missing, find
    // would return npos and replace would throw, which fails the test instead of passing it by
    // accident.
    enabled.replace(enabled.find("Enabled: n"), 10, "Enabled: y");
    EXPECT_EQ(home.read("printers/dir1/configuration"), "# office printer, 2nd floor\n" + enabled + "Location: hall\n");

    // The printer was enabled above, and lpadmin refuses to change an enabled printer, so it has
    // to be disabled before the next step.
    ASSERT_EQ(zeltest::run({home / "bin/zeldisable", "-ddir1"}, home.env()).exit_code, 0);
    r = zeltest::run({home / "bin/lpadmin", "-p", "dir1", "-onobanner"}, home.env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string text = home.read("printers/dir1/configuration");
    // rfind with position 0 can match nowhere but at the start, so this asks whether the text
    // begins with the comment line.
    EXPECT_EQ(text.rfind("# office printer, 2nd floor\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nBanner: nobanner\n"), std::string::npos) << text;
    // "Location: hall\n" is 15 characters, so the last 15 characters of the file must be exactly
    // that line.
    EXPECT_EQ(text.substr(text.size() - 15), "Location: hall\n") << text;
}

// A definition is written disabled: lpadmin refuses to change an enabled
// printer (saying so, exit 1) and leaves its files as they were, rather
// than disabling it under its waiting requests; once disabled, the change
// is made.
TEST(Lpadmin, RefusesToChangeAnEnabledPrinter) {
    HomeTree home;
    home.use();
    ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", "bb", "-v/dev/null"}, home.env()).exit_code, 0);
    ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-dbb"}, home.env()).exit_code, 0);
    // Both files are captured after the enabling, so they are the state that a refused change has
    // to leave untouched.
    const std::string before = home.read("printers/bb/configuration");
    const std::string script = home.read("interfaces/bb");
    // Without this check a zelenable that did nothing would go unnoticed until the refusals below
    // failed for an unclear reason.
    ASSERT_NE(before.find("\nEnabled: y\n"), std::string::npos) << before;
    // A single option and a fuller redefinition are both tried. The first entry spells out its
    // type because the element type of the list is deduced from it; a bare braced entry gives
    // none.
    for (std::vector<std::string> change : {std::vector<std::string>{"-osleep=0"}, {"-v/dev/null", "-omode=parallel"}}) {
        std::vector<std::string> argv{home / "bin/lpadmin", "-p", "bb"};
        argv.insert(argv.end(), change.begin(), change.end());
        auto r = zeltest::run(argv, home.env());
        EXPECT_EQ(r.exit_code, 1) << change[0];
        EXPECT_EQ(r.err, "lpadmin: printer bb not changed: this printer is enabled. Disable it before it is changed "
                         "(zeldisable -dbb).\n") << change[0];
        EXPECT_EQ(home.read("printers/bb/configuration"), before) << change[0];
        EXPECT_EQ(home.read("interfaces/bb"), script) << change[0];
    }
    ASSERT_EQ(zeltest::run({home / "bin/zeldisable", "-dbb"}, home.env()).exit_code, 0);
    // This is the very option that was refused above, so the printer's enabled state, not the
    // option, was the cause of the refusal.
    auto r = zeltest::run({home / "bin/lpadmin", "-p", "bb", "-osleep=0"}, home.env());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    zel::PrinterConfig cfg;
    ASSERT_FALSE(zel::read_prt_config(home.path(), "bb", cfg));
    EXPECT_EQ(cfg[zel::PrtKey::Sleep], "0");
    // A change does not enable the printer as a side effect; that stays a separate step with
    // zelenable.
    EXPECT_EQ(cfg[zel::PrtKey::Enabled], "n");
}

TEST(Lpadmin, RefusesBadNamesAndValues) {
    HomeTree home;
    // The rows cover names that leave the printers folder, are empty or are far too long, an
    // unknown mode, and a model outside the model folder. Two values hold a line end: written as
    // it stands, "/tmp\nEnabled: y" would add an Enabled line of its own to the configuration.
    const std::vector<std::vector<std::string>> bad = {
        {"-p", "../evil", "-omode=directory", "-v/tmp"},
        {"-p", "", "-omode=directory"},
        {"-p", std::string(300, 'p'), "-omode=directory"},
        {"-p", "ok1", "-omode=nosuchmode"},
        {"-p", "ok2", "-omode=directory", "-v/tmp\nEnabled: y"},
        {"-p", "ok3", "-omode=directory", "-ocmnt=a\nb"},
        {"-p", "ok4", "-m../../etc", "-omode=directory"},
    };
    for (const auto& args : bad) {
        std::vector<std::string> argv = {home / "bin/lpadmin"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = zeltest::run(argv, home.env());
        // A non-zero exit is all that is asked here; the wording for bad names has its own test
        // below. args[1] is the printer name in each row and tells the rows apart.
        EXPECT_NE(r.exit_code, 0) << args[1];
    }
    // Taken from the printers folder, "../evil" would land directly in the home directory, so that
    // is where a stray file is looked for.
    EXPECT_FALSE(home.exists("evil"));
    EXPECT_FALSE(home.exists("printers/ok2/configuration"));
    // zelenable takes a printer name too and must refuse a path in the same way.
    auto r = zeltest::run({home / "bin/zelenable", "-d../x"}, home.env());
    EXPECT_NE(r.exit_code, 0);
}

// A name that is no printer name is refused with what is wrong with it, by
// -p and by -x alike, before anything is looked at.
TEST(Lpadmin, SaysWhatIsWrongWithAName) {
    HomeTree home;
    struct Case {
        std::string name;
        // A part of the message, searched for anywhere in standard error, so a row may leave out
        // the beginning, as the one with the tab does.
        std::string says;
    };
    // "fifteen-chars-x" has 15 characters, one more than the 14 allowed, so it tests the limit at
    // its edge.
    const Case cases[] = {
        {"my printer", "the printer name 'my printer' holds a blank; a printer name has none"},
        {"", "a printer name is needed"},
        {"fifteen-chars-x", "the printer name 'fifteen-chars-x' has 15 characters; a printer name has at most 14"},
        {"../evil", "the printer name '../evil' holds a '/'; a printer name is one name of a folder"},
        {".hidden", "the printer name '.hidden' begins with '.'"},
        {"a\tb", "holds a control character"},
        {"pr(1)", "the printer name 'pr(1)' holds '('"},
        {"lp~", "the printer name 'lp~' holds '~'"},
    };
    for (const Case& c : cases) {
        for (const char* op : {"-p", "-x"}) {
            SCOPED_TRACE(c.name + " " + op);
            std::vector<std::string> argv = {home / "bin/lpadmin", op, c.name};
            // With a device the -p call is a definition whose fault is its name; -x needs nothing
            // besides the name.
            if (std::string(op) == "-p") argv.push_back("-v/dev/null");
            auto r = zeltest::run(argv, home.env());
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.err.rfind("lpadmin: ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
    }
    EXPECT_FALSE(home.exists("evil"));
}

// Defining, changing and deleting a printer needs an administrator: a user
// of no administrators' group is told the right is missing (message 522),
// and nothing is made or removed.
TEST(Lpadmin, AUserWithoutTheRightIsToldSo) {
    HomeTree home;
    sectest::TestUser user{'l'};
    ASSERT_TRUE(user.ok());
    // The test user runs lpadmin from inside this directory. Without search permission for others
    // the program could not even be started, and the test would see that error instead of
    // lpadmin's own.
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    // This printer is made with the test's own rights, so there is something for the user to try
    // to change and delete.
    ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", "kept", "-v/dev/null"}, home.env()).exit_code, 0);
    const std::string kept = home.read("printers/kept/configuration");
    // setpriv switches the user and group ids and then runs lpadmin in their place. The
    // supplementary groups are cleared because the test process's own groups would otherwise be
    // inherited and could bring the administrator's right with them.
    auto as_user = [&](std::vector<std::string> args) {
        std::vector<std::string> a{"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid()),
                                   "--regid=" + std::to_string(user.gid()), "--clear-groups",
                                   home / "bin/lpadmin"};
        a.insert(a.end(), args.begin(), args.end());
        return zeltest::run(a, home.env());
    };
    // The message names the user as node:user, so the expected text has to be put together at run
    // time.
    const std::string who = sectest::node_name() + ":" + user.name();
    struct Case {
        std::vector<std::string> args;
        std::string printer;
    };
    const Case cases[] = {
        {{"-p", "evil", "-v/dev/null"}, "evil"},
        {{"-p", "kept", "-onobanner"}, "kept"},
        {{"-x", "kept"}, "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        auto r = as_user(c.args);
        EXPECT_EQ(r.exit_code, 1);
        // The whole of standard error is compared: defining, changing and deleting give the same
        // message, differing just in the printer's name.
        EXPECT_EQ(r.err, "lpadmin: Permission denied: Admin for " + c.printer + " by " + who + "\n");
    }
    EXPECT_FALSE(home.exists("printers/evil"));
    EXPECT_TRUE(home.exists("printers/kept/configuration"));
    EXPECT_EQ(home.read("printers/kept/configuration"), kept);
}

// -x deletes a printer's files and interface script; one that prints (its
// lock held), one that does not exist and a name that is none are refused.
TEST(Lpadmin, DeletesAPrinterButNotOneThatPrints) {
    HomeTree home;
    home.use();
    for (const char* p : {"dir1", "dir2"})
        ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", p, "-v/dev/null"}, home.env()).exit_code, 0);
    // The test plays the part of a printing printer by holding its lock. lockf needs a descriptor
    // open for writing, hence O_RDWR.
    int lock = ::open((home / "printers/dir2/lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    // A length of 0 covers the file from here to its end, however far it grows. Such a lock
    // belongs to the process, so lpadmin, run as another process, finds it taken.
    ASSERT_EQ(::lockf(lock, F_TLOCK, 0), 0);
    auto busy = zeltest::run({home / "bin/lpadmin", "-x", "dir2"}, home.env());
    EXPECT_NE(busy.exit_code, 0);
    EXPECT_NE(busy.err.find("is printing"), std::string::npos) << busy.err;
    EXPECT_TRUE(home.exists("printers/dir2/configuration"));
    ::close(lock);
    // "../printers/dir1" would lead back to the folder of a real printer if it were followed as a
    // path, which is why dir1 is checked right after the loop.
    for (const char* bad : {"nosuch", "../printers/dir1", ""})
        EXPECT_NE(zeltest::run({home / "bin/lpadmin", "-x", bad}, home.env()).exit_code, 0) << bad;
    EXPECT_TRUE(home.exists("printers/dir1/configuration"));
    auto r = zeltest::run({home / "bin/lpadmin", "-xdir1"}, home.env());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The printer's whole folder must be gone, not merely the configuration in it.
    EXPECT_FALSE(home.exists("printers/dir1"));
    EXPECT_FALSE(home.exists("interfaces/dir1"));
    EXPECT_TRUE(home.exists("printers/dir2/configuration"));
}

}  // namespace

namespace {

// zelrange on an archived request named by its report's path (as the status
// server and the viewer start it): the pages come from the compressed report
// through its page index, with the archived request's title; paths that are
// not a report of a date directory's reports/ are refused.
TEST(Zelrange, QueuesPagesOfAnArchivedReport) {
    HomeTree home;
    home.use();
    ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", "lp0", "-v/dev/null"}, home.env()).exit_code, 0);
    const std::string dir = home / "archive/20231114";
    std::string text, index;
    // An index entry is two 32-bit integers in the machine's byte order: the page number counted
    // from 0, and the byte offset where the page starts. The offset is taken before the page is
    // appended. A page is 6 + 93 + 1 = 100 bytes, so the offsets are 0, 100, 200 and 300.
    for (int p = 0; p < 4; ++p) {
        std::int32_t e[2] = {p, static_cast<std::int32_t>(text.size())};
        index.append(reinterpret_cast<const char*>(e), sizeof e);
        text += "page " + std::to_string(p + 1) + std::string(93, '.') + "\n";
    }
    home.write("archive/20231114/queues/1700000000", "DT p9\nTT Invoice\nFL RID0042\nUS root\nFT simple\n");
    home.write("archive/20231114/indices/1700000000", index);
    home.write("plain", text);
    ::mkdir((dir + "/reports").c_str(), 0755);
    // The paths are passed as $0 and $1 instead of being put into the script's text, so no
    // character in them can be taken for shell syntax.
    auto packed = zeltest::run({"/bin/sh", "-c", "compress -c < \"$0\" > \"$1\"", home / "plain",
                                dir + "/reports/1700000000"},
                               home.env());
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    home.write("constants/archive_tdir", home / "atmp" + "\n");
    zel::Env env = home.env();
    zel::env_set(env, "TVXNOTUP", "y");

    auto r = zeltest::run({home / "bin/zelrange", dir + "/reports/1700000000", "r=2-3", "d=lp0"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> made;
    // The new request's number is not known beforehand, so it is found by listing the queue, which
    // was empty until now.
    for (const auto& e : std::filesystem::directory_iterator(home / "queues")) made.push_back(e.path().filename());
    ASSERT_EQ(made.size(), 1u);
    // Pages 2 and 3 are the bytes 100 to 299 of the plain text.
    EXPECT_EQ(home.read("reports/" + made[0]), text.substr(100, 200));
    const std::string queue = home.read("queues/" + made[0]);
    // The archived request was for p9; the d= argument takes its place while the title is carried
    // over.
    EXPECT_NE(queue.find("DT lp0\n"), std::string::npos) << queue;
    EXPECT_NE(queue.find("TT Invoice\n"), std::string::npos) << queue;

    // In turn: a relative path, a file outside reports/, a name that is "..", two ranges, no
    // range, and an unknown key.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"archive/20231114/reports/1700000000", "r=1-1"},
          {dir + "/queues/1700000000", "r=1-1"},
          {dir + "/reports/..", "r=1-1"},
          {dir + "/reports/1700000000", "r=1-1", "r=2-2"},
          {dir + "/reports/1700000000", "d=lp0"},
          {dir + "/reports/1700000000", "x=1", "r=1-1"}}) {
        std::vector<std::string> argv{home / "bin/zelrange"};
        argv.insert(argv.end(), bad.begin(), bad.end());
        EXPECT_EQ(zeltest::run(argv, env).exit_code, 1) << bad[0] << " " << bad[1];
    }
    // The listing below appends to the vector, so the earlier entry has to go first. The count
    // must still be 1: none of the refused calls queued anything.
    made.clear();
    for (const auto& e : std::filesystem::directory_iterator(home / "queues")) made.push_back(e.path().filename());
    EXPECT_EQ(made.size(), 1u);
}

// zelrange on a spooled request of four pages, with its page index and
// without one (the pages counted anew): what it queues it ends 0 on, with
// exactly those pages; a range it cannot queue ends 1 with the reason and
// queues nothing. A last page beyond the end means up to the end, a first
// page of 0 page 1 (a fan-out's first range).
TEST(Zelrange, QueuesTheRangeOrEndsNonZeroWithTheReason) {
    HomeTree home;
    home.use();
    ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", "lp0", "-v/dev/null"}, home.env()).exit_code, 0);
    zel::Env env = home.env();
    zel::env_set(env, "TVXNOTUP", "y");
    // Pages 1 to 3 end in a form feed and page 4 does not. A range that stops early therefore
    // keeps its last form feed: pages(2, 2) is "page 2\n\f", but pages(4, 4) is "page 4\n".
    auto pages = [](int from, int to) {
        std::string s;
        for (int p = from; p <= to; ++p) s += "page " + std::to_string(p) + (p < 4 ? "\n\f" : "\n");
        return s;
    };
    home.write("in.txt", pages(1, 4));
    auto queued = [&] {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(home / "queues"))
            names.insert(e.path().filename().string());
        return names;
    };
    struct Case {
        const char* range;
        int exit_code;
        std::string said;    // on standard error
        std::string report;  // of the request queued
    };
    // The range 0-0 is refused although 0-2 is accepted: a first page of 0 means page 1, and the
    // last page 0 then comes before it.
    const Case cases[] = {
        {"r=1-4", 0, "", pages(1, 4)},
        {"r=2-2", 0, "", pages(2, 2)},
        {"r=4-4", 0, "", pages(4, 4)},
        {"r=3-9999999", 0, "", pages(3, 4)},
        {"r=0-2", 0, "", pages(1, 2)},
        {"r=5-5", 1, " has 4 pages: there is no page 5\n", ""},
        {"r=9-12", 1, " has 4 pages: there is no page 9\n", ""},
        {"r=3-1", 1, "zelrange: the range 3-1 is reversed: its last page comes before its first\n", ""},
        {"r=0-0", 1, "zelrange: the range 0-0 is reversed: its last page comes before its first\n", ""},
        {"r=3-", 1, "zelrange: the range '3-' is not first-last, two page numbers\n", ""},
        {"r=3", 1, "zelrange: the range '3' is not first-last, two page numbers\n", ""},
        {"r=-3", 1, "zelrange: the range '-3' is not first-last, two page numbers\n", ""},
        {"r=a-b", 1, "zelrange: the range 'a-b' is not first-last, two page numbers\n", ""},
    };
    for (const char* index : {"y", "n"}) {
        home.write("constants/index", std::string(index) + "\n");
        auto lp = zeltest::run({home / "bin/zellp", "-d", "lp0", home / "in.txt"}, env);
        ASSERT_EQ(lp.exit_code, 0) << lp.err;
        // The request id is "RID" and four digits, 7 characters, cut out of what zellp prints.
        const std::string rid = lp.out.substr(lp.out.find("RID"), 7);
        // This proves that the setting took effect; otherwise both rounds could run with an index,
        // or both without, and one way of finding pages would go untested.
        ASSERT_EQ(home.exists("indices/" + rid), std::string(index) == "y");
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string("index ") + index + " " + c.range);
            const auto before = queued();
            auto r = zeltest::run({home / "bin/zelrange", rid, c.range, "d=lp0"}, env);
            EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
            auto after = queued();
            // Taking away the names that were there before leaves just what this call queued,
            // since requests of earlier cases stay in the queue.
            for (const auto& n : before) after.erase(n);
            if (c.exit_code != 0) {
                EXPECT_TRUE(r.err.ends_with(c.said)) << r.err;
                // A text starting with a blank is the end of a message that opens with the request
                // id, known only at run time. For those rows the full message is compared as well.
                if (c.said.starts_with(" ")) {
                    EXPECT_EQ(r.err, "zelrange: " + rid + c.said);
                }
                EXPECT_TRUE(after.empty());
                continue;
            }
            EXPECT_EQ(r.err, "");
            ASSERT_EQ(after.size(), 1u);
            EXPECT_EQ(home.read("reports/" + *after.begin()), c.report);
        }
    }
}

}  // namespace
