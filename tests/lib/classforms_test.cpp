// Class files, form directories and printer-control sets.
#include "zelclsfrm.h"
#include "zeltest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zel;

namespace {

// Names that must never become a path.
const std::vector<std::string> kHostileNames = {
    "", "../x", "a/b", ".hidden", "x\ny", std::string(300, 'n'), "$(touch CANARY)", "/abs",
};

}  // namespace

// FileError tests true when something went wrong, so ASSERT_FALSE on a call means it succeeded. A
// text without a state line counts as accepting, and a state line with no members after it is a
// complete class.
TEST(ClassFile, ParseCases) {
    struct Case {
        const char* name;
        std::string text;
        bool accept;
        std::vector<std::string> members;
    };
    const Case cases[] = {
        {"accepting", ".accept\nlp1\nlp2\n", true, {"lp1", "lp2"}},
        {"rejecting", ".reject\nlp1\n", false, {"lp1"}},
        {"state only", ".accept\n", true, {}},
        {"empty file", "", true, {}},
        {"no state line", "lp1\nlp2\n", true, {"lp1", "lp2"}},
        // A member name that begins another is a member of its own.
        {"names kept whole", ".accept\nlp\nlp0\nverylongname14\n", true, {"lp", "lp0", "verylongname14"}},
        {"last line unterminated", ".reject\nlp1\nlp2", false, {"lp1", "lp2"}},
        {"empty lines skipped", ".accept\n\nlp1\n\n", true, {"lp1"}},
    };
    for (const Case& c : cases) {
        ClassFile cls;
        // Start from the opposite state, so a parse that never sets accept fails here. For "empty
        // file" the flag goes in as false and must come out true.
        cls.accept = !c.accept;
        FileError e = parse_class(c.text, cls);
        ASSERT_FALSE(e) << c.name << ": " << e.what;
        EXPECT_EQ(cls.accept, c.accept) << c.name;
        EXPECT_EQ(cls.members, c.members) << c.name;
    }
}

// The member limit lies between this table and the one above: "verylongname14" has 14 characters
// and parses, "fifteencharsxyz" has 15 and is refused.
TEST(ClassFile, RefusedTexts) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"member with a blank", ".accept\nlp1 lp2\n"},
        {"member of 15 characters", ".accept\nfifteencharsxyz\n"},
        {"member with a slash", ".accept\n../etc\n"},
        {"member with a carriage return", ".accept\nlp1\r\n"},
        {"state line not first", "lp1\n.reject\n"},
        {"unknown state", ".acceptx\nlp1\n"},
        {"state line with trailing blank", ".reject \nlp1\n"},
        {"over-long file", ".accept\n" + std::string(kClassFileMax, 'x')},
    };
    for (const Case& c : cases) {
        ClassFile cls;
        // A marker for the failure path: a refused text must leave the caller's members alone,
        // even when good lines such as "lp1" come before the bad one.
        cls.members = {"kept"};
        FileError e = parse_class(c.text, cls);
        EXPECT_TRUE(e) << c.name;
        EXPECT_EQ(cls.members, std::vector<std::string>{"kept"}) << c.name;
    }
}

TEST(ClassFile, WriteReadAndStateChangeByteForByte) {
    zeltest::HomeTree h;
    ClassFile cls{true, {"lp1", "lp10", "lp2"}};
    // The last argument allows creation. With false, a class that has no file yet is an error and
    // no file appears.
    EXPECT_TRUE(write_class(h.path(), "office", cls, false));  // not created unless asked
    EXPECT_FALSE(h.exists("classes/office"));
    ASSERT_FALSE(write_class(h.path(), "office", cls, true));
    // Members are written in the order given, not sorted, one to a line after the state line.
    EXPECT_EQ(h.read("classes/office"), ".accept\nlp1\nlp10\nlp2\n");

    ClassFile back;
    ASSERT_FALSE(read_class(h.path(), "office", back));
    EXPECT_EQ(back.members, cls.members);
    // accept_reject_word returns an optional, and "reject" is one of its two exact words, so it
    // can be dereferenced here. A state change is a read, a flipped flag and a write of the whole
    // class.
    back.accept = *accept_reject_word("reject");
    ASSERT_FALSE(write_class(h.path(), "office", back, false));
    EXPECT_EQ(h.read("classes/office"), ".reject\nlp1\nlp10\nlp2\n");

    // A refused member leaves the file as it was.
    back.members.push_back("lp3\n.accept");
    // The newline inside this name would put a second state line into the file, so the member has
    // to be checked before the old content is touched.
    EXPECT_TRUE(write_class(h.path(), "office", back, false));
    EXPECT_EQ(h.read("classes/office"), ".reject\nlp1\nlp10\nlp2\n");

    h.write("classes/broken", ".accept\nlp1 lp2\n");
    FileError e = read_class(h.path(), "broken", back);
    ASSERT_TRUE(e);
    EXPECT_NE(e.what.find("line 2"), std::string::npos) << e.what;
}

TEST(ClassFile, AcceptRejectWordIsExact) {
    EXPECT_EQ(accept_reject_word("accept"), std::optional<bool>(true));
    EXPECT_EQ(accept_reject_word("reject"), std::optional<bool>(false));
    // Nothing is trimmed, case-folded or completed from a prefix. The empty optional keeps "no
    // such word" apart from reject, which is false.
    for (const char* w : {"", "accept\n", "reject\nlp1", "Accept", "acceptx", " accept", "rej"})
        EXPECT_FALSE(accept_reject_word(w).has_value()) << w;
}

// The test moves into the home tree first, so a relative path or a command run from one of the
// names would leave its trace where the checks at the end look.
TEST(ClassFile, HostileNamesNeverBecomePaths) {
    zeltest::HomeTree h;
    ::chdir(h.path().c_str());
    for (const std::string& n : kHostileNames) {
        ClassFile cls;
        EXPECT_TRUE(write_class(h.path(), n, cls, true)) << n;
        EXPECT_TRUE(read_class(h.path(), n, cls)) << n;
        EXPECT_TRUE(write_form(h.path(), n, "66", {})) << n;
        // Deleting a form that does not exist succeeds, so an error here comes from the name
        // itself and not from the missing directory.
        EXPECT_TRUE(delete_form(h.path(), n)) << n;
        EXPECT_TRUE(write_control(h.path(), n, {})) << n;
        EXPECT_TRUE(delete_control(h.path(), n)) << n;
    }
    // "../x" joined to classes/ would land here, directly in the home directory.
    EXPECT_FALSE(h.exists("x"));
    EXPECT_FALSE(h.exists("classes/CANARY"));
    EXPECT_FALSE(h.exists("CANARY"));
}

// The names come back sorted although zeta is written first, and both the dot file and the
// subdirectory are left out.
TEST(ClassFile, ListClasses) {
    zeltest::HomeTree h;
    h.write("classes/zeta", ".accept\n");
    h.write("classes/alpha", ".accept\n");
    h.write("classes/.hidden", ".accept\n");
    ::mkdir((h / "classes/adir").c_str(), 0755);
    std::vector<std::string> names;
    ASSERT_EQ(list_classes(h.path(), names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "zeta"}));
}

TEST(Forms, WriteReadAndDelete) {
    zeltest::HomeTree h;
    // The length of 4 is needed because the bytes include a NUL. The literal is split after \x1b
    // because E is a hex digit and would otherwise join the escape.
    h.write("tmp/escapes", std::string("\x1b" "E\x00\xff", 4));
    std::string src = h / "tmp/escapes";

    FormInfo info;
    // Reading a form that does not exist is no error: the call succeeds, exists is false and the
    // page length is 0.
    ASSERT_FALSE(read_form(h.path(), "letter", info));
    EXPECT_FALSE(info.exists);
    EXPECT_EQ(form_page_length(h.path(), "letter"), 0);

    // Set copies the bytes of the source into download and records the source's path in
    // name.download.
    ASSERT_FALSE(write_form(h.path(), "letter", "100", {CopyAction::Set, src}));
    EXPECT_EQ(h.read("forms/letter/lines"), "100\n");
    EXPECT_EQ(h.read("forms/letter/download"), std::string("\x1b" "E\x00\xff", 4));
    EXPECT_EQ(h.read("forms/letter/name.download"), src);
    ASSERT_FALSE(read_form(h.path(), "letter", info));
    EXPECT_TRUE(info.exists);
    EXPECT_EQ(info.lines, "100");
    EXPECT_TRUE(info.download.present);
    EXPECT_EQ(info.download.source, src);
    EXPECT_EQ(form_page_length(h.path(), "letter"), 100);

    // An empty page length writes just the newline; Keep leaves the download.
    ASSERT_FALSE(write_form(h.path(), "letter", "", {}));
    EXPECT_EQ(h.read("forms/letter/lines"), "\n");
    EXPECT_EQ(form_page_length(h.path(), "letter"), 0);
    EXPECT_TRUE(h.exists("forms/letter/download"));

    // A source that is not a regular file is refused; the old download stays.
    EXPECT_TRUE(write_form(h.path(), "letter", "66", {CopyAction::Set, h / "tmp"}));
    EXPECT_TRUE(write_form(h.path(), "letter", "66", {CopyAction::Set, h / "tmp/none"}));
    EXPECT_TRUE(write_form(h.path(), "letter", "66", {CopyAction::Set, src + "\nx"}));
    EXPECT_EQ(h.read("forms/letter/name.download"), src);

    // Remove takes the copy and the record of its source away together.
    ASSERT_FALSE(write_form(h.path(), "letter", "66", {CopyAction::Remove, ""}));
    EXPECT_FALSE(h.exists("forms/letter/download"));
    EXPECT_FALSE(h.exists("forms/letter/name.download"));

    // A page length is at most three digits: "100" was taken above, "1000" is not. The caller
    // passes no newline, since write_form adds it.
    for (const char* bad : {"1000", "6a", "-1", "6\n"})
        EXPECT_TRUE(write_form(h.path(), "letter", bad, {})) << bad;

    // A file that write_form never makes must not stop the directory from being deleted.
    h.write("forms/letter/extra", "x");
    ASSERT_FALSE(delete_form(h.path(), "letter"));
    EXPECT_FALSE(h.exists("forms/letter"));
    EXPECT_FALSE(delete_form(h.path(), "letter"));  // already gone
}

TEST(Forms, PageLengthIsTheFirstWord) {
    zeltest::HomeTree h;
    ::mkdir((h / "forms/f").c_str(), 0755);
    struct Case {
        const char* lines;
        int want;
    };
    // Leading blanks are skipped and the number ends at the next blank, so "  48 extra" gives 48.
    // Text that does not start with a digit gives 0, the same as an empty file, and the final
    // newline is optional.
    const Case cases[] = {{"72\n", 72}, {"  48 extra\n", 48}, {"", 0}, {"\n", 0}, {"x1\n", 0},
                          {"12", 12}};
    for (const Case& c : cases) {
        h.write("forms/f/lines", c.lines);
        EXPECT_EQ(form_page_length(h.path(), "f"), c.want) << c.lines;
    }
}

TEST(PrinterControls, SetKeepRemoveAndDelete) {
    zeltest::HomeTree h;
    h.write("tmp/pre", "PRE");
    h.write("tmp/post", "POST");
    h.write("tmp/copy", "COPY");
    // The slots go by position: preload, postload, precopy, postcopy. Remove for a part that was
    // never there is accepted, as the last slot shows on a new set.
    std::array<CopyChange, 4> first{{{CopyAction::Set, h / "tmp/pre"},
                                     {CopyAction::Set, h / "tmp/post"},
                                     {CopyAction::Keep, ""},
                                     {CopyAction::Remove, ""}}};
    ASSERT_FALSE(write_control(h.path(), "std", first));
    EXPECT_EQ(h.read("prtcntl/std/preload"), "PRE");
    EXPECT_EQ(h.read("prtcntl/std/postload"), "POST");
    EXPECT_EQ(h.read("prtcntl/std/name.preload"), h / "tmp/pre");
    EXPECT_FALSE(h.exists("prtcntl/std/precopy"));

    // Only precopy set; the others removed or kept as asked.
    std::array<CopyChange, 4> second{{{CopyAction::Remove, ""},
                                      {CopyAction::Keep, ""},
                                      {CopyAction::Set, h / "tmp/copy"},
                                      {CopyAction::Remove, ""}}};
    ASSERT_FALSE(write_control(h.path(), "std", second));
    ControlSet set;
    ASSERT_FALSE(read_control(h.path(), "std", set));
    EXPECT_TRUE(set.exists);
    EXPECT_FALSE(set[ControlPart::Preload].present);
    EXPECT_FALSE(set[ControlPart::Preload].has_source);
    EXPECT_TRUE(set[ControlPart::Postload].present);
    // A kept part keeps its recorded source from the first write as well as its content.
    EXPECT_EQ(set[ControlPart::Postload].source, h / "tmp/post");
    EXPECT_TRUE(set[ControlPart::Precopy].present);
    EXPECT_EQ(set[ControlPart::Precopy].source, h / "tmp/copy");
    EXPECT_FALSE(set[ControlPart::Postcopy].present);
    EXPECT_EQ(control_path(h.path(), "std", ControlPart::Precopy), h / "prtcntl/std/precopy");

    ASSERT_FALSE(delete_control(h.path(), "std"));
    EXPECT_FALSE(h.exists("prtcntl/std"));
    // The same object is reused while it still describes the deleted set, so the read has to reset
    // exists to false and not just return early.
    ASSERT_FALSE(read_control(h.path(), "std", set));
    EXPECT_FALSE(set.exists);
}

TEST(PrinterControls, NameRules) {
    for (const char* n : {"std", "*", "~tilde", "a+b=c"}) EXPECT_TRUE(valid_control_name(n)) << n;
    // The last name holds no forbidden character and is refused for its 15 characters alone.
    for (const char* n : {"", "a b", "a!b", "a(b", "a)b", "a'b", "a/b", ".x", "fifteencharsxyz"})
        EXPECT_FALSE(valid_control_name(n)) << n;
}
