// A file system that fills while a directory printer writes: the job fails,
// and the scheduler cannot write the request's end nor the printer's
// disable. Once space is back, the queue file and the configuration say
// what happened (the request in status 2 with the job's own end status, the
// printer disabled and idle), without a restart. And the commands whose
// change finds no space say so instead of answering 0.
#include "gettxt.h"
#include "zelbesig.h"
#include "zelcatalogs.h"
#include "zelfiles.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string stem(SysMsg number) {
    std::string t = zel::catalog_text(number);
    return t.substr(0, t.find('%'));
}

// Writes into `path` until the file system has no page left. True when it
// filled.
bool fill(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(4096, 'f');
    int err = 0;
    for (;;) {
        if (::write(fd, block.data(), block.size()) < 0) {
            err = errno;
            break;
        }
    }
    // A last part of a page.
    while (::write(fd, "f", 1) == 1) {
    }
    ::close(fd);
    return err == ENOSPC;
}

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        home.use();
        env = home.env();
        // A mount namespace of the test's own, inherited by the scheduler:
        // queues/, printers/ and output/ on one small file system.
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        fs::create_directories(home / "work/fs");
        fs::create_directories(home / "output");
        ASSERT_EQ(::mount("tmpfs", (home / "work/fs").c_str(), "tmpfs", 0, "size=512k,mode=0755"), 0)
            << std::strerror(errno);
        for (const char* dir : {"queues", "printers", "output"}) {
            ASSERT_TRUE(fs::is_empty(home / dir)) << dir;
            struct stat st {};
            ASSERT_EQ(::stat((home / dir).c_str(), &st), 0);
            const std::string inner = home / ("work/fs/" + std::string(dir));
            ASSERT_EQ(::mkdir(inner.c_str(), st.st_mode & 07777), 0);
            ASSERT_EQ(::chown(inner.c_str(), st.st_uid, st.st_gid), 0);
            ASSERT_EQ(::chmod(inner.c_str(), st.st_mode & 07777), 0);
            ASSERT_EQ(::mount(inner.c_str(), (home / dir).c_str(), nullptr, MS_BIND, nullptr), 0)
                << std::strerror(errno);
        }
    }
    void TearDown() override {
        zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 30s);
        // The mounts go with the scheduler: a mount inside the home tree
        // would keep the tree from being removed.
        for (const char* dir : {"queues", "printers", "output", "work/fs"}) ::umount2((home / dir).c_str(), MNT_DETACH);
    }
    void print_until_the_disk_fills(std::string& rid, bool whole_end);
    void space_comes_back(const std::string& rid, bool queue_written_at_last);

    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env;
};

// The job of `rid`, printing on "office" when the disk fills; `whole_end`
// makes its queue file one whose end cannot be written in place (a blank
// line the table does not keep: the end's text is shorter than the file).
void FullDisk::print_until_the_disk_fills(std::string& rid, bool whole_end) {
    // The standard model, held before its back-end starts until the test
    // has filled the disk: the job's file is open and still empty then.
    std::string model = home.read("model/lpstandard");
    ASSERT_TRUE(model.starts_with("#!/bin/sh\n"));
    model.insert(10, "n=0\nwhile [ ! -e \"$LPHOME/work/go\" ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\n");
    home.write("model/heldstandard", model, 0755);
    ASSERT_EQ(zeltest::start_scheduler(home, env), "");
    auto r = zeltest::run({home / "bin/lpadmin", "-p", "office", "-v" + (home / "output"), "-omode=directory",
                           "-mheldstandard", "-onobanner", "-osleep=0"},
                          env);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-doffice"}, env).exit_code, 0);
    std::string data;
    while (data.size() < 64 * 1024) data += "a line of the statement that will not fit\n";
    home.write("work/statement.txt", data);
    r = zeltest::run({home / "bin/zellp", "-d", "office", home / "work/statement.txt"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    rid = r.out.substr(r.out.find("RID"), 7);

    // Printing: its file open, the request and the printer marked so.
    ASSERT_TRUE(zeltest::wait_until([&] {
        return home.exists("output/." + rid) && home.queue_key(rid, "ST") == "4" &&
               home.read("printers/office/configuration").find("Active: y") != std::string::npos;
    })) << home.read("messages/messages");
    if (whole_end) {
        int fd = ::open((home / ("queues/" + rid)).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ASSERT_EQ(::write(fd, "\n", 1), 1);
        ::close(fd);
    }
    ASSERT_TRUE(fill(home / "work/fs/filler"));
    home.write("work/go", "");
    // The job failed for want of space.
    ASSERT_TRUE(zeltest::wait_until([&] { return !home.log_matching(stem(SysMsg::printer_disabled_after_failed_job)).empty(); }, 60s))
        << home.read("messages/messages");
}

// Space is back; the next command (any) finds it. The queue file and the
// configuration say what happened, and a start finds nothing to mend.
void FullDisk::space_comes_back(const std::string& rid, bool queue_written_at_last) {
    fs::remove(home / "work/fs/filler");
    ASSERT_EQ(zeltest::run({ZEL_SCHEDMSG, "send", "--code", "17"}, env).exit_code, 0);
    EXPECT_TRUE(zeltest::wait_until([&] {
        std::string conf = home.read("printers/office/configuration");
        return home.queue_key(rid, "ST") == "2" && conf.find("Enabled: n") != std::string::npos &&
               conf.find("Active: n") != std::string::npos;
    }, 60s)) << "ST " << home.queue_key(rid, "ST") << "\n"
             << home.read("printers/office/configuration") << home.read("messages/messages");
    // The real reason: the back-end's failed write, not a scheduler's end.
    EXPECT_EQ(home.queue_key(rid, "EX"), std::to_string(zel::backend::kExitWrite));
    EXPECT_EQ(home.log_matching(stem(SysMsg::state_written_at_last) + rid).size(), queue_written_at_last ? 1u : 0u);
    // The printer's disable is on the disk (above); it waited for space and
    // says so, unless the failed job's removed output left room for it.
    EXPECT_LE(home.log_matching(stem(SysMsg::state_written_at_last) + "office").size(), 1u);
    // Nothing under the final name.
    EXPECT_FALSE(home.exists("output/" + rid));

    // A start finds nothing left to mend.
    ASSERT_EQ(zeltest::run({home / "bin/zelshut"}, env, {}, 60s).exit_code, 0);
    home.write("messages/messages", "");
    ASSERT_EQ(zeltest::start_scheduler(home, env), "");
    EXPECT_TRUE(home.log_matching(rid).empty()) << home.read("messages/messages");
    EXPECT_EQ(home.queue_key(rid, "ST"), "2");
}

// An end that must replace the queue file whole finds no space: it is kept,
// and written once space is back.
TEST_F(FullDisk, DirectoryPrinterWriteThatFillsTheDiskIsToldOnceSpaceIsBack) {
    std::string rid;
    ASSERT_NO_FATAL_FAILURE(print_until_the_disk_fills(rid, true));
    ASSERT_TRUE(zeltest::wait_until([&] { return !home.log_matching(stem(SysMsg::queue_file_not_written_space) + rid).empty(); }))
        << home.read("messages/messages");
    EXPECT_EQ(home.queue_key(rid, "ST"), "4") << "the disk did not stay full";
    space_comes_back(rid, true);
}

// The usual end (fixed-width fields, the options as the file has them) is
// written over the file's own bytes: it needs no space, and is in the file
// while the disk is still full; only the printer's disable waits.
TEST_F(FullDisk, AnEndWrittenInPlaceNeedsNoSpace) {
    std::string rid;
    ASSERT_NO_FATAL_FAILURE(print_until_the_disk_fills(rid, false));
    EXPECT_TRUE(zeltest::wait_until([&] { return home.queue_key(rid, "ST") == "2"; }, 30s))
        << home.read("queues/" + rid) << home.read("messages/messages");
    EXPECT_TRUE(home.log_matching(stem(SysMsg::queue_file_not_written_space) + rid).empty())
        << home.read("messages/messages");
    EXPECT_TRUE(home.read("printers/office/configuration").find("Enabled: y") != std::string::npos)
        << "the disk did not stay full";
    space_comes_back(rid, false);
}

// Commands whose change the scheduler cannot write for want of space: each
// says so and exits 1, and the files are as they were. Once space is back
// the scheduler writes what it took.
TEST_F(FullDisk, ACommandWhoseChangeFindsNoSpaceIsNoSuccess) {
    ASSERT_EQ(zeltest::start_scheduler(home, env), "");
    for (const char* p : {"office", "off"}) {
        auto r = zeltest::run({home / "bin/lpadmin", "-p", p, "-v" + (home / "output"), "-omode=directory",
                               "-onobanner", "-osleep=0"},
                              env);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }
    ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-doffice"}, env).exit_code, 0);
    home.write("work/letter.txt", "a letter for a printer that is off\n");
    auto r = zeltest::run({home / "bin/zellp", "-d", "off", home / "work/letter.txt"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string rid = r.out.substr(r.out.find("RID"), 7);
    ASSERT_TRUE(fill(home / "work/fs/filler"));

    struct Case {
        std::vector<std::string> argv;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"zelcancel", "-i" + rid}, rid + " is not cancelled (status 0): no space is left"},
        {{"zeldisable", "-doffice"}, "office is not disabled: no space is left"},
        {{"zelreject", "-doffice"}, "the scheduler has not changed office: no space is left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[0]);
        std::vector<std::string> argv = c.argv;
        argv[0] = home / ("bin/" + argv[0]);
        auto done = zeltest::run(argv, env, {}, 60s);
        EXPECT_EQ(done.exit_code, 1) << done.out << done.err;
        EXPECT_NE(done.err.find(c.said), std::string::npos) << done.err;
    }
    const std::string conf = home.read("printers/office/configuration");
    EXPECT_EQ(home.queue_key(rid, "ST"), "0") << "the disk did not stay full";
    EXPECT_NE(conf.find("Enabled: y"), std::string::npos) << conf;
    EXPECT_NE(conf.find("Status: accept"), std::string::npos) << conf;

    fs::remove(home / "work/fs/filler");
    ASSERT_EQ(zeltest::run({ZEL_SCHEDMSG, "send", "--code", "17"}, env).exit_code, 0);
    EXPECT_TRUE(zeltest::wait_until([&] {
        std::string now = home.read("printers/office/configuration");
        return home.queue_key(rid, "ST") == "5" && now.find("Enabled: n") != std::string::npos &&
               now.find("Status: reject") != std::string::npos;
    }, 60s)) << home.read("queues/" + rid) << home.read("printers/office/configuration") << home.read("messages/messages");
}

}  // namespace
