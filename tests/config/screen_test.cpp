// zeldefaults and arcmgr in a private tmux server at 24 x 80: their screens
// over missing files (the values the programs use), refused values, Esc that
// writes nothing, and saves that write exactly the changed files, one of
// them a default that zellp then uses.
#include "tmux_pane.h"
#include "zeltest.h"

#include "zelfiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

using zeltest::TmuxPane;

namespace {

// Rows count from 0. A row past the end of the capture gives an empty string, so a screen drawn
// too short fails an expectation and does not index past the vector.
std::string line(const std::string& screen, int n) {
    std::vector<std::string> lines = zel::split_lines(screen);
    return n < static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(n)] : std::string();
}

// The text of a bracketed field: from its '[' at column `col` to its ']'.
std::string field_at(const std::string& screen, int row, int col) {
    std::string l = line(screen, row);
    if (static_cast<int>(l.size()) <= col) return {};
    // The length takes in both brackets: "[y]" at column 62 has its ']' at 64, and 64 - 62 + 1 is
    // 3. With no ']' the rest of the row is returned. Nothing checks that `col` holds the '[', so
    // a field drawn one column off shows up as text that does not match.
    std::size_t close = l.find(']', static_cast<std::size_t>(col));
    return l.substr(static_cast<std::size_t>(col), close == std::string::npos ? std::string::npos
                                                                               : close - static_cast<std::size_t>(col) + 1);
}

// gtest builds a new fixture for each test, so no test sees the settings another one saved. A test
// starts an editor, waits for a text that shows where the editor is before it sends the keys that
// depend on it, and compares the constants before and after. The end of the editor is read from
// the pane as "[driver exited N]". Panes are locals of the test bodies and so are destroyed before
// the tree they run in.
class ConfigScreen : public ::testing::Test {
protected:
    zeltest::HomeTree home;
    void SetUp() override { home.use(); }

    // The editor is an argument of ZCT_RUN, so its exit status reaches the test as text in the
    // pane. TVXATTR is taken out first, so that a value set around the test run cannot reach the
    // editor.
    std::unique_ptr<TmuxPane> start(const char* program) {
        zel::Env env = home.env();
        zel::env_unset(env, "TVXATTR");
        return std::make_unique<TmuxPane>(std::vector<std::string>{ZCT_RUN, home / (std::string("bin/") + program)}, env);
    }
    // Every file under constants and its text.
    std::map<std::string, std::string> constants() const {
        // Subdirectories are passed over, and the map holds names and text but no modes. Two equal
        // maps therefore mean that no regular file came, went or changed its text; modes need
        // mode_of.
        std::map<std::string, std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(home / "constants"))
            if (e.is_regular_file()) out[e.path().filename()] = home.read("constants/" + e.path().filename().string());
        return out;
    }
    void clear_constants() const {
        // The two files number and msgqnumb stay. std::filesystem::remove takes files and empty
        // directories; a directory with something in it makes it throw.
        for (const auto& e : std::filesystem::directory_iterator(home / "constants"))
            if (e.path().filename() != "number" && e.path().filename() != "msgqnumb") std::filesystem::remove(e.path());
    }
    unsigned mode_of(const std::string& rel) const {
        struct stat st {};
        // A file that cannot be examined gives 0, which differs from 0644, so a file that was not
        // written fails the mode check too. The mask keeps the permission, set-id and sticky bits
        // and drops the file type.
        return ::stat((home / rel).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

// ---------------------------------------------------------------------------
// zeldefaults

TEST_F(ConfigScreen, DefaultsThreeScreensShowWhatTheProgramsUseAndEscWritesNothing) {
    clear_constants();
    // Taken after the clearing, so the comparison at the end also catches an editor that writes
    // out a default it merely showed.
    auto before = constants();
    auto pane = start("zeldefaults");
    ASSERT_TRUE(pane->wait_for("Screen 1 of 3"));
    std::string s = pane->screen();
    EXPECT_NE(line(s, 1).find("System Defaults Editor"), std::string::npos) << s;
    // Row and expected text, padding included: "[300  ]" is a field five wide, so a changed width
    // fails as well as a changed value. The fields start at column 62 here and at 64 on screen 2.
    const std::vector<std::pair<int, std::string>> screen1 = {
        {6, "[              ]"}, {8, "[stock         ]"}, {10, "[n]"}, {12, "[y]"}, {14, "[300  ]"},
        {16, "[300  ]"},         {18, "[500 ]"}};
    for (const auto& [row, text] : screen1) EXPECT_EQ(field_at(s, row, 62), text) << s;

    pane->keys({"F1"});
    ASSERT_TRUE(pane->wait_for("Screen 2 of 3"));
    s = pane->screen();
    const std::vector<std::pair<int, std::string>> screen2 = {
        {6, "[300  ]"}, {8, "[5 ]"}, {10, "[y]"}, {12, "[255  ]"}, {14, "[30   ]"}, {18, "[n]"}};
    for (const auto& [row, text] : screen2) EXPECT_EQ(field_at(s, row, 64), text) << s;

    pane->keys({"F1"});
    ASSERT_TRUE(pane->wait_for("Screen 3 of 3"));
    s = pane->screen();
    const std::vector<std::pair<int, std::string>> screen3 = {
        {6, "[dumb          ]"}, {8, "[9600 ]"}, {10, "[7]"}, {12, "[1]"}, {14, "[even]"}, {16, "[both    ]"},
        {18, "[lpstandard    ]"}};
    for (const auto& [row, text] : screen3) EXPECT_EQ(field_at(s, row, 62), text) << s;

    // Next on the last screen stays there; previous goes back.
    pane->keys({"F1"});
    pane->keys({"F2"});
    // Had F1 wrapped round to screen 1, one step back would not have landed on screen 2.
    ASSERT_TRUE(pane->wait_for("Screen 2 of 3"));
    // An unsaved change gives Esc something to discard; without it the comparison below would say
    // little.
    pane->type("9");
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("[driver exited 0]"));
    EXPECT_EQ(constants(), before);
    // The count is exact, so a message logged twice fails here just like one that is missing.
    EXPECT_EQ(home.log_matching("defaults editor cannot open").size(), 16u);
}

TEST_F(ConfigScreen, DefaultsRefuseValuesAndNeverSaveARefusedOne) {
    auto before = constants();
    auto pane = start("zeldefaults");
    ASSERT_TRUE(pane->wait_for("Screen 1 of 3"));
    // Up from the first field wraps to the request slots.
    pane->keys({"Up"});
    ASSERT_TRUE(pane->wait_for("Enter the number of request slots"));
    pane->type("400");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Invalid Entry"));
    // F3 on the refused value saves nothing.
    pane->type("450");
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("Invalid Entry"));
    // The refused text stays in its field, four wide, for the user to correct; F3 does not bring
    // the old value back.
    EXPECT_TRUE(pane->wait_for("[450 ]"));
    // A refused value left with a screen key is still refused at the save.
    pane->keys({"F1"});
    ASSERT_TRUE(pane->wait_for("Screen 2 of 3"));
    pane->type("59");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Invalid Entry"));
    // 59 is refused and 60 is taken, which pins the lower limit of this field. With 60 in place
    // the save finds nothing to refuse on screen 2 and goes back to screen 1, where 450 still
    // stands.
    pane->type("60");
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("Screen 1 of 3"));
    ASSERT_TRUE(pane->wait_for("Invalid Entry"));
    // Parity takes lower-case letters only.
    pane->keys({"F1"});
    pane->keys({"F1"});
    ASSERT_TRUE(pane->wait_for("Screen 3 of 3"));
    // The fields of screen 3 are on rows 6, 8, 10, 12, 14, 16 and 18. From row 6 the three keys go
    // to 18, 16 and 14, the parity.
    pane->keys({"Up", "Up", "Up"});
    ASSERT_TRUE(pane->wait_for("Enter the parity"));
    pane->type("A");
    ASSERT_TRUE(pane->wait_for("Lower-case letters only, please"));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("[driver exited 0]"));
    // The 60 was acceptable and F3 was pressed on it, yet it is not written either: one refused
    // value holds back the whole save.
    EXPECT_EQ(constants(), before);
}

TEST_F(ConfigScreen, DefaultsSaveWritesExactlyTheChangedFilesAndZellpUsesThem) {
    // The destination field is checked against the tree, so the printers and the class must be
    // there before their names are typed.
    home.write("printers/lp0/configuration", "Status: accept\n");
    home.write("printers/lp2/configuration", "Status: accept\n");
    home.write("classes/grp", "office\n");
    home.write("work/in.txt", "data\n");
    auto before = constants();
    auto pane = start("zeldefaults");
    ASSERT_TRUE(pane->wait_for("Screen 1 of 3"));
    // A name that is no destination is refused, a class is taken.
    pane->type("nowhere");
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("Invalid Entry"));
    pane->type("grp");
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("Enter the form"));
    // Going back replaces the class that was just taken, so the file must end up with the last
    // value entered, lp2.
    pane->keys({"Up"});
    ASSERT_TRUE(pane->wait_for("Enter the printer or class"));
    pane->type("lp2");
    pane->keys({"Tab", "Tab"});
    ASSERT_TRUE(pane->wait_for("Enter y to hold"));
    // A capital is taken here, and what reaches the file is the word hold and not the letter.
    pane->type("Y");
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("Enter y to purge"));
    pane->keys({"F1"});
    ASSERT_TRUE(pane->wait_for("Screen 2 of 3"));
    pane->keys({"F1"});
    ASSERT_TRUE(pane->wait_for("Screen 3 of 3"));
    // Two Tabs go from row 6 past the 9600 field on row 8 to the data bits on row 10.
    pane->keys({"Tab", "Tab"});
    ASSERT_TRUE(pane->wait_for("Enter the data bits"));
    pane->type("8");
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("destdefault holddefault stty"));
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("[driver exited 0]"));

    auto after = constants();
    // operator[] makes an empty entry for a missing name, so an unwritten file fails the
    // comparison without an exception. The erase below takes such an entry out again.
    EXPECT_EQ(after["destdefault"], "lp2\n");
    EXPECT_EQ(after["holddefault"], "hold\n");
    // The serial settings share one file, so changing the data bits writes a whole line, with the
    // typed 8 as cs8. The space before the line end is part of the comparison.
    EXPECT_EQ(after["stty"],
              "9600 cs8 -cstopb -parenb ixon -ixany ctsxon -rtsxoff -clocal hupcl opost onlcr -olcuc cr0 nl0 bs0 ff0 "
              "vt0 tab3 \n");
    // The names are taken out of both maps because `before` may hold older versions of them. What
    // is left must match, which shows that no other file was added, removed or altered.
    for (const char* k : {"destdefault", "holddefault", "stty"}) {
        EXPECT_EQ(mode_of(std::string("constants/") + k), 0644u) << k;
        after.erase(k);
        before.erase(k);
    }
    EXPECT_EQ(after, before);

    zel::Env env = home.env();
    // LPDEST is the customary variable for a user's own destination. It must not be set here, or
    // lp2 in the queue file would prove nothing about the saved default.
    for (const char* v : {"LPDEST", "TVXSECURED", "TVXRUSER", "TVXCALLER", "TVXRHOST"}) zel::env_unset(env, v);
    zel::env_set(env, "DONETHAT", "y");
    zel::env_set(env, "TVXNOTUP", "1");
    // The command line gives neither a destination nor a hold option, so both queue lines checked
    // below have to come from the saved files.
    auto r = zeltest::run({home / "bin/zellp", home / "work/in.txt"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string q = home.read("queues/RID0001");
    // The line ends on both sides make this match a whole line: "DT lp20" would not do.
    EXPECT_NE(q.find("\nDT lp2\n"), std::string::npos) << q;
    EXPECT_NE(q.find("\nHD hold\n"), std::string::npos) << q;
}

// ---------------------------------------------------------------------------
// arcmgr

TEST_F(ConfigScreen, ArchiveScreenShowsTheDefaultsAndEscWritesNothing) {
    clear_constants();
    auto before = constants();
    auto pane = start("arcmgr");
    ASSERT_TRUE(pane->wait_for("Archive Settings Editor"));
    ASSERT_TRUE(pane->wait_for("Enter normal for a directory archive"));
    std::string s = pane->screen();
    EXPECT_EQ(field_at(s, 6, 62), "[normal        ]") << s;
    // The length counts the '[', the home path and the 8 characters of "/archive"; the next check
    // counts 12 for "/archive/tmp". For a home path of 6 characters that is 1 + 6 + 8 = 15. The
    // comparison stops before the padding, which depends on the length of the path.
    EXPECT_EQ(line(s, 7).substr(17, 1 + home.path().size() + 8), "[" + home.path() + "/archive") << s;
    EXPECT_EQ(line(s, 9).substr(17, 1 + home.path().size() + 12), "[" + home.path() + "/archive/tmp") << s;
    // Two fields side by side: a number three wide and a unit of one letter, with the rest of the
    // word drawn behind it. 5 + 3 + 5 characters make the 13.
    EXPECT_EQ(line(s, 11).substr(62, 13), "[1  ][M]onths") << s;
    EXPECT_EQ(field_at(s, 12, 62), "[3]") << s;
    EXPECT_EQ(field_at(s, 13, 62), "[7  ]") << s;
    EXPECT_EQ(line(s, 8).find("CD set 2"), std::string::npos) << s;
    // In normal mode there is no second screen.
    pane->keys({"F1"});
    ASSERT_TRUE(pane->wait_for("Enter normal for a directory archive"));
    pane->type("tenx");
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("[driver exited 0]"));
    EXPECT_EQ(constants(), before);
    EXPECT_EQ(home.log_matching("archive settings editor cannot open").size(), 6u);
}

TEST_F(ConfigScreen, ArchiveTenxModeOpensTheSecondScreenAndSavesTheChangedKeys) {
    clear_constants();
    auto before = constants();
    auto pane = start("arcmgr");
    ASSERT_TRUE(pane->wait_for("Enter normal for a directory archive"));
    pane->keys({"F4"});
    ASSERT_TRUE(pane->wait_for("Choices"));
    pane->keys({"Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("[tenx          ]"));
    pane->keys({"Enter"});
    // Screen 1 is drawn again with the CD-set rows, editing at the first of them.
    ASSERT_TRUE(pane->wait_for("CD set 2 dir"));
    ASSERT_TRUE(pane->wait_for("F1=Next"));
    std::string s = pane->screen();
    EXPECT_NE(line(s, 7).find("CD set 1 dir"), std::string::npos) << s;
    EXPECT_NE(line(s, 7).find(home.path() + "/TenX_Archive_1"), std::string::npos) << s;
    pane->keys({"F1"});
    ASSERT_TRUE(pane->wait_for("CD-Set Archive"));
    s = pane->screen();
    EXPECT_EQ(field_at(s, 6, 62), "[y]") << s;
    EXPECT_EQ(field_at(s, 10, 62), "[600 ]") << s;
    EXPECT_EQ(field_at(s, 13, 62), "[/root   ]") << s;
    EXPECT_EQ(field_at(s, 15, 62), "[10 ]") << s;
    EXPECT_EQ(field_at(s, 16, 62), "[30 ]") << s;
    // Up from the active flag goes to the interval; 29 is refused.
    pane->keys({"Up"});
    ASSERT_TRUE(pane->wait_for("Enter the seconds between the archive's checks"));
    pane->type("29");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Invalid Entry"));
    pane->type("45");
    // The 45 is left with Up and not with Enter, and the file checked below shows that it is taken
    // all the same.
    pane->keys({"Up", "Up", "Up"});
    ASSERT_TRUE(pane->wait_for("Enter the file or device"));
    pane->keys({"Up"});
    ASSERT_TRUE(pane->wait_for("Enter the megabytes"));
    pane->type("641");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Invalid Entry"));
    pane->type("320");
    pane->keys({"F3"});
    // The save's notice, then the end.
    ASSERT_TRUE(pane->wait_for("The archive settings are saved."));
    // Escape closes the notice here and discards nothing, as the new values below show.
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("[driver exited 0]"));
    auto after = constants();
    EXPECT_EQ(after["Archive_Mode"], "tenx\n");
    EXPECT_EQ(after["TenX_Full_Point"], "320\n");
    EXPECT_EQ(after["TenX_Interval"], "45\n");
    for (const char* k : {"Archive_Mode", "TenX_Full_Point", "TenX_Interval"}) {
        EXPECT_EQ(mode_of(std::string("constants/") + k), 0644u) << k;
        // Erased from `after` alone: the constants were cleared before the snapshot, so `before`
        // has none of these names.
        after.erase(k);
    }
    EXPECT_EQ(after, before);
}

TEST_F(ConfigScreen, ArchiveAgeUnitSpanAndAMissingTemporaryDirectory) {
    // With this directory in place, Enter on its field goes straight on to the next one; the
    // question about a missing directory is kept for the temporary one.
    std::filesystem::create_directories(home / "archive");
    const std::string mode_before = home.read("constants/Archive_Mode");
    const std::string dir_before = home.read("constants/archive_dir");
    auto pane = start("arcmgr");
    ASSERT_TRUE(pane->wait_for("Enter normal for a directory archive"));
    // Leaving the mode field draws screen 1 again and goes on at the directory.
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Enter the directory of the archive"));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Enter the directory of the archive's temporary files"));
    pane->type(home / "newtmp");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("This directory does not exist."));
    pane->type("c");
    ASSERT_TRUE(pane->wait_for("Enter how long archived requests are kept"));
    // The directory exists as soon as "c" is answered, before F3 has saved a setting.
    EXPECT_TRUE(std::filesystem::is_directory(home / "newtmp"));
    pane->type("10");
    pane->keys({"Enter"});
    // Number and unit are two fields but one constant: 10 and d are saved as "10 Days". The small
    // letter typed is shown as a capital.
    pane->type("d");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("[D]ays"));
    ASSERT_TRUE(pane->wait_for("Enter the archive span"));
    pane->type("5");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Invalid Entry"));
    pane->type("2");
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("The archive settings are saved."));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("[driver exited 0]"));
    EXPECT_EQ(home.read("constants/archive_age"), "10 Days\n");
    // The line end is joined on with the name, so the expected text is the full path and a
    // newline.
    EXPECT_EQ(home.read("constants/archive_tdir"), home / "newtmp\n");
    EXPECT_EQ(home.read("constants/archive_span"), "2\n");
    // The settings left as they were are not written.
    EXPECT_EQ(home.read("constants/Archive_Mode"), mode_before);
    EXPECT_EQ(home.read("constants/archive_dir"), dir_before);
}

}  // namespace

namespace {

// A missing archive folder that arcmgr is asked to make is made so that no
// user can write it, whatever the umask it was started with: the archive
// tree 0755, the temporary folder (where the system unpacks archived
// reports) 0700, both root's.
TEST_F(ConfigScreen, ArchiveFoldersAreMadeWithTheirModesWhateverTheUmask) {
    // The masks pull in different directions. A plain mkdir with 0777 would give 0777 under 000,
    // and one with 0755 would give 0700 under 077, so the modes checked below cannot come from
    // mkdir and the umask alone.
    for (const char* mask : {"000", "077", "022"}) {
        SCOPED_TRACE(std::string("umask ") + mask);
        // Names of their own for each round, so that the folders are missing again although the
        // rounds share one home.
        const std::string tree = home / (std::string("arc") + mask), tmp = home / (std::string("tmp") + mask);
        zel::Env env = home.env();
        zel::env_unset(env, "TVXATTR");
        // The word after the script becomes "$0", which saves quoting the path inside it. The
        // umask survives exec, and exec puts arcmgr in the shell's place, so the status shown is
        // arcmgr's own.
        TmuxPane pane({ZCT_RUN, "/bin/sh", "-c", std::string("umask ") + mask + "; exec \"$0\"", home / "bin/arcmgr"},
                      env);
        ASSERT_TRUE(pane.wait_for("Enter normal for a directory archive"));
        pane.keys({"Enter"});
        ASSERT_TRUE(pane.wait_for("Enter the directory of the archive"));
        pane.type(tree);
        pane.keys({"Enter"});
        ASSERT_TRUE(pane.wait_for("This directory does not exist."));
        pane.type("c");
        ASSERT_TRUE(pane.wait_for("Enter the directory of the archive's temporary files"));
        pane.type(tmp);
        pane.keys({"Enter"});
        ASSERT_TRUE(pane.wait_for("This directory does not exist."));
        pane.type("c");
        ASSERT_TRUE(pane.wait_for("Enter how long archived requests are kept"));
        // The folders stay although the settings are dropped: they were made when "c" was
        // answered.
        pane.keys({"Escape"});
        ASSERT_TRUE(pane.wait_for("[driver exited 0]"));
        struct stat st {};
        ASSERT_EQ(::stat(tree.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        // A process without root's rights cannot make a folder owned by uid 0, so arcmgr has to
        // run as root for this test.
        EXPECT_EQ(st.st_uid, 0u);
        ASSERT_EQ(::stat(tmp.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, 0u);
    }
}

TEST_F(ConfigScreen, ArchiveWriteFailureIsNamedAndEndsWithStatus1) {
    // A directory now stands where the file belongs. Root passes permission checks, so taking away
    // write permission would not stop the save, but even root cannot open a directory for writing
    // or rename a file over it. The entry inside keeps it from being removed as an empty
    // directory.
    home.remove("constants/archive_span");
    std::filesystem::create_directories(home / "constants/archive_span/blocker");
    std::filesystem::create_directories(home / "archive/tmp");
    auto pane = start("arcmgr");
    ASSERT_TRUE(pane->wait_for("Enter normal for a directory archive"));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Enter the directory of the archive"));
    // The four keys go from the directory to the temporary directory, the age, its unit and the
    // span. Both directories were made above, so no question comes in between.
    pane->keys({"Enter", "Enter", "Enter", "Enter"});
    ASSERT_TRUE(pane->wait_for("Enter the archive span"));
    // The span has to change, since settings left as they were are not written and the failure
    // would not come up.
    pane->type("2");
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("The archive settings are saved."));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("[driver exited 1]"));
    EXPECT_TRUE(pane->wait_for("arcmgr: cannot write " + home.path() + "/constants/archive_span"));
    EXPECT_EQ(home.log_matching("archive settings editor cannot write constant archive_span").size(), 1u);
}

}  // namespace

namespace {

// The process of `program` that runs with this tree's LPHOME.
pid_t editor_pid(const std::string& program, const std::string& home) {
    const std::string want = "LPHOME=" + home;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        // The error code turns entries that are no process, or whose link cannot be read, into a
        // skip instead of an exception. The name compared is that of the running binary, so the
        // driver that has the editor as an argument does not match.
        std::error_code ec;
        auto target = std::filesystem::read_symlink(e.path() / "exe", ec);
        if (ec || target.filename() != program) continue;
        std::string env;
        if (zel::read_file((e.path() / "environ").string(), env) != 0) continue;
        // environ holds NAME=value strings that each end in a NUL. The whole string is compared,
        // so LPHOME=/t/a does not match LPHOME=/t/ab, and an editor started on another tree is
        // passed over.
        for (std::size_t at = 0, nul; (nul = env.find('\0', at)) != std::string::npos; at = nul + 1)
            if (env.compare(at, nul - at, want) == 0) return static_cast<pid_t>(std::stol(e.path().filename()));
    }
    return -1;
}

TEST_F(ConfigScreen, AnInterruptEndsBothEditorsWithStatus2AndWritesNothing) {
    auto before = constants();
    for (const char* program : {"zeldefaults", "arcmgr"}) {
        SCOPED_TRACE(program);
        auto pane = start(program);
        ASSERT_TRUE(pane->wait_for("F3=Save"));
        pane->type("7");
        pid_t pid = editor_pid(program, home.path());
        // The -1 of a failed search must not reach kill, where it would signal each process the
        // test may signal, and 0 would mean the test's own process group.
        ASSERT_GT(pid, 1);
        ASSERT_EQ(::kill(pid, SIGINT), 0);
        ASSERT_TRUE(pane->wait_for("[driver exited 2]"));
    }
    EXPECT_EQ(constants(), before);
}

}  // namespace
