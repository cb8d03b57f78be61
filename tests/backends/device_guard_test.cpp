// The guard at the moment of use, with the real scheduler, zellp, zelprint
// and the lpstandard model: a device-mode printer whose device is a plain
// file (a definition written before devices were checked, or a file put in
// the device's place since) never has that file written by root; the
// request needs attention, the printer is disabled and the log says why. A
// FIFO and the null device still print. A directory printer never makes a
// file of root's in a root-owned folder outside the home tree, whatever its
// definition says or whatever was put in the folder's place; in a folder of
// another account the file of an unmapped remote user is that account's.
#include "zelfiles.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

class DeviceGuard : public ::testing::Test {
protected:
    void SetUp() override {
        home.use();
        env = home.env();
        home.write("secret", "precious\n", 0644);
        plain = home / "secret";
    }
    void TearDown() override { zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 30s); }

    void define(const std::string& name, std::vector<std::string> args) {
        std::vector<std::string> argv = {home / "bin/lpadmin", "-p", name, "-onobanner", "-osleep=0"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = zeltest::run(argv, env);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    void start_and_enable(const std::vector<std::string>& printers) {
        ASSERT_EQ(zeltest::start_scheduler(home, env), "");
        for (const auto& p : printers)
            ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-d" + p}, env).exit_code, 0) << p;
    }
    std::string submit(const std::string& dest, const std::string& data) {
        home.write("in.txt", data);
        auto r = zeltest::run({home / "bin/zellp", "-d", dest, home / "in.txt"}, env);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        std::size_t at = r.out.find("RID");
        return at == std::string::npos ? "" : r.out.substr(at, 7);
    }
    bool status_is(const std::string& rid, const std::string& st) {
        return zeltest::wait_until([&] { return home.queue_key(rid, "ST") == st; }, 60s);
    }
    // The printer's configuration with its Device line replaced, written
    // straight into the file as an old definition would have it.
    void rewrite_device(const std::string& name, const std::string& device) {
        std::string text;
        for (const auto& l : zel::split_lines(home.read("printers/" + name + "/configuration")))
            text += (l.starts_with("Device: ") ? "Device: " + device : l) + "\n";
        home.write("printers/" + name + "/configuration", text);
    }
    bool enabled(const std::string& name) {
        return home.read("printers/" + name + "/configuration").find("Enabled: y\n") != std::string::npos;
    }

    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env;
    std::string plain;
};

TEST_F(DeviceGuard, PlainFileAsDeviceIsNeverWritten) {
    // A definition written directly, naming the file.
    define("old", {"-v/dev/null", "-omode=parallel"});
    rewrite_device("old", plain);
    // A link that named the null device when the printer was defined and
    // names the file when the job comes.
    const std::string link = home / "dev.swap";
    ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
    define("swap", {"-v" + link, "-omode=parallel"});
    ASSERT_NO_FATAL_FAILURE(start_and_enable({"old", "swap"}));
    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_EQ(::symlink(plain.c_str(), link.c_str()), 0);

    for (const char* p : {"old", "swap"}) {
        SCOPED_TRACE(p);
        std::string rid = submit(p, "OVERWRITTEN\n");
        ASSERT_FALSE(rid.empty());
        EXPECT_TRUE(status_is(rid, "2")) << home.read("queues/" + rid);
        EXPECT_TRUE(zeltest::wait_until([&] { return !enabled(p); }, 30s));
        EXPECT_FALSE(home.log_matching("Device " + plain + " of printer " + std::string(p) +
                                       " is no character device or FIFO: not opened")
                         .empty());
        EXPECT_FALSE(home.log_matching("Cannot open the output of printer " + std::string(p)).empty());
    }
    EXPECT_EQ(home.read("secret"), "precious\n");
    struct stat st {};
    ASSERT_EQ(::stat(plain.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(DeviceGuard, FifoAndNullDevicePrint) {
    const std::string fifo = home / "dev.pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    define("pipe", {"-v" + fifo, "-omode=pipe"});
    define("null", {"-v/dev/null"});
    ASSERT_NO_FATAL_FAILURE(start_and_enable({"pipe", "null"}));

    std::string taken;
    std::thread reader([&] {
        int fd = ::open(fifo.c_str(), O_RDONLY);
        if (fd < 0) return;
        char buf[512];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) taken.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
    });
    std::string rid = submit("pipe", "through the pipe\n");
    bool printed = !rid.empty() && status_is(rid, "1");
    if (!printed) {
        // The reader must not wait for ever on a job that never came.
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    reader.join();
    EXPECT_TRUE(printed) << home.read("queues/" + rid);
    EXPECT_NE(taken.find("through the pipe"), std::string::npos) << taken;

    rid = submit("null", "into nothing\n");
    ASSERT_FALSE(rid.empty());
    EXPECT_TRUE(status_is(rid, "1")) << home.read("queues/" + rid);
    EXPECT_TRUE(enabled("pipe"));
    EXPECT_TRUE(enabled("null"));
    EXPECT_TRUE(home.log_matching("is no character device or FIFO").empty());
}

// A folder outside every home tree, removed with what is in it.
struct OutsideFolder {
    explicit OutsideFolder(uid_t owner) {
        std::string base = std::filesystem::temp_directory_path().string() + "/zelfolder.XXXXXX";
        if (::mkdtemp(base.data()) != nullptr) path = base;
        if (!path.empty()) {
            (void)::chmod(path.c_str(), 0755);
            (void)!::chown(path.c_str(), owner, owner);
        }
    }
    ~OutsideFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    OutsideFolder(const OutsideFolder&) = delete;
    OutsideFolder& operator=(const OutsideFolder&) = delete;
    // Every name in the folder, hidden ones too.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(path, ec)) out.push_back(e.path().filename());
        return out;
    }
    std::string path;
};

TEST_F(DeviceGuard, DirectoryPrinterNeverMakesRootFilesInRootFoldersOutsideTheHome) {
    constexpr uid_t kOther = 65534;
    OutsideFolder root_folder(0), other_folder(kOther);
    ASSERT_FALSE(root_folder.path.empty());
    ASSERT_FALSE(other_folder.path.empty());
    ASSERT_EQ(::mkdir((home / "output/out2").c_str(), 0755), 0);
    define("inhome", {"-v" + (home / "output"), "-omode=directory"});
    define("other", {"-v" + other_folder.path, "-omode=directory"});
    // A definition written directly, naming the root-owned folder.
    define("rootdir", {"-v" + (home / "output/out2"), "-omode=directory"});
    rewrite_device("rootdir", root_folder.path);
    // A link that led into the home tree when the printer was defined and
    // leads to the root-owned folder when the job comes.
    const std::string link = home / "dir.swap";
    ASSERT_EQ(::symlink((home / "output/out2").c_str(), link.c_str()), 0);
    define("swapdir", {"-v" + link, "-omode=directory"});
    ASSERT_NO_FATAL_FAILURE(start_and_enable({"inhome", "other", "rootdir", "swapdir"}));
    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_EQ(::symlink(root_folder.path.c_str(), link.c_str()), 0);

    // Requests of a remote user no local account matches: their output
    // would stay root's.
    zel::env_set(env, "TVXCALLER", "zelbkst");
    zel::env_set(env, "TVXRUSER", "farguest");
    for (const char* p : {"rootdir", "swapdir"}) {
        SCOPED_TRACE(p);
        std::string rid = submit(p, "* * * * * root sh /tmp/evil\n");
        ASSERT_FALSE(rid.empty());
        EXPECT_TRUE(status_is(rid, "2")) << home.read("queues/" + rid);
        EXPECT_TRUE(zeltest::wait_until([&] { return !enabled(p); }, 30s));
        EXPECT_FALSE(home.log_matching("printer " + std::string(p) + " is root's, outside the home tree").empty());
        EXPECT_FALSE(home.log_matching("Cannot open the output of printer " + std::string(p)).empty());
    }
    EXPECT_TRUE(root_folder.names().empty());

    struct Printed {
        const char* printer;
        std::string folder;
        uid_t owner;
    };
    for (const Printed& c : {Printed{"other", other_folder.path, kOther}, Printed{"inhome", home / "output", 0}}) {
        SCOPED_TRACE(c.printer);
        std::string rid = submit(c.printer, "for the guest\n");
        ASSERT_FALSE(rid.empty());
        EXPECT_TRUE(status_is(rid, "1")) << home.read("queues/" + rid) << home.read("messages/messages");
        EXPECT_TRUE(enabled(c.printer));
        struct stat st {};
        ASSERT_EQ(::stat((c.folder + "/" + rid).c_str(), &st), 0) << rid;
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_FALSE(std::filesystem::exists(c.folder + "/." + rid));
    }
}

}  // namespace
