// The archive folders zelview acts in, without a terminal: only a date
// folder directly under an archive root is taken, and only through folders
// no user can write, without following a link; the copy's files are
// renamed and removed relative to the checked folders, regular files only,
// never replacing another copy and never changing a file outside the
// archive.
#include "zelvwarcdir.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace zelview;

namespace {

// A uid and gid of no one in particular: a folder of another user.
constexpr uid_t kOtherUser = 48611;

class ArchiveFolders : public ::testing::Test {
protected:
    zeltest::HomeTree home;
    std::string root;  // the archive tree (the default: <home>/archive)

    void SetUp() override {
        home.use();
        ::umask(022);
        root = home / "archive";
        copy("archive/20261213", "1797163200");
        // A folder outside the archive holding a file only root may read.
        fs::create_directories(home / "secret");
        ::chmod((home / "secret").c_str(), 0700);
        home.write("secret/1797163200", "root:SECRET\n", 0600);
    }

    // An archived copy `name` in the date folder `rel`: its three files.
    void copy(const std::string& rel, const std::string& name) const {
        home.write(rel + "/queues/" + name, "DT office\nUS ann\nHO host!ann\nFL RID0042\nTT T\nFT simple\nPT 1\n", 0600);
        home.write(rel + "/indices/" + name, std::string(8, '\0'), 0600);
        home.write(rel + "/reports/" + name, "report\n", 0600);
    }

    std::optional<ArchiveFolder> open(const std::string& dir) const {
        return open_archive_folder(zel::archive_settings(), dir);
    }
};

TEST_F(ArchiveFolders, OnlyADateFolderDirectlyUnderTheArchiveIsTaken) {
    fs::create_directories(home / "archive/tmp/20261213/queues");
    fs::create_directories(home / "archive/tmp/evil/queues");
    fs::create_directories(home / "archive/2026121/queues");
    fs::create_directories(home / "archive/00000000/queues");
    fs::create_directories(home / "elsewhere/20261213/queues");
    const struct {
        std::string dir;
        int err;  // 0: taken
    } cases[] = {
        {root + "/20261213", 0},
        {root + "/20261213/", 0},
        {home.path() + "//archive///20261213", 0},
        {root + "/tmp/evil", EINVAL},
        {root + "/tmp/20261213", EINVAL},
        {root + "/2026121", EINVAL},
        {root + "/00000000", EINVAL},
        {root, EINVAL},
        {home / "elsewhere/20261213", EINVAL},
        {root + "/../archive/20261213", EINVAL},
        {root + "/./20261213", EINVAL},
        {"archive/20261213", EINVAL},
        {root + "/20261213\n", EINVAL},
        {"", EINVAL},
        {"/" + std::string(300, 'a') + "/20261213", EINVAL},
        {root + "/20261214", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        errno = 0;
        auto f = open(c.dir);
        if (c.err == 0) {
            ASSERT_TRUE(f) << std::strerror(errno);
            EXPECT_EQ(f->path, root + "/20261213");
        } else {
            EXPECT_FALSE(f);
            EXPECT_EQ(errno, c.err);
        }
    }
    // The archive tree named through a link of the administrator's: the
    // history may name it either way; the folder's path is the real one.
    fs::create_symlink(root, home / "arclink");
    home.write("constants/archive_dir", home / "arclink\n");
    for (const std::string& dir : {home / "arclink/20261213", root + "/20261213"}) {
        auto f = open(dir);
        ASSERT_TRUE(f) << dir << ": " << std::strerror(errno);
        EXPECT_EQ(f->path, root + "/20261213");
    }
}

// Every folder from "/" to the copy's three folders must be one no user can
// write, and no name on the way may be a link: a folder a user could write
// is one in which the user could put anything, a link for "reports" first.
TEST_F(ArchiveFolders, AFolderAUserCanWriteOrALinkOnTheWayIsRefused) {
    const std::string date = root + "/20261213";
    const struct Case {
        const char* what;
        std::string path;  // changed
        bool own;          // given to another user (else made writable by all)
        int err;
    } cases[] = {
        {"archive tree writable by all", root, false, EPERM},
        {"archive tree of another user", root, true, EPERM},
        {"date folder writable by all", date, false, EPERM},
        {"date folder of another user", date, true, EPERM},
        {"reports writable by all", date + "/reports", false, EPERM},
        {"queues of another user", date + "/queues", true, EPERM},
        {"indices writable by all", date + "/indices", false, EPERM},
        {"home tree writable by all", home.path(), false, EPERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        struct stat was {};
        ASSERT_EQ(::stat(c.path.c_str(), &was), 0);
        if (c.own) ASSERT_EQ(::chown(c.path.c_str(), kOtherUser, kOtherUser), 0);
        else ASSERT_EQ(::chmod(c.path.c_str(), 0777), 0);
        errno = 0;
        EXPECT_FALSE(open(date));
        EXPECT_EQ(errno, c.err);
        ASSERT_EQ(::chown(c.path.c_str(), was.st_uid, was.st_gid), 0);
        ASSERT_EQ(::chmod(c.path.c_str(), was.st_mode & 07777), 0);
        EXPECT_TRUE(open(date)) << std::strerror(errno);
    }
    // "reports" a link to a folder outside the archive.
    fs::rename(date + "/reports", date + "/reports.real");
    fs::create_symlink(home / "secret", date + "/reports");
    errno = 0;
    EXPECT_FALSE(open(date));
    EXPECT_EQ(errno, ELOOP);
    // The date folder itself a link to a folder of the archive's making.
    fs::remove(date + "/reports");
    fs::rename(date + "/reports.real", date + "/reports");
    fs::rename(date, root + "/20261201");
    fs::create_symlink(root + "/20261201", date);
    errno = 0;
    EXPECT_FALSE(open(date));
    EXPECT_EQ(errno, ELOOP);
}

TEST_F(ArchiveFolders, DiscSetArchivesAndDiscsUnderTheMountPoint) {
    home.write("constants/Archive_Mode", "tenx\n");
    home.write("constants/TenX_Constants_Dir", home / "tenx\n");
    home.write("tenx/TenX_Mount_Point", home / "cd\n");
    home.write("tenx/TenX_Archive_1", home / "a1\n");
    home.write("tenx/TenX_Archive_2", home / "a2\n");
    home.write("tenx/TenX_Active", "1\n");
    copy("a1/20261213", "1797163200");
    copy("a2/20261213", "1797163200");
    copy("cd/disc1/20261213", "1797163200");
    copy("cd/20261213", "1797163200");
    const struct {
        std::string dir;
        bool taken;
    } cases[] = {
        {home / "a1/20261213", true},       {home / "a2/20261213", true},
        {home / "cd/disc1/20261213", true}, {home / "cd/20261213", false},
        {root + "/20261213", false},        {home / "cd/disc1/x/20261213", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        auto f = open(c.dir);
        EXPECT_EQ(static_cast<bool>(f), c.taken) << std::strerror(errno);
        if (f) {
            EXPECT_EQ(f->path, c.dir);
        }
    }
}

// Keep and unkeep rename the three files in the checked folders; a name
// that is not a regular file (a link to a file outside the archive above
// all) stops the whole rename before anything changes, and a copy of the
// new name is never replaced.
TEST_F(ArchiveFolders, RenameActsOnRegularFilesOfTheFolderOnly) {
    const std::string date = root + "/20261213";
    auto f = open(date);
    ASSERT_TRUE(f);
    // A missing page index is passed over.
    fs::remove(date + "/indices/1797163200");
    ASSERT_EQ(rename_copy(*f, "1797163200", "1797163200k"), 0) << std::strerror(errno);
    for (const char* sub : {"/queues/", "/reports/"}) {
        EXPECT_TRUE(fs::exists(date + sub + "1797163200k")) << sub;
        EXPECT_FALSE(fs::exists(date + sub + "1797163200")) << sub;
    }
    ASSERT_EQ(rename_copy(*f, "1797163200k", "1797163200"), 0);
    EXPECT_EQ(home.read("archive/20261213/reports/1797163200"), "report\n");

    // The new name already taken: nothing renamed, the other copy kept.
    copy("archive/20261213", "1797163200k");
    home.write("archive/20261213/reports/1797163200k", "kept copy\n", 0600);
    errno = 0;
    EXPECT_EQ(rename_copy(*f, "1797163200", "1797163200k"), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(home.read("archive/20261213/reports/1797163200k"), "kept copy\n");
    EXPECT_EQ(home.read("archive/20261213/reports/1797163200"), "report\n");
    for (const char* sub : {"queues/", "indices/", "reports/"}) home.remove("archive/20261213/" + std::string(sub) + "1797163200k");

    // A link in place of the report: nothing renamed, the file it leads to
    // untouched.
    home.remove("archive/20261213/reports/1797163200");
    fs::create_symlink(home / "secret/1797163200", date + "/reports/1797163200");
    errno = 0;
    EXPECT_EQ(rename_copy(*f, "1797163200", "1797163200k"), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(fs::exists(date + "/queues/1797163200"));
    EXPECT_FALSE(fs::exists(date + "/queues/1797163200k"));
    EXPECT_TRUE(fs::is_symlink(date + "/reports/1797163200"));
    EXPECT_FALSE(fs::exists(home / "secret/1797163200k"));
    EXPECT_EQ(home.read("secret/1797163200"), "root:SECRET\n");

    // Names that are no file names of the folder.
    for (const char* bad : {"../secret/1797163200", "", ".hidden", "a/b", "1797163200xxxxxx"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(rename_copy(*f, "1797163200", bad), -1);
        EXPECT_EQ(rename_copy(*f, bad, "x"), -1);
        EXPECT_EQ(remove_copy(*f, bad), -1);
    }
    EXPECT_EQ(home.read("secret/1797163200"), "root:SECRET\n");
}

TEST_F(ArchiveFolders, RemoveActsOnRegularFilesOfTheFolderOnly) {
    const std::string date = root + "/20261213";
    copy("archive/20261213", "1797163201");
    auto f = open(date);
    ASSERT_TRUE(f);
    // The record read for a right check comes from the checked folder.
    auto rec = read_copy_record(*f, "1797163201");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->us, "ann");
    EXPECT_EQ(rec->dt, "office");

    // A link among the files: nothing removed.
    home.remove("archive/20261213/indices/1797163200");
    fs::create_symlink(home / "secret/1797163200", date + "/indices/1797163200");
    errno = 0;
    EXPECT_EQ(remove_copy(*f, "1797163200"), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(fs::exists(date + "/queues/1797163200"));
    EXPECT_TRUE(fs::exists(date + "/reports/1797163200"));
    EXPECT_EQ(home.read("secret/1797163200"), "root:SECRET\n");
    EXPECT_FALSE(read_copy_record(*f, "../../secret/1797163200"));
    // A fifo is no regular file either, and opening it would block.
    home.remove("archive/20261213/indices/1797163200");
    ASSERT_EQ(::mkfifo((date + "/queues/1797163202").c_str(), 0600), 0);
    EXPECT_FALSE(open_copy_file(*f, kQueues, "1797163202"));
    EXPECT_EQ(remove_copy(*f, "1797163202"), -1);

    // The honest removal: the three files go, and only they.
    ASSERT_EQ(remove_copy(*f, "1797163201"), 0) << std::strerror(errno);
    for (const char* sub : {"/queues/", "/indices/", "/reports/"}) {
        EXPECT_FALSE(fs::exists(date + sub + "1797163201")) << sub;
        EXPECT_TRUE(fs::exists(date + "/reports/1797163200")) << sub;
    }
}

}  // namespace
