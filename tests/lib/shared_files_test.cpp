// Shared files: for each kind, a writer process rewrites the file in a tight
// loop through the library's writer, alternating two valid contents of
// different lengths, while this process reads it through the library's
// reader thousands of times. Every read must be one of the two contents
// whole, and no read may wait for long.
#include "zelbackend.h"
#include "zelclsfrm.h"
#include "zelconst.h"
#include "zelfd.h"
#include "zelffecfg.h"
#include "zelfiles.h"
#include "zelprtconf.h"
#include "zelreqrec.h"
#include "zelsectab.h"
#include "zelshared.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using zeltest::HomeTree;

namespace {

// One kind of shared file: how to lay out what it needs, write content 0 or
// 1 through the library's writer, read it through the library's reader, and
// what a whole read of each content shows. A reader's view is a canonical
// text (the parsed file built again), or nothing when the read failed.
struct Kind {
    const char* name;
    void (*setup)(const std::string& home);
    int (*write)(const std::string& home, int which);
    std::optional<std::string> (*read)(const std::string& home);
    std::string (*view)(int which);
};

// ---------------------------------------------------------------------------
// The contents of each kind.

zel::PrinterConfig config_content(int which) {
    zel::PrinterConfig cfg = zel::new_printer_config(zel::builtin_config_defaults());
    cfg[zel::PrtKey::Stty] = which == 0 ? "none" : zel::kDefaultSttyLine;
    cfg.present.set();
    return cfg;
}
std::string config_view(int which) {
    std::string text;
    EXPECT_FALSE(zel::build_config(config_content(which), text));
    return text;
}
std::optional<std::string> read_config(const std::string& home) {
    zel::PrinterConfig cfg;
    if (zel::read_prt_config(home, "p1", cfg)) return std::nullopt;
    std::string text;
    if (zel::build_config(cfg, text, true)) return std::nullopt;
    return text;
}

zel::ClassFile class_content(int which) {
    if (which == 0) return {true, {"p1"}};
    return {false, {"p1", "p2", "printer3", "longprinter014"}};
}
std::string class_view(int which) {
    std::string text;
    EXPECT_FALSE(zel::build_class(class_content(which), text));
    return text;
}

zel::RequestRecord queue_content(int which) {
    zel::RequestRecord rec = zel::new_record("RID0001");
    for (const char* line : {"DT p1", "ST 0", "EX 0", "TL 000000000000"}) rec.lines.emplace_back(line);
    if (which == 1)
        for (const char* line : {"FL RID0001", "HO host!alice", "FE none", "CR 001", "HD resume",
                                 "CP 000", "PT 0000123", "TT a title of some length"})
            rec.lines.emplace_back(line);
    return rec;
}

// The same record in status 0 or 4.
zel::RequestRecord status_content(int which) {
    zel::RequestRecord rec = queue_content(1);
    for (auto& l : rec.lines)
        if (l == "ST 0") l = which == 0 ? "ST 0" : "ST 4";
    return rec;
}

// The same record still printing (0) or at its end (1): status, exit code,
// end time and counters, each of fixed width.
zel::RequestRecord end_content(int which) {
    zel::RequestRecord rec = queue_content(1);
    rec.lines.emplace_back("PP 0000000");
    rec.lines.emplace_back("TE 000000000000");
    if (which == 1)
        for (auto& l : rec.lines) {
            if (l == "ST 0") l = "ST 1";
            if (l == "EX 0") l = "EX 3";
            if (l == "CP 000") l = "CP 002";
            if (l == "PP 0000000") l = "PP 0000045";
            if (l == "TE 000000000000") l = "TE 001797319256";
        }
    return rec;
}

// A printer busy with RID0199 (0) or with RID0200 (1).
zel::PrinterConfig job_content(int which) {
    zel::PrinterConfig cfg = config_content(0);
    cfg[zel::PrtKey::Active] = "y";
    cfg[zel::PrtKey::Filename] = which == 0 ? "RID0199" : "RID0200";
    return cfg;
}

std::vector<zel::UserEntry> users_content(int which) {
    std::vector<zel::UserEntry> users{{"alice", "staff"}};
    if (which == 1)
        for (int i = 0; i < 40; ++i) users.push_back({"user" + std::to_string(i), "group" + std::to_string(i % 3)});
    return users;
}
std::string users_view(const std::vector<zel::UserEntry>& users) {
    std::string out;
    for (const auto& u : users) out += u.user + ":" + u.group + ";";
    return out;
}

zel::FfeList ffe_content(int which) {
    zel::FfeList list;
    list.rows.push_back({"p1", "ffe1", "<default>", "all", "none"});
    if (which == 1) {
        list.page_length = "072";
        list.purge = 'Y';
        for (int i = 2; i < 12; ++i)
            list.rows.push_back({"p" + std::to_string(i), "none", "stock", "1-3", "none"});
    }
    return list;
}

std::vector<zel::AttachRecord> attach_content(int which) {
    if (which == 0) return {{"p1", "/dev/tty1", "", "alice"}};
    return {{"p0", "/dev/tty0", "", ""},
            {"p1", "/dev/a-longer-alert-device", "table1", "bob"},
            {"p2", "/dev/tty2", "", "carl"}};
}

std::string home_file(const std::string& home, const char* rel) { return home + "/" + rel; }

// The queue file RID0001 laid out holding `text`, and read as readers read it.
void lay_queue_file(const std::string& home, const std::string& text) {
    std::filesystem::create_directories(home + "/queues");
    zel::Fd fd(::open((home + "/queues/RID0001").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(zel::write_all(fd.get(), text), 0);
}
std::optional<std::string> read_queue_file(const std::string& home) {
    std::string text;
    if (zel::read_shared(home + "/queues/RID0001", text, 4096) != 0) return std::nullopt;
    return text;
}

// ---------------------------------------------------------------------------
// The table.

const Kind kinds[] = {
    {"PrinterConfiguration",
     [](const std::string& home) { std::filesystem::create_directories(home + "/printers/p1"); },
     [](const std::string& home, int which) {
         return zel::write_prt_config(home, "p1", config_content(which), true) ? -1 : 0;
     },
     read_config, config_view},
    // The change of one key under one lock from read to write (zelenable's
    // and the editor's way).
    {"PrinterConfigurationChangedInPlace",
     [](const std::string& home) {
         std::filesystem::create_directories(home + "/printers/p1");
         ASSERT_FALSE(zel::write_prt_config(home, "p1", config_content(0), true));
     },
     [](const std::string& home, int which) {
         zel::FileError e = zel::update_prt_config(home, "p1", [which](zel::PrinterConfig& cfg) {
             cfg[zel::PrtKey::Stty] = config_content(which)[zel::PrtKey::Stty];
         });
         return e ? -1 : 0;
     },
     read_config, config_view},
    {"ClassFile", [](const std::string&) {},
     [](const std::string& home, int which) {
         return zel::write_class(home, "c1", class_content(which), true) ? -1 : 0;
     },
     [](const std::string& home) -> std::optional<std::string> {
         zel::ClassFile cls;
         std::string text;
         if (zel::read_class(home, "c1", cls) || zel::build_class(cls, text)) return std::nullopt;
         return text;
     },
     class_view},
    // The scheduler's rewrite of a queue file, read as zelprint, zellpdcli
    // and zellp read it.
    {"QueueFile",
     [](const std::string& home) {
         std::filesystem::create_directories(home + "/queues");
         zel::Fd fd(::open((home + "/queues/RID0001").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
         ASSERT_TRUE(fd.valid());
     },
     [](const std::string&, int which) { return zel::update_req(queue_content(which)); },
     read_queue_file,
     [](int which) { return zel::queue_file_text(queue_content(which)); }},
    // A job's start: the status digit written in place (0 to 4 and back),
    // read as the other readers read the file.
    {"QueueFileStatusDigit",
     [](const std::string& home) { lay_queue_file(home, zel::queue_file_text(status_content(0))); },
     [](const std::string&, int which) { return zel::update_req_before_file_sync(status_content(which)); },
     read_queue_file,
     [](int which) { return zel::queue_file_text(status_content(which)); }},
    // A job's end as the scheduler writes it: its fixed-width fields over
    // the old ones in one write, the sync left to the end syncer.
    {"QueueFileEnd",
     [](const std::string& home) { lay_queue_file(home, zel::queue_file_text(end_content(0))); },
     [](const std::string&, int which) {
         zel::Fd unsynced;
         return zel::update_req(end_content(which), false, &unsynced);
     },
     read_queue_file,
     [](int which) { return zel::queue_file_text(end_content(which)); }},
    // The scheduler's job keys of a printer, changed without a sync: the
    // next request's number differs in three digits, written in place.
    {"PrinterJobKeys",
     [](const std::string& home) {
         std::filesystem::create_directories(home + "/printers/p1");
         ASSERT_FALSE(zel::write_prt_config(home, "p1", job_content(0), true));
     },
     [](const std::string& home, int which) {
         std::bitset<zel::kConfigKeyCount> keys;
         keys.set(static_cast<std::size_t>(zel::PrtKey::Active));
         keys.set(static_cast<std::size_t>(zel::PrtKey::Filename));
         return zel::set_prt_config_keys(home, "p1", job_content(which), keys, false) ? -1 : 0;
     },
     read_config,
     [](int which) {
         std::string text;
         EXPECT_FALSE(zel::build_config(job_content(which), text));
         return text;
     }},
    {"Constant", [](const std::string&) {},
     [](const std::string&, int which) { return zel::write_constant("times", which == 0 ? "5" : "1234567"); },
     [](const std::string&) -> std::optional<std::string> {
         auto v = zel::const_number("times");
         if (!v) return std::nullopt;
         return std::to_string(*v);
     },
     [](int which) { return std::string(which == 0 ? "5" : "1234567"); }},
    {"SecurityUserTable",
     [](const std::string& home) { std::filesystem::create_directories(home + "/security"); },
     [](const std::string& home, int which) {
         return zel::write_user_table(home_file(home, "security/user.U"), users_content(which));
     },
     [](const std::string& home) -> std::optional<std::string> {
         std::vector<zel::UserEntry> users;
         if (!zel::read_user_table(home_file(home, "security/user.U"), users).ok()) return std::nullopt;
         return users_view(users);
     },
     [](int which) { return users_view(users_content(which)); }},
    // A permission model is overwritten in place (its 50 digits at offset 0).
    {"SecurityModel",
     [](const std::string& home) { std::filesystem::create_directories(home + "/security"); },
     [](const std::string& home, int which) {
         return zel::write_model(home_file(home, "security/lv.M"), which == 0 ? "3" : "0123012301230123");
     },
     [](const std::string& home) -> std::optional<std::string> {
         std::array<char, zel::kModelSlots> digits;
         if (!zel::read_model(home_file(home, "security/lv.M"), digits).ok()) return std::nullopt;
         return std::string(digits.begin(), digits.end());
     },
     [](int which) {
         std::string d = which == 0 ? "3" : "0123012301230123";
         return d + std::string(zel::kModelSlots - d.size(), '0');
     }},
    {"FanOutList",
     [](const std::string& home) {
         std::filesystem::create_directories(home + "/ffeconfig");
         std::filesystem::create_directories(home + "/ffe");
     },
     [](const std::string&, int which) { return zel::save_ffe_list("fan1", ffe_content(which)); },
     [](const std::string&) -> std::optional<std::string> {
         zel::FfeList list;
         if (zel::load_ffe_list("fan1", list) < 0) return std::nullopt;
         return zel::ffe_list_text(list);
     },
     [](int which) { return zel::ffe_list_text(ffe_content(which)); }},
    {"AttachFile",
     [](const std::string& home) { std::filesystem::create_directories(home + "/attach"); },
     [](const std::string& home, int which) { return zel::write_attach_file(home, attach_content(which)); },
     [](const std::string& home) -> std::optional<std::string> {
         zel::TranTable table;
         zel::AttachInfo info = zel::chkattach("p1", table, home);
         return info.alert_device + "|" + info.user;
     },
     [](int which) {
         return std::string(which == 0 ? "/dev/tty1|alice" : "/dev/a-longer-alert-device|bob");
     }},
};

// A child that rewrites the file, alternating the two contents, until the
// pipe it watches is closed. It exits 0 when every write succeeded (and
// there were some), else 1. Stopped and reaped when this object goes, also
// when the test fails.
class Writer {
public:
    Writer(const Kind& kind, const std::string& home) {
        int p[2];
        if (::pipe(p) != 0) return;
        int watch = p[0];
        pid_ = zeltest::fork_run([&kind, home, watch, other = p[1]] {
            ::close(other);
            long writes = 0;
            for (int which = 1;; which ^= 1) {
                struct pollfd pfd {watch, POLLIN, 0};
                if (::poll(&pfd, 1, 0) != 0) break;
                if (kind.write(home, which) != 0) return 1;
                ++writes;
            }
            return writes > 1 ? 0 : 1;
        });
        ::close(p[0]);
        stop_ = p[1];
    }
    // Stops the writer; its exit code.
    int stop() {
        if (stop_ >= 0) ::close(std::exchange(stop_, -1));
        if (pid_ <= 0) return code_;
        pid_t pid = std::exchange(pid_, -1);
        bool ended = zeltest::wait_until([&] {
            int st = 0;
            pid_t r = ::waitpid(pid, &st, WNOHANG);
            if (r == pid) code_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            return r == pid;
        }, std::chrono::seconds(30));
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            code_ = -1;
        }
        return code_;
    }
    ~Writer() { stop(); }
    bool started() const { return pid_ > 0 && stop_ >= 0; }

private:
    pid_t pid_ = -1;
    int stop_ = -1;
    int code_ = -1;
};

class SharedFileTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override { home.use(); }
    HomeTree home;
};

TEST_P(SharedFileTest, ReadersSeeOneWholeContentWhileAWriterRewritesIt) {
    const Kind& kind = GetParam();
    const std::array<std::string, 2> whole{kind.view(0), kind.view(1)};
    ASSERT_NO_FATAL_FAILURE(kind.setup(home.path()));
    ASSERT_EQ(kind.write(home.path(), 0), 0);
    ASSERT_EQ(kind.read(home.path()), whole[0]);

    Writer writer(kind, home.path());
    ASSERT_TRUE(writer.started());
    // Thousands of reads, fewer where each waits for a slow rewrite (a sync
    // to a real disk): on for at most a few seconds once 500 reads overlapped
    // both of the writer's contents.
    constexpr int kReads = 3000;
    constexpr int kReadsAtLeast = 500;
    std::array<int, 2> seen{};
    int bad = 0;
    std::string first_bad;
    auto longest = std::chrono::steady_clock::duration::zero();
    auto began = std::chrono::steady_clock::now();
    // Reads are not held back by the writer: they must see its second text
    // come in (the first content back after the second), so that the writer
    // is past its first rewrite whatever the machine's load.
    int last = 0, switches = 0;
    auto enough = [&](int done) {
        auto spent = std::chrono::steady_clock::now() - began;
        bool both = seen[0] > 0 && seen[1] > 0 && switches >= 2;
        if (spent > std::chrono::seconds(20)) return true;
        if (!both || done < kReadsAtLeast) return false;
        return done >= kReads || spent > std::chrono::seconds(3);
    };
    for (int i = 0; !enough(i); ++i) {
        auto start = std::chrono::steady_clock::now();
        std::optional<std::string> got = kind.read(home.path());
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
        if (got == whole[0] || got == whole[1]) {
            const int k = got == whole[0] ? 0 : 1;
            ++seen[k];
            if (k != last) ++switches;
            last = k;
        } else if (bad++ == 0) {
            first_bad = got ? "\"" + *got + "\"" : "a failed read";
        }
    }
    EXPECT_EQ(writer.stop(), 0) << "the writer failed";
    EXPECT_EQ(bad, 0) << "first partial view: " << first_bad;
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    // A generous bound: a read waits for one rewrite at most, never for the
    // lock-wait limit or a retry's second.
    EXPECT_LT(longest, std::chrono::seconds(2));
}

// A writer waits for another writer's hold to end; a lock held for ever ends
// the wait at its bound with EAGAIN; the program's own alarm and its handler
// of the wait signal are left as they were. A reader never waits: it reads
// the old text whole while the writer holds the lock, the new one after.
TEST(SharedLockWait, EndsWithTheHoldOrAtItsBound) {
    HomeTree home;
    std::string path = home / "held";
    home.write("held", "old\n");
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    // The holder locks, says so, then rewrites and lets go when told (or
    // keeps the lock until the pipe closes).
    pid_t holder = zeltest::fork_run([&] {
        ::close(go[1]);
        ::close(ready[0]);
        zel::StateLock lock;
        if (lock.take(path, 1000) != zel::LockWait::locked || !lock.held()) return 1;
        (void)!::write(ready[1], "L", 1);
        char c = 0;
        if (::read(go[0], &c, 1) != 1) return 0;
        return zel::rewrite_shared(path, "new text\n", false, 0644) == 0 ? 0 : 1;
    });
    ::close(ready[1]);
    ::close(go[0]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);

    std::string out;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(zel::read_shared(path, out, 100), 0);
    EXPECT_EQ(out, "old\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    struct sigaction mine {}, seen {};
    mine.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(zel::lock_wait_signal(), &mine, nullptr), 0);
    ::alarm(100);
    start = std::chrono::steady_clock::now();
    errno = 0;
    {
        zel::StateLock lock;
        EXPECT_EQ(lock.take(path, 300), zel::LockWait::timed_out);
        EXPECT_EQ(errno, EAGAIN);
        EXPECT_FALSE(lock.held());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_GT(::alarm(0), 90u);
    ASSERT_EQ(::sigaction(zel::lock_wait_signal(), nullptr, &seen), 0);
    EXPECT_EQ(seen.sa_handler, SIG_IGN);

    // Told to finish, the holder's rewrite is done before the waiting
    // writer gets the lock.
    pid_t teller = zeltest::fork_run([&] {
        struct timespec ts {0, 200 * 1000 * 1000};
        ::nanosleep(&ts, nullptr);
        return ::write(go[1], "G", 1) == 1 ? 0 : 1;
    });
    {
        zel::StateLock lock;
        EXPECT_EQ(lock.take(path, 10000), zel::LockWait::locked);
        EXPECT_EQ(zel::read_shared(path, out, 100), 0);
        EXPECT_EQ(out, "new text\n");
    }
    EXPECT_EQ(zeltest::wait_exit(teller), 0);
    ::close(go[1]);
    EXPECT_EQ(zeltest::wait_exit(holder), 0);
    ::close(ready[0]);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SharedFileTest, ::testing::ValuesIn(kinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace

// A rewrite writes over the old text and cuts the file at the new length;
// a text equal to the file's is not written again (its time stays).
TEST(SharedRewrite, CutsAtTheNewLengthAndLeavesAnEqualTextAlone) {
    HomeTree home;
    const std::string path = home / "queues/RID0001";
    const std::string longer = "DT lp1\nST 0\nTT a long title of the request\n";
    const std::string shorter = "DT lp1\nST 4\n";
    ASSERT_EQ(zel::rewrite_shared(path, longer, true, 0444), 0);
    ASSERT_EQ(zel::rewrite_shared(path, shorter, false, 0444), 0);
    EXPECT_EQ(home.read("queues/RID0001"), shorter);
    ASSERT_EQ(zel::rewrite_shared(path, longer, false, 0444), 0);
    EXPECT_EQ(home.read("queues/RID0001"), longer);

    const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
    auto mtime = [&] {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mtim.tv_sec;
    };
    ASSERT_EQ(zel::rewrite_shared(path, longer, false, 0444), 0);
    EXPECT_EQ(mtime(), 1000000000);
    ASSERT_EQ(zel::rewrite_shared(path, shorter, false, 0444), 0);
    EXPECT_NE(mtime(), 1000000000);
    EXPECT_EQ(home.read("queues/RID0001"), shorter);
}

// A holder's rewrite: a change that keeps every line's length is written
// over the old bytes (the same file, no temporary); one that moves a line's
// end, or changes the length, replaces the file whole. A descriptor open
// for reading only is never written through.
TEST(SharedInPlace, FixedWidthChangesGoOverTheOldBytesOthersReplaceTheFile) {
    HomeTree home;
    const std::string path = home / "queues/RID0001";
    const std::string base = "DT lp1\nST 4\nEX 0\nOP raw \nTE 000000000000\n";
    struct Case {
        const char* what;
        std::string next;
        bool in_place;
    } cases[] = {
        {"one digit", "DT lp1\nST 1\nEX 0\nOP raw \nTE 000000000000\n", true},
        {"an end: status, code and time", "DT lp1\nST 1\nEX 3\nOP raw \nTE 001797319256\n", true},
        {"the first and the last byte", "XT lp1\nST 4\nEX 0\nOP raw \nTE 000000000009\n", true},
        {"a line's end moved, same length", "DT lp1\nST 1\nEX 10\nOP raw\nTE 000000000000\n", false},
        {"a longer line", "DT lp1\nST 1\nEX 0\nOP raw nob \nTE 000000000000\n", false},
        {"a shorter file", "DT lp1\nST 1\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        home.write("queues/RID0001", base);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        zel::Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        EXPECT_EQ(zel::change_bytes_held(fd.get(), base, c.next), c.in_place ? 1 : 0);
        EXPECT_EQ(home.read("queues/RID0001"), c.in_place ? c.next : base);

        home.write("queues/RID0001", base);
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        fd = zel::Fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        zel::Fd unsynced;
        ASSERT_EQ(zel::replace_held(fd.get(), path, c.next, false, true, &unsynced), 0);
        EXPECT_EQ(home.read("queues/RID0001"), c.next);
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino == before.st_ino, c.in_place);
        // Written in place without a sync: the caller gets the file to sync.
        EXPECT_EQ(unsynced.valid(), c.in_place);
    }

    home.write("queues/RID0001", base);
    zel::Fd reading(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(zel::change_bytes_held(reading.get(), base, cases[1].next), 0);
    EXPECT_EQ(home.read("queues/RID0001"), base);
}

// A writer stopped in the middle of a change in place (its processor taken
// away half way through its copy) leaves a half-changed text that two reads
// agree on. A reader waits for the rest while the change is marked, and one
// that never settles fails the read instead of returning half of a change.
TEST(SharedInPlace, AReaderWaitsOutAChangeStoppedHalfWayAndNeverReturnsIt) {
    HomeTree home;
    home.use();
    const std::string path = home / "queues/RID0001";
    const std::string old_text = "DT lp1\nST 4\nEX 0\nTE 000000000000\n";
    const std::string new_text = "DT lp1\nST 1\nEX 3\nTE 001797319256\n";
    const std::size_t half = old_text.find("EX");
    for (int resume_ms : {200, -1}) {
        SCOPED_TRACE(resume_ms < 0 ? "never finished" : "finished after a while");
        home.write("queues/RID0001", old_text);
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        zel::Fd ready(p[0]);
        pid_t writer = zeltest::fork_run([&, tell = p[1]] {
            zel::Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
            if (!fd) return 1;
            {
                zel::InPlaceChange marked(fd.get());
                if (::pwrite(fd.get(), new_text.data(), half, 0) != static_cast<ssize_t>(half)) return 1;
                (void)::write(tell, "x", 1);
                if (resume_ms < 0) {
                    ::pause();
                    return 1;
                }
                ::usleep(static_cast<useconds_t>(resume_ms) * 1000);
                if (::pwrite(fd.get(), new_text.data() + half, new_text.size() - half, static_cast<off_t>(half)) !=
                    static_cast<ssize_t>(new_text.size() - half))
                    return 1;
            }
            ::pause();
            return 0;
        });
        ::close(p[1]);
        ASSERT_GT(writer, 0);
        char c = 0;
        ASSERT_EQ(::read(ready.get(), &c, 1), 1);
        std::string text;
        int rc = zel::read_shared(path, text, 4096);
        int err = errno;
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        if (resume_ms < 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(err, EAGAIN);
            EXPECT_EQ(text, "");
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(text, new_text);
        }
    }
    // A user's read lock on the file holds back neither the change nor the
    // reader.
    home.write("queues/RID0001", old_text);
    zel::Fd user(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(user.get(), F_OFD_SETLK, &fl), 0);
    zel::Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_EQ(zel::change_bytes_held(fd.get(), old_text, new_text), 1);
    std::string text;
    EXPECT_EQ(zel::read_shared(path, text, 4096), 0);
    EXPECT_EQ(text, new_text);
}

// The status of a job's start: a digit for a digit is written in place and
// nothing else of the file changes (the record's other differences stay the
// table's); any other change replaces the file whole with the record.
TEST(SharedStatusDigit, WrittenInPlaceAloneOrTheRecordReplacesTheFile) {
    HomeTree home;
    home.use();
    zel::RequestRecord rec = zel::new_record("RID0001");
    for (const char* line : {"DT p1", "ST 4", "EX 0", "OP keep nob ", "TT title"}) rec.lines.emplace_back(line);
    const std::string record = zel::queue_file_text(rec);
    struct Case {
        const char* name;
        std::string file;
        std::string after;  // empty: the record
        bool same_inode;
    };
    const Case cases[] = {
        {"digit for digit", "DT p1\nST 0\nEX 0\nOP keep \nTT title\n", "DT p1\nST 4\nEX 0\nOP keep \nTT title\n", true},
        {"status already", "DT p1\nST 4\nEX 0\nOP keep \nTT title\n", "DT p1\nST 4\nEX 0\nOP keep \nTT title\n", true},
        {"two digits", "DT p1\nST 10\nEX 0\nOP keep \nTT title\n", "", false},
        {"no status line", "DT p1\nEX 0\nOP keep \nTT title\n", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        home.write("queues/RID0001", c.file, 0444);
        struct stat before {}, after {};
        ASSERT_EQ(::stat((home / "queues/RID0001").c_str(), &before), 0);
        ASSERT_EQ(zel::update_req_before_file_sync(rec), 0);
        ASSERT_EQ(::stat((home / "queues/RID0001").c_str(), &after), 0);
        EXPECT_EQ(home.read("queues/RID0001"), c.after.empty() ? record : c.after);
        EXPECT_EQ(after.st_ino == before.st_ino, c.same_inode);
        EXPECT_EQ(after.st_mode & 07777, 0444u);
    }
}

// update_shared hands the change the text read under the lock and leaves
// the file holding exactly the changed text, for files below, at and past
// its first read buffer, and for one past the caller's limit (the change
// sees the limit's worth).
TEST(SharedUpdate, TheChangeSeesTheTextUpToTheLimitAndTheFileEndsAsChanged) {
    struct Case {
        std::size_t old_size, limit;
    };
    const Case cases[] = {{10, 1 << 20}, {16 * 1024, 1 << 20}, {40000, 1 << 20}, {40000, 40000}, {300, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.old_size) + " bytes, limit " + std::to_string(c.limit));
        HomeTree home;
        const std::string path = home / "queues/cfg";
        std::string old(c.old_size, 'x');
        for (std::size_t i = 0; i < old.size(); i += 61) old[i] = '\n';
        ASSERT_EQ(zel::rewrite_shared(path, old, true, 0644), 0);
        std::string seen;
        ASSERT_EQ(zel::update_shared(path, c.limit,
                                     [&](std::string& text) {
                                         seen = text;
                                         text = "short\n";
                                         return true;
                                     }),
                  0);
        EXPECT_EQ(seen, old.substr(0, std::min(c.old_size, c.limit)));
        EXPECT_EQ(home.read("queues/cfg"), "short\n");
    }
}
