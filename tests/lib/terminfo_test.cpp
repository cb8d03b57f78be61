// The compiled terminfo entry reader against the terminfo library's own
// answers: the same entry found in the same folders (in the library's
// order, or the system's alone for a set-user-id run), the same flags,
// numbers and strings, for every installed entry and for private ones
// (32-bit numbers, a hard-copy and a generic type, which the library's
// set-up refuses), odd names, and damaged files passed over alike.
#include "zelfiles.h"
#include "zelterminfo.h"
#include "zeltermtest.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <unistd.h>

#include <curses.h>
#include <term.h>

namespace {

using Answer = std::map<std::string, std::string>;
using EnvVars = std::map<std::string, std::string>;

using zeltest::in_child;
using zeltest::shown;

// Sets the terminfo variables for the child (missing or "" unsets).
void use_vars(const EnvVars& env) {
    for (const char* v : {"TERMINFO", "TERMINFO_DIRS", "HOME"}) {
        auto it = env.find(v);
        if (it == env.end() || it->second.empty()) ::unsetenv(v);
        else ::setenv(v, it->second.c_str(), 1);
    }
}

Answer lines_to_answer(const std::string& text) {
    Answer out;
    for (const auto& line : zel::split_lines(text)) {
        std::size_t sp = line.find(' ', 2);
        out[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
    }
    return out;
}

// What the library's set-up makes of `name`: "found" and one line per
// capability present, or "none". The screen size is the entry's own (no
// window or environment fills it in).
Answer library_answer(const std::string& name, const EnvVars& env) {
    return lines_to_answer(in_child([&] {
        use_vars(env);
        ::use_env(FALSE);
        int null = ::open("/dev/null", O_WRONLY);
        int err = 0;
        if (::setupterm(const_cast<char*>(name.c_str()), null, &err) != OK) return std::string("none\n");
        std::string out = "found\n";
        for (int i = 0; boolnames[i] != nullptr; ++i)
            if (::tigetflag(const_cast<char*>(boolnames[i])) > 0) out += std::string("f ") + boolnames[i] + "\n";
        for (int i = 0; numnames[i] != nullptr; ++i) {
            int v = ::tigetnum(const_cast<char*>(numnames[i]));
            if (v >= 0) out += std::string("n ") + numnames[i] + " " + std::to_string(v) + "\n";
        }
        for (int i = 0; strnames[i] != nullptr; ++i) {
            char* s = ::tigetstr(const_cast<char*>(strnames[i]));
            if (s == nullptr || s == reinterpret_cast<char*>(-1)) continue;
            out += std::string("s ") + strnames[i] + " " + shown(s) + "\n";
        }
        return out;
    }));
}

// The same for the reader.
Answer reader_answer(const std::string& name, const EnvVars& env,
                     zel::TermFolders which = zel::TermFolders::with_caller) {
    return lines_to_answer(in_child([&] {
        use_vars(env);
        std::optional<zel::TermEntry> e = zel::load_term_entry(name, which);
        if (!e) return std::string("none\n");
        std::string out = "found\n";
        for (int i = 0; boolnames[i] != nullptr; ++i)
            if (e->flag(boolnames[i])) out += std::string("f ") + boolnames[i] + "\n";
        for (int i = 0; numnames[i] != nullptr; ++i)
            if (long v = e->number(numnames[i]); v >= 0)
                out += std::string("n ") + numnames[i] + " " + std::to_string(v) + "\n";
        for (int i = 0; strnames[i] != nullptr; ++i)
            if (const std::string* s = e->string(strnames[i])) out += std::string("s ") + strnames[i] + " " + shown(*s) + "\n";
        return out;
    }));
}

void expect_same(const Answer& lib, const Answer& ours, const std::string& what) {
    for (const auto& [k, v] : lib) {
        auto it = ours.find(k);
        if (it == ours.end()) ADD_FAILURE() << what << ": the reader lacks " << k << " (library: " << v << ")";
        else EXPECT_EQ(it->second, v) << what << ": " << k;
    }
    for (const auto& [k, v] : ours)
        if (lib.find(k) == lib.end()) ADD_FAILURE() << what << ": the reader has " << k << " = " << v << " the library lacks";
}

// The library's set-up refuses a generic and a hard-copy type, which the
// reader reads like any other: for those the library must have refused;
// otherwise the answers are the same.
// True when the library found the entry.
bool expect_as_library(const std::string& name, const EnvVars& env, const std::string& what) {
    Answer lib = library_answer(name, env), ours = reader_answer(name, env);
    if (ours.count("f gn") != 0 || ours.count("f hc") != 0) EXPECT_EQ(lib, Answer({{"none", ""}})) << what;
    else expect_same(lib, ours, what);
    return lib.count("found") != 0;
}

// Entries of the test's own, compiled by the system's terminfo compiler: a
// plain one with odd padding, a generic type, 32-bit numbers with extended
// capabilities, and a printer (hard copy) with its non-hard-copy twin.
constexpr const char* kSource =
    "zelplain|plain test entry,\n"
    "\tam, cols#80, lines#24, cr=\\r, is1=\\E[1, is2=\\E[2$<5>x$<2.5*/>, is3=$<3>\\E[3$, ind=\\n$<bad>,\n"
    "zelgen|generic test entry,\n"
    "\tgn, cols#80, is2=\\Egen,\n"
    "zelbig|extended numbers test entry,\n"
    "\tcols#80, lines#40000, colors#0x1000000, pairs#0x10000, is2=\\E[big, Umine=\\E[u, XT,\n"
    "zeltwin|printer twin,\n"
    "\tos, cols#132, lines#66, cr=\\r, ind=\\n, ff=\\f, is1=\\E@, is2=\\E(B$<5>, is3=\\EP1,\n"
    "zelprt|printer test entry,\n"
    "\thc, use=zeltwin,\n";

class TerminfoReader : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(zeltest::compile_terminfo(home, "ti.src", kSource, dir), ""); }
    zeltest::HomeTree home;
    std::string dir = home / "terminfo";
};

TEST_F(TerminfoReader, EveryInstalledEntryAsTheLibraryReadsIt) {
    const EnvVars env{{"HOME", home / "nohome"}};
    const std::vector<std::string> names = zeltest::installed_term_types();
    ASSERT_FALSE(names.empty()) << "no terminfo entries installed";
    int found = 0;
    for (const auto& name : names) found += expect_as_library(name, env, name) ? 1 : 0;
    EXPECT_GT(found, 0);
}

TEST_F(TerminfoReader, PrivateEntriesAndOddNames) {
    struct Case {
        std::string name;
        EnvVars env;
        bool reader_finds;
    };
    const std::string nohome = home / "nohome";
    const std::vector<Case> cases = {
        {"zelnosuchtype", {{"HOME", nohome}}, false},
        {"zelplain", {{"TERMINFO", dir}}, true},
        {"zelbig", {{"TERMINFO", dir}}, true},
        {"zeltwin", {{"TERMINFO", dir}}, true},
        {"zelgen", {{"TERMINFO", dir}}, true},
        {"zelprt", {{"TERMINFO", dir}}, true},
        {"zelplain", {{"TERMINFO_DIRS", home / "none::" + dir}}, true},
        {"zelplain", {{"HOME", nohome}}, false},
        // Names that are no file name of the entry's folder.
        {"../v/vt100", {}, false},
        {"v/vt100", {}, false},
        {"", {}, false},
        {".", {}, false},
        {"..", {}, false},
        {std::string(300, 'v'), {}, false},
    };
    for (const auto& c : cases) {
        std::string what = shown(c.name.substr(0, 40));
        EXPECT_EQ(reader_answer(c.name, c.env).count("found"), c.reader_finds ? 1U : 0U) << what;
        expect_as_library(c.name, c.env, what);
    }
    // The hard-copy entry the library refuses reads as its twin without hc.
    const EnvVars env{{"TERMINFO", dir}};
    Answer printer = reader_answer("zelprt", env);
    ASSERT_EQ(printer.count("f hc"), 1U);
    printer.erase("f hc");
    expect_same(library_answer("zeltwin", env), printer, "zelprt as zeltwin");
}

// The bytes of `entry` with string `cap`'s offset replaced by `offset`.
std::string with_string_offset(const std::string& entry, const char* cap, int offset) {
    auto le16 = [&](std::size_t at) {
        return static_cast<int>(static_cast<unsigned char>(entry[at]) | (static_cast<unsigned char>(entry[at + 1]) << 8));
    };
    const std::size_t num_width = le16(0) == 0432 ? 2 : 4;
    std::size_t at = 12 + static_cast<std::size_t>(le16(2)) + static_cast<std::size_t>(le16(4));
    at += at % 2;
    at += static_cast<std::size_t>(le16(6)) * num_width;
    int index = 0;
    while (strnames[index] != nullptr && std::string_view(strnames[index]) != cap) ++index;
    at += static_cast<std::size_t>(index) * 2;
    std::string out = entry;
    out[at] = static_cast<char>(offset & 0xff);
    out[at + 1] = static_cast<char>((offset >> 8) & 0xff);
    return out;
}

// Which file counts when several folders hold the name: a different entry
// under the same name in each folder shows the order. Damaged files are
// passed over (or a damaged string left out) as the library does; a file
// under the hexadecimal name of the first letter is taken only where the
// library takes it. A set-user-id run searches the system's folders alone.
TEST_F(TerminfoReader, FoldersSearchedInTheLibrarysOrder) {
    std::string entry = home.read("terminfo/z/zelplain");
    std::string twin = home.read("terminfo/z/zeltwin");
    std::string big = home.read("terminfo/z/zelbig");
    const int table = static_cast<unsigned char>(entry[10]) | (static_cast<unsigned char>(entry[11]) << 8);
    home.write("t1/v/vt100", entry);
    home.write("h/.terminfo/v/vt100", twin);
    home.write("d1/v/vt100", big);
    home.write("d2/v/vt220", entry);
    home.write("bad/v/vt220", entry.substr(0, 40));
    home.write("badmagic/v/vt220", "\x1a\x02" + entry.substr(2));
    home.write("past/v/vt220", with_string_offset(entry, "cr", table + 100));
    home.write("atend/v/vt220", with_string_offset(entry, "cr", table));
    home.write("negative/v/vt220", with_string_offset(entry, "cr", 0xfffd));
    home.write("hex/76/vt220", twin);
    home.write("hex/7a/zelhexonly", twin);
    struct Case {
        std::string name;
        EnvVars env;
    };
    const std::vector<Case> cases = {
        {"vt100", {{"TERMINFO", home / "t1"}, {"HOME", home / "h"}, {"TERMINFO_DIRS", home / "d1"}}},
        {"vt100", {{"HOME", home / "h"}, {"TERMINFO_DIRS", home / "d1"}}},
        {"vt100", {{"TERMINFO_DIRS", home / "d1"}}},
        {"vt100", {{"TERMINFO_DIRS", ":" + home / "d1"}}},
        {"vt220", {{"TERMINFO", home / "bad"}, {"TERMINFO_DIRS", home / "d2"}}},
        {"vt220", {{"TERMINFO", home / "badmagic"}, {"TERMINFO_DIRS", home / "d2"}}},
        {"vt220", {{"TERMINFO", home / "past"}, {"TERMINFO_DIRS", home / "d2"}}},
        {"vt220", {{"TERMINFO", home / "atend"}, {"TERMINFO_DIRS", home / "d2"}}},
        {"vt220", {{"TERMINFO", home / "negative"}, {"TERMINFO_DIRS", home / "d2"}}},
        {"vt220", {{"TERMINFO", home / "hex"}}},
        {"zelhexonly", {{"TERMINFO", home / "hex"}}},
    };
    for (const auto& c : cases) {
        std::string what = c.name;
        for (const auto& [k, v] : c.env) what += " " + k + "=" + v;
        expect_as_library(c.name, c.env, what);
    }

    // Without the caller's folders: the system's entry, as with none set.
    const EnvVars all{{"TERMINFO", home / "t1"}, {"HOME", home / "h"}, {"TERMINFO_DIRS", home / "d1"}};
    expect_same(library_answer("vt100", {}), reader_answer("vt100", all, zel::TermFolders::system_only),
                "vt100 without the caller's folders");
    EXPECT_EQ(reader_answer("zelplain", {{"TERMINFO", dir}}, zel::TermFolders::system_only), Answer({{"none", ""}}));
}

}  // namespace
