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
