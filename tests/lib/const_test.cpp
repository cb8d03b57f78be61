// The constants table and its readers: values by lines, defaults, ranges and
// the installation check's rules, key by key.
#include "zelconst.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace {

// One row of the reader test: the bytes put into the key's file and the number its reader must
// then return.
struct ConstCase {
    const char* key;
    std::optional<std::string> content;  // nullopt: no file
    int expected;
};

// Picks the integer reader by key name, so the rows below can stay plain data. at() throws for a
// name with no reader, so a mistyped key fails the test instead of being passed over.
int read_key(const std::string& key) {
    static const std::map<std::string, std::function<int()>> readers = {
        {"reqmax", zel::const_reqmax},       {"purgetime", zel::const_purgetime},
        {"formlength", zel::const_formlength}, {"times", zel::const_times},
        {"interval", zel::const_interval}};
    return readers.at(key)();
}

TEST(Constants, EachKeyReadsByLinesWithItsDefaultAndRange) {
    // Only the first line counts: 60 above 70 gives 60, and a blank line above 77 gives the
    // default 500. A leading number is enough, so "40 slots" gives 40, while "abc" falls back to
    // the default. A number out of range moves to the nearest bound, not to the default: 20000
    // gives 9999, and both 0 and -5 give 1. A long tail after the first line does not disturb the
    // 90 before it.
    const ConstCase cases[] = {
        {"reqmax", "300\n", 300},       {"reqmax", "500", 500},        {"reqmax", "20000\n", 9999},
        {"reqmax", "12000\n", 9999},    {"reqmax", std::nullopt, 500}, {"reqmax", "", 500},
        {"reqmax", "abc\n", 500},       {"reqmax", "0\n", 1},          {"reqmax", "-5\n", 1},
        {"reqmax", "40 slots\n", 40},   {"reqmax", "\n77\n", 500},
        {"reqmax", "60\n70\n", 60},     {"reqmax", std::string(5000, ' ') + "80\n", 500},
        {"reqmax", "90\n" + std::string(9000, 'x'), 90},
        {"purgetime", std::nullopt, 300}, {"purgetime", "45\n", 45},   {"purgetime", "x\n", 300},
        {"formlength", std::nullopt, 0},  {"formlength", "7\n", 7},    {"formlength", "7", 7},
        {"times", std::nullopt, 5},       {"times", "150\n", 100},     {"times", "8\n", 8},
        {"interval", std::nullopt, 300},  {"interval", "10\n", 60},    {"interval", "120\n", 120},
    };
    zeltest::HomeTree home;
    // The readers take no path argument, so the tree must be in use before the first of them is
    // called.
    home.use();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + (c.content ? "\"" + *c.content + "\"" : "missing"));
        // All rows share one tree. Without this removal a row with no content would read the file
        // left by the row before it, and the default would go untested.
        home.remove(std::string("constants/") + c.key);
        if (c.content) home.write(std::string("constants/") + c.key, *c.content);
        EXPECT_EQ(read_key(c.key), c.expected);
    }
}

// The plain reader hides a missing file behind 500. This one returns an empty optional instead, so
// a caller can tell "not set" from a file that really holds 500.
TEST(Constants, ReaderWithoutDefaultTellsAMissingReqmax) {
    zeltest::HomeTree home;
    home.use();
    home.remove("constants/reqmax");
    EXPECT_FALSE(zel::const_reqmax_file().has_value());
    home.write("constants/reqmax", "250\n");
    EXPECT_EQ(zel::const_reqmax_file(), 250);
}

}  // namespace

// ---------------------------------------------------------------------------
// The table of every key: what the programs use with the file missing, empty,
// holding a good value and holding a value out of range, and the
// installation check's verdict on each.

namespace {

using zel::ConstVerdict;

// What the programs use for a key: its own reader where the key has one,
// else the value read by the table's form, else the missing value.
std::string used_value(const std::string& key) {
    // Every reader is wrapped to return text, so numbers, switches and strings can be compared
    // with one expected column. Switches become words: on or off, and for pcount file or messages.
    static const std::map<std::string, std::function<std::string()>> readers = {
        {"acctlog", [] { return std::to_string(zel::const_acctlog()); }},
        {"attnspan", [] { return std::to_string(zel::const_attnspan(false)); }},
        {"fpattnspan", [] { return std::to_string(zel::const_attnspan(true)); }},
        {"destdefault", zel::const_destdefault},
        {"holddefault", zel::const_holddefault},
        {"purgedefault", zel::const_purgedefault},
        {"pagemax", [] { return std::to_string(zel::const_pagemax()); }},
        {"intnotify", [] { return std::string(zel::const_intnotify() ? "on" : "off"); }},
        {"suffix", [] { return zel::const_suffix(); }},
        {"ezpcap", [] { return zel::const_ezpcap(); }},
        {"lpdtimeout",
         [] {
             // The flags are part of the text, so a row checks them along with the seconds: 12
             // reads as "30 raised", and a missing or empty file as "300 missing". A plain "600"
             // also asserts that neither flag is set.
             auto t = zel::const_lpdtimeout();
             return std::to_string(t.seconds) + (t.missing ? " missing" : "") + (t.raised ? " raised" : "");
         }},
        {"opentimeout", [] { return std::to_string(zel::const_opentimeout()); }},
        {"tcdraintimer", [] { return std::to_string(zel::const_tcdraintimer()); }},
        {"mail", zel::const_mail},
        {"index", [] { return std::string(zel::const_index() ? "on" : "off"); }},
        {"pcount", [] { return std::string(zel::const_pcount() ? "file" : "messages"); }},
        {"reqmax", [] { return std::to_string(zel::const_reqmax()); }},
        {"purgetime", [] { return std::to_string(zel::const_purgetime()); }},
        {"formlength", [] { return std::to_string(zel::const_formlength()); }},
        {"times", [] { return std::to_string(zel::const_times()); }},
        {"interval", [] { return std::to_string(zel::const_interval()); }},
    };
    // A key's own reader wins, because it applies defaults and bounds that the general path need
    // not know. The general path requires a key that is in the table: the argument of value_or is
    // evaluated before the call, so k is dereferenced even when the file holds a value.
    if (auto r = readers.find(key); r != readers.end()) return r->second();
    const zel::ConstKey* k = zel::find_const_key(key);
    return zel::const_value(key).value_or(zel::const_missing_value(*k));
}

// The value used and the verdict are separate results, and neither follows from the other. For
// reqmax, 12000 is used as 9999 and still passes as ok. For opentimeout, "x" is used as 30 but
// judged a bad value. Both columns must be filled in for each row.
struct KeyCase {
    std::optional<std::string> content;  // nullopt: no file
    std::string used;                    // "$H" stands for the home tree
    ConstVerdict verdict;
};

const ConstVerdict ok = ConstVerdict::ok, missing = ConstVerdict::missing, too_long = ConstVerdict::too_long,
                   bad = ConstVerdict::bad_value;
const std::nullopt_t none = std::nullopt;

// Per key: missing, empty, valid, out of range (and the odd edge).
const std::map<std::string, std::vector<KeyCase>> kKeyCases = {
    {"acctlog", {{none, "-1", missing}, {"", "1", ok}, {"n\n", "0", ok}, {"y\n", "1", ok},
                 {"no accounting at all here\n", "0", too_long}}},
    {"archive_age", {{none, "1 Months", missing}, {"", "", ok}, {"10 Days\n", "10 Days", ok},
                     {"123456789 Months long\n", "123456789 ", too_long}}},
    {"archive_dir", {{none, "$H/archive", missing}, {"", "", ok}, {"/srv/arch extra\n", "/srv/arch", ok}}},
    {"archive_span", {{none, "3", missing}, {"", "", bad}, {"4\n", "4", ok}, {"x\n", "x", bad}}},
    {"archive_tdir", {{none, "$H/archive/tmp", missing}, {"/srv/t\n", "/srv/t", ok}}},
    {"archive_tmp", {{none, "7", missing}, {"365\n", "365", ok}, {"300000000\n", "300", bad}}},
    {"Archive_Mode", {{none, "normal", missing}, {"", "", bad}, {"TENX\n", "TENX", ok}, {"cd\n", "cd", bad}}},
    {"attnspan", {{none, "255", missing}, {"", "255", bad}, {"5399\n", "5399", ok}, {"30\n", "60", ok},
                  {"-5\n", "60", bad}}},
    {"capxref", {{none, "", missing}, {"0012:duplex:0012=1\n", "0012:duplex:0012=1\n", ok}}},
    {"destdefault", {{none, "", ok}, {"", "", bad}, {"office\n", "office", ok}, {"office", "office", ok},
                     {"nosuchprinter\n", "nosuchprinter", bad},
                     {"a-name-of-twenty-two-c\n", "a-name-of-twenty-t", too_long}}},
    {"ezpcap", {{none, "", ok}, {"", "", ok}, {"/etc/ez.table\nrest", "/etc/ez.table", ok}}},
    {"fmdefault", {{none, "stock", missing}, {"wide\n", "wide", ok}, {"a-form-of-16-chars\n", "a-form-of-16-c", ok}}},
    {"formlength", {{none, "0", ok}, {"7\n", "7", ok}, {"12\n", "0", ok}}},
    {"fpattnspan", {{none, "255", missing}, {"260\n", "260", ok}, {"10\n", "60", ok}}},
    {"holddefault", {{none, "resume", missing}, {"", "resume", bad}, {"hold\n", "hold", ok}, {"hold", "hold", ok},
                     {"HOLD\n", "HOLD", bad}}},
    {"index", {{none, "off", missing}, {"", "off", bad}, {"y\n", "on", ok}, {"Y\n", "off", bad}}},
    {"interval", {{none, "300", missing}, {"120\n", "120", ok}, {"10\n", "60", ok},
                  {"999999999\n", "999999999", bad}}},
    {"intnotify", {{none, "on", ok}, {"", "off", ok}, {"y\n", "on", ok}, {"n\n", "off", ok}}},
    {"lpdtimeout", {{none, "300 missing", missing}, {"", "300 missing", bad}, {"0\n", "0", ok},
                    {"12\n", "30 raised", ok}, {"600\n", "600", ok}}},
    {"mail", {{none, "y", missing}, {"", "y", bad}, {"n\n", "n", ok}, {"maybe\n", "m", bad}}},
    {"modeldefault", {{none, "lpstandard", missing}, {"lpstandard\n", "lpstandard", ok},
                      {"nomodel\n", "nomodel", bad}}},
    {"msgqnumb", {{none, "22222", missing}, {"4711\n", "4711", ok}, {"4711", "4711", bad}}},
    {"number", {{none, "0001", missing}, {"0042\n", "0042", ok}}},
    {"opentimeout", {{none, "30", missing}, {"0\n", "0", ok}, {"x\n", "30", bad}}},
    {"pagemax", {{none, "2000000000", ok}, {"", "2000000000", bad}, {"0\n", "2000000000", ok},
                 {"50\n", "50", ok}}},
    {"pcount", {{none, "file", ok}, {"n\n", "messages", ok}, {"N\n", "file", ok}}},
    {"purgedefault", {{none, "purge", missing}, {"nopurge\n", "nopurge", ok}, {"../x\n", "purge", bad}}},
    {"purgetime", {{none, "300", missing}, {"45\n", "45", ok}, {"-1\n", "300", bad}}},
    {"reqmax", {{none, "500", missing}, {"", "500", bad}, {"5900\n", "5900", ok}, {"12000\n", "9999", ok},
                {"0\n", "1", ok}}},
    {"stty", {{none, std::string(zel::kDefaultSttyText), missing}, {"19200 cs8\n", "19200 cs8", ok}}},
    {"suffix", {{none, "", ok}, {"ps\n", "ps", ok}, {"ps", "ps", ok}, {"post\n", "pos", ok}, {"a/\n", "", ok}}},
    {"tcdraintimer", {{none, "90", missing}, {"5\n", "5", ok}}},
    {"times", {{none, "5", missing}, {"150\n", "100", ok}, {"8\n", "8", ok}}},
    {"typedefault", {{none, "dumb", missing}, {"ncrlp132\n", "ncrlp132", ok}}},
    {"TenX_Active", {{none, "1,n,y", missing}, {"2,Y,n\n", "2,Y,n", ok}, {"3,y,n\n", "3,y,n", bad},
                     {"1,n,x\n", "1,n,x", bad}}},
    {"TenX_Archive_1", {{none, "$H/TenX_Archive_1", missing}, {"/cd/one\n", "/cd/one", ok}}},
    {"TenX_Archive_2", {{none, "$H/TenX_Archive_2", missing}, {"/cd/two\n", "/cd/two", ok}}},
    {"TenX_Constants_Dir", {{none, "$H/constants", missing}, {"/cd/c\n", "/cd/c", ok}}},
    {"TenX_Full_Point", {{none, "600", missing}, {"640\n", "640", ok}, {"64x\n", "64x", bad}}},
    {"TenX_Interval", {{none, "30", missing}, {"999\n", "999", ok}}},
    {"TenX_Lock", {{none, "0", missing}, {"1\n", "1", ok}}},
    {"TenX_Mount_Point", {{none, "$H/TenX_Mount_Point", missing}, {"/mnt/cd\n", "/mnt/cd", ok}}},
    {"TenX_Notify_Address", {{none, "/dev/console", missing}, {"ops@host\n", "ops@host", ok}}},
    {"TenX_Notify_User", {{none, "/root", missing}, {"operator1\n", "operator", ok}}},
    {"TenX_Times", {{none, "10", missing}, {"5\n", "5", ok}}},
};

// Walks the library's own table and not the list of cases, so a key added to the table without
// cases here fails the test.
TEST(ConstantsTable, EveryKeyMissingEmptyValidAndOutOfRange) {
    zeltest::HomeTree home;
    home.use();
    // The verdicts on destdefault and modeldefault depend on what exists in the tree. The printer
    // "office" and the model "lpstandard" are made here so that their rows come out ok, while
    // "nosuchprinter" and "nomodel" stay absent and are judged bad.
    std::filesystem::create_directories(home / "printers/office");
    std::filesystem::create_directories(home / "model");
    home.write("model/lpstandard", "#!/bin/sh\n");
    std::size_t freeprints = 0;
    for (const zel::ConstKey& k : zel::const_table()) {
        std::string key(k.name);
        // These keys have no rows in kKeyCases and are covered by a test of their own. They are
        // counted so that the skip cannot hide a key that was added or lost.
        if (key.starts_with("freeprint0")) {
            ++freeprints;
            continue;
        }
        // Checked first so that a key without cases is named in the failure. The at() below would
        // only throw.
        ASSERT_TRUE(kKeyCases.count(key)) << "no cases for key " << key;
        for (const KeyCase& c : kKeyCases.at(key)) {
            SCOPED_TRACE(key + " = " + (c.content ? "\"" + *c.content + "\"" : "missing"));
            home.remove("constants/" + key);
            if (c.content) home.write("constants/" + key, *c.content);
            std::string want = c.used;
            // The mark is recognised only at the start, and its two characters are dropped:
            // "$H/archive" becomes the tree's path followed by "/archive".
            if (want.starts_with("$H")) want = home.path() + want.substr(2);
            // For "number" only the verdict is compared. The used column of its rows is not
            // checked by this test.
            if (key != "number") {
                EXPECT_EQ(used_value(key), want);
            }
            // The check is handed the content itself, while used_value goes through the file
            // written above, so both views are tested on the same bytes.
            EXPECT_EQ(zel::check_constant(k, c.content, home.path()), c.verdict);
        }
    }
    EXPECT_EQ(freeprints, 8u);
    // The opposite direction: the loop above never reaches rows whose key is not in the table, so
    // a misspelt or retired key would otherwise sit here untested.
    for (const auto& [key, cases] : kKeyCases) EXPECT_NE(zel::find_const_key(key), nullptr) << key;
}

// Unlike the keys read by lines, the value needs no newline and may hold control bytes.
TEST(ConstantsTable, FreePrintSelectionIsTakenAsItsBytes) {
    zeltest::HomeTree home;
    home.use();
    const zel::ConstKey* k = zel::find_const_key("freeprint03");
    ASSERT_NE(k, nullptr);
    home.remove("constants/freeprint03");
    EXPECT_FALSE(zel::const_freeprint(3).has_value());
    EXPECT_EQ(zel::check_constant(*k, std::nullopt, home.path()), ConstVerdict::missing);
    // The hex escape ends at Q, which is not a hex digit, so the file holds five bytes: 0x1b,
    // three times Q, and 3.
    home.write("constants/freeprint03", "\x1bQQQ3");
    EXPECT_EQ(zel::const_freeprint(3), "\x1bQQQ3");
    // The text has 28 bytes and the reader keeps the first 25, dropping "789". The value stays
    // usable although the installation check reports it as too long.
    home.write("constants/freeprint03", "SELECT-PORT-THREE-0123456789");
    EXPECT_EQ(zel::const_freeprint(3), "SELECT-PORT-THREE-0123456");
    EXPECT_EQ(zel::check_constant(*k, "SELECT-PORT-THREE-0123456789", home.path()), ConstVerdict::too_long);
    EXPECT_FALSE(zel::const_freeprint(9).has_value());
}

TEST(ConstantsTable, InstallationCheckCoversAllButFiveKeys) {
    std::vector<std::string> unchecked;
    std::size_t checked = 0;
    for (const zel::ConstKey& k : zel::const_table()) {
        if (k.checked) ++checked;
        else unchecked.emplace_back(k.name);
        // Compares addresses, not names. The lookup gives one entry per name, so if two entries
        // shared a name, at least one of them would not be found as itself. The loop variable must
        // stay a reference for this to work.
        EXPECT_EQ(zel::find_const_key(k.name), &k) << k.name << " is in the table twice";
    }
    // With the five unchecked keys this makes 53 in the table: the 45 that have rows in kKeyCases
    // and the eight freeprint keys. A new key changes one of these two expectations.
    EXPECT_EQ(checked, 48u);
    // The comparison includes order, so the names must stand in the order in which the table lists
    // them.
    EXPECT_EQ(unchecked, (std::vector<std::string>{"ezpcap", "formlength", "intnotify", "pcount", "suffix"}));
    EXPECT_EQ(zel::find_const_key("archive_mode"), nullptr);  // case matters
}

TEST(ConstantsTable, WriterReplacesTheFileWholeWithMode0644UnderTheUmask) {
    zeltest::HomeTree home;
    home.use();
    // The umask belongs to the whole process, so it is put back right after the write and before
    // any check, or later tests would create files with the wrong mode. Here 0644 without the bits
    // of 027 leaves 0640.
    mode_t old = ::umask(027);
    // The value is passed without a line end. The writer adds it, as the "7\n" read back shows.
    EXPECT_EQ(zel::write_constant("times", "7"), 0);
    ::umask(old);
    EXPECT_EQ(home.read("constants/times"), "7\n");
    struct stat st {};
    ASSERT_EQ(::stat((home / "constants/times").c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so one of those set by
    // mistake would fail too.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A newline would split the value over two lines, of which a reader by lines sees only the
    // first; the other value ends in a control byte. errno is cleared each time so that an EINVAL
    // left from the first refusal cannot satisfy the second.
    for (const char* bad : {"a\nb", "x\x1b"}) {
        errno = 0;
        EXPECT_EQ(zel::write_constant("times", bad), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    // A key is a bare name, and one that climbs out of the constants directory is refused. The
    // read below shows that none of the three refusals touched the file written earlier.
    EXPECT_EQ(zel::write_constant("../times", "1"), -1);
    EXPECT_EQ(home.read("constants/times"), "7\n");
}

}  // namespace
