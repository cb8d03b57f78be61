// The settings of zeldefaults and arcmgr without a terminal: the stty line
// taken apart and rebuilt, what a missing file shows, and saves that write
// exactly the changed keys (mode 0644 under the umask) and report a key that
// cannot be written.
#include "zelarcvals.h"
#include "zeldefvals.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

// Yields 0 when stat fails, so a missing file shows up as a mismatch against 0644. The mask strips
// the file type bits but keeps setuid, setgid and sticky, so a stray one of those also breaks the
// comparison.
unsigned mode_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Every constants file of the tree and its text.
std::map<std::string, std::string> constants_of(const zeltest::HomeTree& h) {
    std::map<std::string, std::string> out;
    // Directories are skipped and not descended into, so a key blocked by a directory does not
    // appear in the map.
    for (const auto& e : std::filesystem::directory_iterator(h / "constants"))
        if (e.is_regular_file()) out[e.path().filename()] = h.read("constants/" + e.path().filename().string());
    return out;
}

// Empties the constants directory except for number and msgqnumb, so that load_values meets
// missing files. remove_all takes directories with their contents as well.
void clear_constants(const zeltest::HomeTree& h) {
    for (const auto& e : std::filesystem::directory_iterator(h / "constants"))
        if (e.path().filename() != "number" && e.path().filename() != "msgqnumb") std::filesystem::remove_all(e.path());
}

TEST(DefaultsStty, LinesTakenApartAndRebuilt) {
    struct Case {
        const char* line;
        zeldef::SttyParts parts;
        const char* rebuilt;
    };
    // Each row gives the stored line, the parts expected from it and the line built from those
    // parts. The empty line yields the defaults, and the third row feeds that rebuilt line back in
    // to show it is stable. In the fourth, cs7 is filled in, parodd alone means odd parity and
    // ctsxon without ixon means hardware flow.
    const Case cases[] = {
        {"19200 cs8 -cstopb -parenb ixon -ixany clocal hupcl -opost ",
         {"19200", "8", "1", "none", "software", {"hupcl", "-opost"}},
         "19200 cs8 -cstopb -parenb ixon -ixany clocal hupcl -opost "},
        {"", {"9600", "7", "1", "even", "both", {}},
         "9600 cs7 -cstopb parenb -parodd ixon -ixany ctsxon -rtsxoff -clocal "},
        {"9600 cs7 -cstopb parenb -parodd ixon -ixany ctsxon -rtsxoff -clocal ",
         {"9600", "7", "1", "even", "both", {}},
         "9600 cs7 -cstopb parenb -parodd ixon -ixany ctsxon -rtsxoff -clocal "},
        {"2400 cstopb parodd ctsxon  tab3", {"2400", "7", "2", "odd", "hardware", {"tab3"}},
         "2400 cs7 cstopb parenb parodd ctsxon -rtsxoff -clocal tab3 "},
        // The last word that sets a part counts; unknown words are dropped.
        {"300 1200 cs8 cs7 -parenb parodd nonsense -ixany", {"1200", "7", "1", "odd", "both", {}},
         "1200 cs7 -cstopb parenb parodd ixon -ixany ctsxon -rtsxoff -clocal "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        zeldef::SttyParts p = zeldef::split_stty(c.line);
        EXPECT_EQ(p, c.parts);
        // Builds from the parts just split, not from the expected ones, so the whole path from
        // stored line to saved line is exercised.
        EXPECT_EQ(zeldef::build_stty(p), c.rebuilt);
    }
    // With 8 data bits the builder writes -parenb whatever the parity field says: even is given
    // here, yet no parity is enabled.
    zeldef::SttyParts eight{"9600", "8", "1", "even", "both", {}};
    EXPECT_EQ(zeldef::build_stty(eight), "9600 cs8 -cstopb -parenb ixon -ixany ctsxon -rtsxoff -clocal ");
}

TEST(DefaultsValues, MissingFilesShowWhatTheProgramsUse) {
    zeltest::HomeTree h;
    h.use();
    clear_constants(h);
    zeldef::Loaded l = zeldef::load_values(h.path());
    // No default destination until one is set: an empty field.
    const std::vector<std::string> want = {"", "stock", "n", "y", "300", "300", "500", "300",
                                           "5",   "y",     "255", "30", "n", "dumb", "lpstandard", ""};
    // The list above is matched by position, so its order must follow the setting indexes. A
    // mismatch prints the key's name.
    for (int s = 0; s < zeldef::kSettings; ++s)
        EXPECT_EQ(l.values.text[static_cast<std::size_t>(s)], want[static_cast<std::size_t>(s)])
            << zeldef::kSettingInfo[static_cast<std::size_t>(s)].key;
    // A missing stty file is not the same as an empty line: split_stty("") leaves the extra
    // options empty, while here ten of them are filled in.
    EXPECT_EQ(l.values.stty, (zeldef::SttyParts{"9600", "7", "1", "even", "both",
                                                 {"hupcl", "opost", "onlcr", "-olcuc", "cr0", "nl0", "bs0", "ff0",
                                                  "vt0", "tab3"}}));
    // Falling back to a default does not hide the failed read; the keys are still reported.
    EXPECT_EQ(l.unreadable.size(), 16u);
}

// Stored text is reduced to what a field can hold: only the first word of the destination is kept,
// 12000 is cut to the four characters 1200, HOLD in capitals does not count as hold, and a missing
// final newline does no harm.
TEST(DefaultsValues, FilesShownAsTheEditorReadsThem) {
    zeltest::HomeTree h;
    h.use();
    h.write("constants/destdefault", "office extra words\n");
    h.write("constants/holddefault", "HOLD\n");
    h.write("constants/purgedefault", "nopurge\n");
    h.write("constants/mail", "no\n");
    h.write("constants/reqmax", "12000\n");
    h.write("constants/times", "7");
    zeldef::Loaded l = zeldef::load_values(h.path());
    EXPECT_EQ(l.values.text[zeldef::kDestdefault], "office");
    EXPECT_EQ(l.values.text[zeldef::kHolddefault], "n");
    EXPECT_EQ(l.values.text[zeldef::kPurgedefault], "n");
    EXPECT_EQ(l.values.text[zeldef::kMail], "n");
    EXPECT_EQ(l.values.text[zeldef::kReqmax], "1200");
    EXPECT_EQ(l.values.text[zeldef::kTimes], "7");
}

TEST(DefaultsValues, SaveWritesExactlyTheChangedKeys) {
    zeltest::HomeTree h;
    h.use();
    clear_constants(h);
    h.write("constants/reqmax", "5900\n");
    zeldef::Values start = zeldef::load_values(h.path()).values;
    zeldef::Values now = start;
    std::vector<std::string> written;
    // Saving with nothing changed must write nothing, even though most files are missing and their
    // values are only defaults.
    EXPECT_TRUE(zeldef::save_changed(start, now, written).empty());
    EXPECT_TRUE(written.empty());

    now.text[zeldef::kHolddefault] = "y";
    now.text[zeldef::kReqmax] = "600";
    // Only the data bits change; parity stays even in the parts, but the saved line below carries
    // -parenb because of the 8 bits.
    now.stty.data = "8";
    auto before = constants_of(h);
    // Fixes the umask so that the 0644 checked below does not depend on the caller's. EXPECT_TRUE
    // does not leave the test on failure, so the old mask is still put back.
    mode_t old = ::umask(022);
    EXPECT_TRUE(zeldef::save_changed(start, now, written).empty());
    ::umask(old);
    EXPECT_EQ(written, (std::vector<std::string>{"holddefault", "reqmax", "stty"}));
    auto after = constants_of(h);
    // The field's y is stored as the word hold, not as the letter.
    EXPECT_EQ(after["holddefault"], "hold\n");
    EXPECT_EQ(after["reqmax"], "600\n");
    EXPECT_EQ(after["stty"],
              "9600 cs8 -cstopb -parenb ixon -ixany ctsxon -rtsxoff -clocal hupcl opost onlcr -olcuc cr0 nl0 bs0 "
              "ff0 vt0 tab3 \n");
    for (const char* k : {"holddefault", "reqmax", "stty"}) EXPECT_EQ(mode_of(h / (std::string("constants/") + k)), 0644u) << k;
    // Drops the three changed keys and compares the rest, which catches any other file altered,
    // added or removed. holddefault and stty had no file before the save, so only reqmax must be
    // erased from both maps.
    after.erase("holddefault");
    after.erase("stty");
    before.erase("reqmax");
    after.erase("reqmax");
    EXPECT_EQ(after, before);
}

TEST(DefaultsValues, AKeyThatCannotBeWrittenIsReportedAndTheOthersWritten) {
    zeltest::HomeTree h;
    h.use();
    clear_constants(h);
    // A non-empty directory in the key's place cannot be opened for writing or replaced by a
    // rename, even by root, whom permission bits would not stop. It must be made after
    // clear_constants, which would delete it.
    std::filesystem::create_directories(h / "constants/times/blocker");
    zeldef::Values start = zeldef::load_values(h.path()).values;
    zeldef::Values now = start;
    now.text[zeldef::kTimes] = "9";
    now.text[zeldef::kMail] = "n";
    std::vector<std::string> written;
    auto failed = zeldef::save_changed(start, now, written);
    // Stops the test here unless there is exactly one failure, since failed[0] is read next.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].key, "times");
    EXPECT_NE(failed[0].err, 0);
    // mail is saved despite the failure of times, and the failed key is not listed as written.
    EXPECT_EQ(written, std::vector<std::string>{"mail"});
    EXPECT_EQ(h.read("constants/mail"), "n\n");
}

TEST(ArchiveValues, AgeSplitAndBuilt) {
    struct Case {
        const char* stored;
        const char* number;
        const char* unit;
        const char* rebuilt;
    };
    // The number is cut to three characters, so 12345 Days becomes 123 Days. A missing or unknown
    // unit falls back to months, as in 5 weeks. An empty number is kept empty, which leaves a
    // leading space in the rebuilt text.
    const Case cases[] = {{"1 Months", "1", "M", "1 Months"}, {"10 Days", "10", "D", "10 Days"},
                          {"2 Years", "2", "Y", "2 Years"},   {"5 weeks", "5", "M", "5 Months"},
                          {"7", "7", "M", "7 Months"},        {"12345 Days", "123", "D", "123 Days"},
                          {"", "", "M", " Months"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        std::string number, unit;
        zelarc::split_age(c.stored, number, unit);
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(unit, c.unit);
        EXPECT_EQ(zelarc::build_age(number, unit), c.rebuilt);
    }
}

TEST(ArchiveValues, MissingFilesShowTheDefaultsAndLogTheSixPlainKeys) {
    zeltest::HomeTree h;
    h.use();
    clear_constants(h);
    zelarc::Loaded l = zelarc::load_values(h.path());
    // Fewer keys are logged than values checked below: a missing file can yield its default
    // without an entry here.
    EXPECT_EQ(l.logged.size(), 6u);
    const zelarc::Values& v = l.values;
    EXPECT_EQ(v.text[zelarc::kMode], "normal");
    // Both directory defaults are derived from the home tree passed to load_values, not from a
    // fixed path.
    EXPECT_EQ(v.text[zelarc::kDir], h / "archive");
    EXPECT_EQ(v.text[zelarc::kTdir], h / "archive/tmp");
    EXPECT_EQ(v.age_number, "1");
    EXPECT_EQ(v.age_unit, "M");
    EXPECT_EQ(v.text[zelarc::kSpan], "3");
    EXPECT_EQ(v.text[zelarc::kTmp], "7");
    EXPECT_EQ(v.active_flag, "y");
    EXPECT_EQ(v.text[zelarc::kNotifyUser], "/root");
    EXPECT_EQ(v.text[zelarc::kFullPoint], "600");
    EXPECT_FALSE(zelarc::tenx(v));
}

TEST(ArchiveValues, SaveWritesTheChangedKeysAndTheCdSetKeysOnlyInTenxMode) {
    zeltest::HomeTree h;
    h.use();
    clear_constants(h);
    // The active flag is the last character of this text; the 2,Y, before it has to survive a
    // save.
    h.write("constants/TenX_Active", "2,Y,n\n");
    zelarc::Values start = zelarc::load_values(h.path()).values;
    zelarc::Values now = start;
    now.age_number = "10";
    now.age_unit = "D";
    now.text[zelarc::kFullPoint] = "640";  // a CD-set key, not written in normal mode
    std::vector<std::string> written;
    EXPECT_TRUE(zelarc::save_changed(start, now, written).empty());
    // The changed full point is absent from the list because the mode is still normal.
    EXPECT_EQ(written, std::vector<std::string>{"archive_age"});
    EXPECT_EQ(h.read("constants/archive_age"), "10 Days\n");
    EXPECT_FALSE(h.exists("constants/TenX_Full_Point"));

    now.text[zelarc::kMode] = "tenx";
    now.active_flag = "y";
    written.clear();
    // Stands for the state after the first save: the age matches the new values, so archive_age is
    // not written again. The full point still differs, so the switch to tenx now gets it written.
    zelarc::Values saved = start;
    saved.age_number = "10";
    saved.age_unit = "D";
    EXPECT_TRUE(zelarc::save_changed(saved, now, written).empty());
    EXPECT_EQ(written, (std::vector<std::string>{"Archive_Mode", "TenX_Active", "TenX_Full_Point"}));
    EXPECT_EQ(h.read("constants/Archive_Mode"), "tenx\n");
    // Only the flag changes, from 2,Y,n to 2,Y,y.
    EXPECT_EQ(h.read("constants/TenX_Active"), "2,Y,y\n");  // the first four characters as read
    EXPECT_EQ(h.read("constants/TenX_Full_Point"), "640\n");
    EXPECT_FALSE(h.exists("constants/TenX_Lock"));
}

}  // namespace
