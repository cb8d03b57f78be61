// Opening a caller's path one name at a time: links, "..", and folders other
// users can write stop the walk; the honest path opens.
#include "zelbeneath.h"
#include "zelfd.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using zeltest::HomeTree;

namespace {

struct Tree {
    HomeTree home;
    zel::Fd top;
    Tree() {
        home.write("a/b/file", "data");
        ::chmod((home / "a").c_str(), 0755);
        ::chmod((home / "a/b").c_str(), 0755);
        top = zel::Fd(::open(home.path().c_str(), O_PATH | O_DIRECTORY));
    }
};

TEST(OpenBeneath, RefusesLinksDotDotAndFoldersOthersWrite) {
    struct Case {
        const char* what;
        std::function<void(Tree&)> setup;
        const char* rel;
        bool trusted;
        int err;  // 0: opens
    };
    const Case cases[] = {
        {"honest path", [](Tree&) {}, "a/b/file", true, 0},
        {"dots and doubled slashes", [](Tree&) {}, "./a//b/file", true, 0},
        {"dot dot", [](Tree&) {}, "a/../a/b/file", false, EINVAL},
        {"absolute", [](Tree&) {}, "/etc/passwd", false, EINVAL},
        {"last name a link", [](Tree& t) { (void)::symlink("/etc/passwd", (t.home / "a/b/link").c_str()); },
         "a/b/link", false, ELOOP},
        {"middle folder a link", [](Tree& t) { (void)::symlink("/etc", (t.home / "a/etc").c_str()); },
         "a/etc/passwd", false, ELOOP},
        {"folder everyone writes", [](Tree& t) { ::chmod((t.home / "a/b").c_str(), 0777); }, "a/b/file", true, EPERM},
        {"the same, untrusted walk", [](Tree& t) { ::chmod((t.home / "a/b").c_str(), 0777); }, "a/b/file", false, 0},
        {"folder of another user", [](Tree& t) { (void)::chown((t.home / "a").c_str(), 65534, 65534); },
         "a/b/file", true, EPERM},
        {"sticky folder everyone writes", [](Tree& t) { ::chmod((t.home / "a").c_str(), 01777); }, "a/b/file",
         true, 0},
    };
    for (const auto& c : cases) {
        Tree t;
        c.setup(t);
        errno = 0;
        zel::Fd fd(zel::open_beneath(t.top.get(), c.rel, O_RDONLY, 0, c.trusted));
        if (c.err == 0) {
            EXPECT_TRUE(fd.valid()) << c.what << ": " << std::strerror(errno);
        } else {
            EXPECT_FALSE(fd.valid()) << c.what;
            EXPECT_EQ(errno, c.err) << c.what;
        }
    }
}

TEST(OpenBeneath, TrustedFolderFromTheRoot) {
    Tree t;
    std::string b = t.home / "a/b";
    zel::Fd fd(zel::open_trusted_dir(b));
    ASSERT_TRUE(fd.valid()) << std::strerror(errno);
    zel::Fd file(zel::open_beneath(fd.get(), "file", O_RDONLY));
    EXPECT_TRUE(file.valid());

    ::chmod((t.home / "a").c_str(), 0775);
    (void)::chown((t.home / "a").c_str(), 0, 65534);
    errno = 0;
    EXPECT_EQ(zel::open_trusted_dir(b), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(zel::open_trusted_dir("a/b"), -1);
    EXPECT_EQ(errno, EINVAL);

    // A link anywhere on the way is refused, not followed.
    (void)::symlink(b.c_str(), (t.home / "blink").c_str());
    errno = 0;
    EXPECT_EQ(zel::open_trusted_dir(t.home / "blink"), -1);
    EXPECT_EQ(errno, ELOOP);
}

}  // namespace

// What root may run: a plain file of root's, writable by its owner alone,
// reached from "/" without a link through folders only root can change; the
// program's own folder writable by its owner alone even with the sticky
// bit. A program missing in its folder passes (nothing runs); a missing
// folder is refused, since whoever may write the folder above could make
// it (anybody, under a sticky folder such as /tmp).
TEST(ProgramRefusal, OnlyWhatNoOtherUserCanChange) {
    struct Case {
        const char* what;
        std::function<void(Tree&)> setup;
        const char* rel;      // under the tree; "" for an absolute path of its own
        const char* refusal;  // part of the refusal; nullptr: may run
        bool executable = true;
    };
    const Case cases[] = {
        {"honest program", [](Tree&) { }, "a/b/prog", nullptr},
        {"missing program", [](Tree&) {}, "a/b/nothing", nullptr},
        {"missing folder", [](Tree&) {}, "a/none/prog", "its folder"},
        {"missing folder under a sticky folder", [](Tree& t) { ::chmod((t.home / "a").c_str(), 01777); },
         "a/x/prog", "a/x does not exist"},
        {"sticky folder on the way", [](Tree& t) { ::chmod((t.home / "a").c_str(), 01777); }, "a/b/prog", nullptr},
        {"a model needs no execute bit", [](Tree& t) { ::chmod((t.home / "a/b/prog").c_str(), 0644); }, "a/b/prog",
         nullptr, false},
        {"not executable", [](Tree& t) { ::chmod((t.home / "a/b/prog").c_str(), 0644); }, "a/b/prog",
         "is not executable"},
        {"owned by another user", [](Tree& t) { (void)::chown((t.home / "a/b/prog").c_str(), 65534, 65534); },
         "a/b/prog", "is owned by user 65534, not by root"},
        {"writable by others", [](Tree& t) { ::chmod((t.home / "a/b/prog").c_str(), 0757); }, "a/b/prog",
         "is writable by group or others (mode 0757)"},
        {"its folder writable by root's group", [](Tree& t) { ::chmod((t.home / "a/b").c_str(), 0775); },
         "a/b/prog", "is writable by group or others"},
        {"its folder sticky and open to all", [](Tree& t) { ::chmod((t.home / "a/b").c_str(), 01777); },
         "a/b/prog", "is writable by group or others"},
        {"a folder of another user on the way",
         [](Tree& t) { (void)::chown((t.home / "a").c_str(), 65534, 65534); }, "a/b/prog",
         "can be changed by a user other than root (owner 65534, mode 0755)"},
        {"the program a link", [](Tree& t) { (void)::symlink("prog", (t.home / "a/b/link").c_str()); }, "a/b/link",
         "link is a symbolic link"},
        {"a folder a link", [](Tree& t) { (void)::symlink("b", (t.home / "a/c").c_str()); }, "a/c/prog",
         "a/c is a symbolic link"},
        {"a folder", [](Tree&) {}, "a/b", "is not a plain file"},
        {"dot dot", [](Tree&) {}, "a/../a/b/prog", "is no program"},
        {"relative", [](Tree&) {}, "", "is not a path from /"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Tree t;
        t.home.write("a/b/prog", "#!/bin/sh\n", 0755);
        t.home.write("a/z/first", "#!/bin/sh\n", 0755);
        c.setup(t);
        const std::string path = *c.rel != '\0' ? t.home / c.rel : std::string("a/b/prog");
        const std::string why = zel::program_refusal(path, c.executable);
        if (c.refusal == nullptr) EXPECT_EQ(why, "");
        else EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
        // Judged second in one judgement, after a program whose walk kept
        // the folder a/ (above its own folder): every folder below a/ is
        // judged all the same, the program's own folder included.
        zel::JudgedFolder shared;
        const bool first_passed = zel::program_refusal(t.home / "a/z/first", true, &shared).empty();
        if (first_passed) {
            EXPECT_EQ(shared.path, t.home / "a");
        }
        const std::string shared_why = zel::program_refusal(path, c.executable, &shared);
        if (c.refusal == nullptr) EXPECT_EQ(shared_why, "");
        else EXPECT_NE(shared_why.find(c.refusal), std::string::npos) << shared_why;
    }
    // The opening form refuses the same, and a missing program too.
    for (const auto& [rel, refusal] : {std::pair{"a/b/prog", ""}, {"a/b/nothing", "does not exist"},
                                        {"a/x/prog", "a/x does not exist"}}) {
        SCOPED_TRACE(rel);
        Tree t;
        t.home.write("a/b/prog", "#!/bin/sh\n", 0755);
        zel::Fd fd;
        const std::string why = zel::open_program(t.home / rel, true, fd);
        EXPECT_EQ(fd.valid(), *refusal == '\0');
        if (*refusal == '\0') EXPECT_EQ(why, "");
        else EXPECT_NE(why.find(refusal), std::string::npos) << why;
    }
    // A bare name is found along the search path as execvp finds it.
    Tree t;
    t.home.write("a/b/prog", "#!/bin/sh\n", 0755);
    t.home.write("a/prog", "not executable\n", 0644);
    EXPECT_EQ(zel::program_on_path("prog", t.home / "a" + ":" + t.home / "a/b"), t.home / "a/b/prog");
    EXPECT_EQ(zel::program_on_path("prog", "/nonexistent"), "");
    EXPECT_EQ(zel::program_on_path("x/prog", "/usr/bin"), "x/prog");
}
