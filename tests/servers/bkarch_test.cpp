// Archived reports served by the status server ('y') to real users made with
// useradd, over TCP on loopback in private namespaces: two date directories
// of the archive hold an archived request of one name (RID0300), each of
// another user and each packed by compress. Each user gets only their own
// report, whichever was unpacked first; the unpacked copies are root's alone
// (0600 in folders of 0700) and are never taken from a path a user could
// make first; a copy left by a report that was replaced is never served for
// the new one. The archive's folders are opened as descriptors: the reports
// folder swapped for a link to a root-only folder in a loop (by the user in
// a folder of its own, or after any check in a folder of root's) never
// yields the secret, a folder a user can write is refused and logged, and a
// user's own plain or compressed report is still served.
#include "bkst_client.h"
#include "secsupport.h"
#include "zeldaemon.h"
#include "zelarchtest.h"
#include "zelswapper.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelsectab.h"
#include "zelsecurity.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using bksttest::Client;
namespace fs = std::filesystem;

namespace {

// A file made by the calling process (a user's, in its child).
bool make_file(const std::string& path, std::string_view text) {
    zel::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    return fd && zel::write_all(fd.get(), text) == 0;
}

const std::string kOk("\0OK", 3);
const std::string kDenied("\x01" "DENIED", 7);
const std::string kFail("\x01", 1);

// Noon (UTC) of 1, 13 and 20 December 2026.
constexpr long k20261201 = 1796126400, k20261213 = 1797163200, k20261220 = 1797768000;

// A process exchanging two names of one folder (renameat2 RENAME_EXCHANGE)
// in a loop as `who`, until the object goes.
class UserSwapper {
public:
    UserSwapper(const sectest::TestUser& who, const std::string& a, const std::string& b) {
        pid_ = zeltest::fork_run([&] {
            if (!sectest::become(who.uid(), who.gid(), who.uid(), who.gid())) return 10;
            for (;;) (void)::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
            return 0;
        });
    }
    ~UserSwapper() {
        ::kill(pid_, SIGKILL);
        zeltest::wait_exit(pid_);
    }
    UserSwapper(const UserSwapper&) = delete;
    UserSwapper& operator=(const UserSwapper&) = delete;

private:
    pid_t pid_ = -1;
};


class BkArch : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env;
    sectest::TestUser ann{'a'}, bob{'b'};
    const std::string node = sectest::node_name();
    const std::string name = "RID0300";
    std::string dec01, dec13;  // the two date directories

    void SetUp() override {
        ASSERT_TRUE(ann.ok() && bob.ok());
        home.use();
        env = home.env();
        ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
        // Both users may view their own requests (level 1), no one else's.
        std::string model(zel::kModelSlots, '0');
        model[zel::S_VIEW] = '1';
        auto sec = [&](const std::string& f) { return home / ("security/" + f); };
        ASSERT_EQ(zel::write_model(sec("ownm.M"), model), 0);
        ASSERT_EQ(zel::write_group_file(sec("staff.G"), 'n', {{"default", "ownm"}}), 0);
        ASSERT_EQ(zel::write_user_table(sec("user.U"), {{ann.name(), "staff"}, {bob.name(), "staff"}}), 0);
        dec01 = archived(k20261201, ann.name(), text_of(ann.name()));
        dec13 = archived(k20261213, bob.name(), text_of(bob.name()));
        // The archive's temporary directory open to everyone, as /tmp is.
        home.write("constants/archive_tdir", home / "atmp" + "\n");
        fs::create_directories(home / "atmp");
        ASSERT_EQ(::chmod((home / "atmp").c_str(), 01777), 0);
    }

    static std::string text_of(const std::string& owner) {
        std::string text;
        for (int i = 1; i <= 40; ++i) text += "report of " + owner + ", line " + std::to_string(i) + "\n";
        return text;
    }

    // The archived request RID0300 of `owner` in the date directory of
    // `epoch`, its report packed by compress (or plain); the directory's path.
    std::string archived(long epoch, const std::string& owner, const std::string& text, bool packed = true) {
        const std::string rel = "archive/" + zeltest::archive_date(epoch);
        home.write(rel + "/queues/" + name, "DT office\nTT Accounts\nFL " + name + "\nHO " + node + "!" + owner +
                                                "\nUS " + owner + "\nFT simple\nPT 0000001\n");
        home.write(rel + "/indices/" + name, zeltest::page_index({0}));
        if (!packed) {
            home.write(rel + "/reports/" + name, text);
            return home / rel;
        }
        home.write("plain", text);
        fs::create_directories(home / (rel + "/reports"));
        zeltest::compress_file(home / "plain", home / (rel + "/reports/" + name));
        home.remove("plain");
        return home / rel;
    }

    void start() {
        auto r = zeltest::run({home / "bin/zelbkst", "localhost"}, env);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_TRUE(zeltest::wait_until([] { return zel::isbkstup() == 1; })) << home.read("messages/messages");
    }

    // What `who` is answered, from a process of its own, to 'y' for the
    // whole archived report `name` in `dir`, asked `count` times, each on a
    // connection of its own: every frame until the server closes the
    // connection. The frames travel back through a pipe, each after its
    // length, each answer ended by a length of all ones.
    std::vector<std::vector<std::string>> views(const sectest::TestUser& who, const std::string& dir, int count) {
        constexpr std::uint32_t kEnd = 0xFFFFFFFF;
        int p[2];
        EXPECT_EQ(::pipe(p), 0);
        pid_t pid = zeltest::fork_run([&] {
            ::close(p[0]);
            if (!sectest::become(who.uid(), who.gid(), who.uid(), who.gid())) return 10;
            for (int i = 0; i < count; ++i) {
                Client cl;
                if (!cl.ok() || !cl.greet(node, who.name()) || !cl.send("y" + dir + "," + name + ",0,")) return 11;
                while (auto f = cl.receive()) {
                    std::uint32_t n = static_cast<std::uint32_t>(f->size());
                    std::string out(reinterpret_cast<const char*>(&n), sizeof n);
                    if (zel::write_all(p[1], out + *f) != 0) return 12;
                }
                if (!cl.closed()) return 13;
                if (zel::write_all(p[1], std::string_view(reinterpret_cast<const char*>(&kEnd), sizeof kEnd)) != 0)
                    return 12;
            }
            return 0;
        });
        ::close(p[1]);
        std::string bytes;
        EXPECT_EQ(zel::read_fd(p[0], bytes, 1 << 26), 0);
        ::close(p[0]);
        EXPECT_EQ(zeltest::wait_exit(pid), 0);
        std::vector<std::vector<std::string>> answers(1);
        for (std::size_t at = 0; at + 4 <= bytes.size();) {
            std::uint32_t n = 0;
            std::memcpy(&n, bytes.data() + at, sizeof n);
            at += 4;
            if (n == kEnd) {
                answers.emplace_back();
                continue;
            }
            answers.back().push_back(bytes.substr(at, n));
            at += n;
        }
        answers.pop_back();
        EXPECT_EQ(answers.size(), static_cast<std::size_t>(count));
        return answers;
    }
    std::vector<std::string> view(const sectest::TestUser& who, const std::string& dir) {
        auto answers = views(who, dir, 1);
        return answers.empty() ? std::vector<std::string>{} : answers.front();
    }

    // A folder of root's alone holding a secret file named like the report,
    // and a link `dir`/swap to it, ready to be exchanged with `dir`/reports.
    void plant_secret(const std::string& dir) {
        home.write("secret/" + name, "SECRET of root\n", 0600);
        ASSERT_EQ(::chmod((home / "secret").c_str(), 0700), 0);
        fs::create_directory_symlink(home / "secret", dir + "/swap");
    }

    // Whether any frame of a reply holds the secret.
    static bool leaks(const std::vector<std::string>& frames) {
        for (const auto& f : frames)
            if (f.find("SECRET") != std::string::npos) return true;
        return false;
    }

    // The report's data in a view reply: OK, the header, the data, 0x04.
    std::string data_of(const std::vector<std::string>& frames, const std::string& dir) {
        if (frames.size() < 3 || frames[0] != kOk || frames.back() != "\x04") {
            ADD_FAILURE() << "not a whole reply: " << frames.size() << " frames";
            return {};
        }
        EXPECT_EQ(frames[1], dir + "/reports/" + name + ",simple");
        std::string data;
        for (std::size_t i = 2; i + 1 < frames.size(); ++i) data += frames[i];
        return data;
    }

    // Every file under the folder of unpacked copies, with its status.
    std::vector<std::pair<fs::path, struct stat>> unpacked_tree() {
        std::vector<std::pair<fs::path, struct stat>> out;
        const fs::path top = home / "atmp/unpacked";
        struct stat st{};
        if (::lstat(top.c_str(), &st) != 0) return out;
        out.emplace_back(top, st);
        for (auto& e : fs::recursive_directory_iterator(top)) {
            EXPECT_EQ(::lstat(e.path().c_str(), &st), 0);
            out.emplace_back(e.path(), st);
        }
        return out;
    }
};

TEST_F(BkArch, EachUserGetsOnlyTheirOwnReportOfOneNameAndTheCopiesArePrivate) {
    // The name the copies once had, made first by a user.
    ASSERT_EQ(zeltest::wait_exit(zeltest::fork_run([&] {
                  if (!sectest::become(ann.uid(), ann.gid(), ann.uid(), ann.gid())) return 10;
                  return make_file(home / ("atmp/" + name), "planted by ann\n") ? 0 : 11;
              })),
              0);
    start();
    const std::string anns = text_of(ann.name()), bobs = text_of(bob.name());
    // Ann's report is unpacked first; Bob, asking for his own of the same
    // name, gets his. Twice each: the second view reads the copy kept.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(data_of(view(ann, dec01), dec01), anns);
        EXPECT_EQ(data_of(view(bob, dec13), dec13), bobs);
        // Neither is given the other's.
        EXPECT_EQ(view(ann, dec13), (std::vector<std::string>{kDenied}));
        EXPECT_EQ(view(bob, dec01), (std::vector<std::string>{kDenied}));
    }
    EXPECT_EQ(home.read("atmp/" + name), "planted by ann\n");

    // One copy per archived report, root's alone, in folders only root may
    // enter or write.
    std::map<std::string, std::string> copies;
    for (const auto& [path, st] : unpacked_tree()) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(st.st_uid, 0u);
        if (S_ISDIR(st.st_mode)) {
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        } else {
            ASSERT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            // Each report's copy in a folder of its own.
            copies[path.parent_path().string()] += home.read(fs::relative(path, home.path()).string());
        }
    }
    const std::string copies_of = home / "atmp/unpacked";
    EXPECT_EQ(copies, (std::map<std::string, std::string>{{copies_of + dec01 + "/reports/" + name, anns},
                                                           {copies_of + dec13 + "/reports/" + name, bobs}}));

    // Ann's archived request goes and Bob's of the same name takes its place
    // in that directory, with the same times: Bob gets the new report, never
    // the copy of Ann's, which goes; Ann is refused.
    const std::string packed = dec01 + "/reports/" + name;
    struct stat before{};
    ASSERT_EQ(::stat(packed.c_str(), &before), 0);
    home.remove(fs::relative(packed, home.path()).string());
    archived(k20261201, bob.name(), "bob's second report\n");
    const struct timespec same[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, packed.c_str(), same, 0), 0);
    EXPECT_EQ(data_of(view(bob, dec01), dec01), "bob's second report\n");
    EXPECT_EQ(view(ann, dec01), (std::vector<std::string>{kDenied}));
    copies.clear();
    for (const auto& [path, st] : unpacked_tree())
        if (S_ISREG(st.st_mode)) copies[path.parent_path().string()] += home.read(fs::relative(path, home.path()).string());
    EXPECT_EQ(copies, (std::map<std::string, std::string>{{copies_of + dec01 + "/reports/" + name, "bob's second report\n"},
                                                           {copies_of + dec13 + "/reports/" + name, bobs}}));
}

// A folder a user made first where the copies go is not the system's: the
// server unpacks nothing into it and serves nothing from it (the view fails
// after its header), and the user's folder is left as it was.
TEST_F(BkArch, AFolderOfCopiesThatAUserMadeFirstIsNeverUsed) {
    const fs::path planted = home / "atmp/unpacked";
    const std::string fake = planted.string() + dec13 + "/reports/" + name;
    ASSERT_EQ(zeltest::wait_exit(zeltest::fork_run([&] {
                  if (!sectest::become(ann.uid(), ann.gid(), ann.uid(), ann.gid())) return 10;
                  std::error_code ec;
                  fs::create_directories(fs::path(fake).parent_path(), ec);
                  if (ec) return 11;
                  return make_file(fake, "forged by ann\n") ? 0 : 12;
              })),
              0);
    start();
    auto frames = view(bob, dec13);
    EXPECT_EQ(frames, (std::vector<std::string>{kOk, dec13 + "/reports/" + name + ",simple", kFail}));
    // Nothing of root's appeared in the user's folder.
    for (auto& e : fs::recursive_directory_iterator(planted)) {
        struct stat st{};
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ann.uid()) << e.path();
    }
    EXPECT_EQ(home.read(fs::relative(fake, home.path()).string()), "forged by ann\n");
}

// The attack of a user who can rename in a date folder of the archive (one
// of its own): its process exchanges the reports folder with a link to a
// root-only folder holding a secret named like the report, in a loop, while
// it asks 'y' for its own archived report 200 times. The folder is one a
// user can change, so every view is refused (and the refusal logged): the
// secret is never sent.
TEST_F(BkArch, AUserSwappingTheReportsFolderOfItsOwnFolderNeverGetsTheSecret) {
    const std::string dir = archived(k20261220, ann.name(), text_of(ann.name()), false);
    plant_secret(dir);
    ASSERT_EQ(::chown(dir.c_str(), ann.uid(), ann.gid()), 0);
    start();
    {
        UserSwapper swapper(ann, dir + "/reports", dir + "/swap");
        int i = 0;
        for (const auto& frames : views(ann, dir, 200)) {
            ASSERT_FALSE(leaks(frames)) << "view " << i;
            EXPECT_EQ(frames, (std::vector<std::string>{kDenied})) << "view " << i;
            ++i;
        }
    }
    EXPECT_FALSE(home.log_matching("Archive folder " + dir + " not used: a user other than root may change it").empty())
        << home.read("messages/messages");
}

// The same exchange made after any check the server could make, in a date
// folder of root's (a thread of root stands for whatever changed the name):
// each view sends the user's own report or fails after its header, never
// the secret; once the exchanges stop, the report is served again.
TEST_F(BkArch, TheReportsFolderSwappedAfterTheCheckNeverYieldsTheSecret) {
    plant_secret(dec01);
    const std::string plain_dir = archived(k20261220, ann.name(), "ann's plain report\n", false);
    plant_secret(plain_dir);
    start();
    const std::string anns = text_of(ann.name());
    for (const auto& [dir, text] : {std::pair{dec01, anns}, std::pair{plain_dir, std::string("ann's plain report\n")}}) {
        SCOPED_TRACE(dir);
        {
            zeltest::NameSwapper swapper(dir + "/reports", dir + "/swap");
            int i = 0;
            for (const auto& frames : views(ann, dir, 200)) {
                ++i;
                ASSERT_FALSE(leaks(frames)) << "view " << i;
                ASSERT_GE(frames.size(), 1u);
                if (frames != std::vector<std::string>{kOk, dir + "/reports/" + name + ",simple", kFail}) {
                    EXPECT_EQ(data_of(frames, dir), text) << "view " << i;
                }
            }
        }
        EXPECT_EQ(data_of(view(ann, dir), dir), text);
    }
}

// A user's own archived report, plain or compressed, is served; a date
// folder or a reports folder that a user can write is refused (the view
// denied, or failing after its header), the log naming the folder, until
// the folder is root's again.
TEST_F(BkArch, FoldersAUserCanWriteAreRefusedAndTheHonestPathWorks) {
    const std::string plain_dir = archived(k20261220, ann.name(), "ann's plain report\n", false);
    start();
    EXPECT_EQ(data_of(view(ann, plain_dir), plain_dir), "ann's plain report\n");
    EXPECT_EQ(data_of(view(ann, dec01), dec01), text_of(ann.name()));
    const std::string header = plain_dir + "/reports/" + name + ",simple";
    struct Case {
        const char* what;
        std::string folder;
        std::vector<std::string> answer;
        std::function<void()> spoil, mend;
    };
    auto mode = [](const std::string& p, mode_t m) { ASSERT_EQ(::chmod(p.c_str(), m), 0); };
    auto owner = [](const std::string& p, uid_t u, gid_t g) { ASSERT_EQ(::chown(p.c_str(), u, g), 0); };
    const std::string reports = plain_dir + "/reports";
    const Case cases[] = {
        {"date folder open to all", plain_dir, {kDenied}, [&] { mode(plain_dir, 0777); },
         [&] { mode(plain_dir, 0755); }},
        {"date folder of the user", plain_dir, {kDenied}, [&] { owner(plain_dir, ann.uid(), ann.gid()); },
         [&] { owner(plain_dir, 0, 0); }},
        {"reports folder open to all", reports, {kOk, header, kFail}, [&] { mode(reports, 0777); },
         [&] { mode(reports, 0755); }},
        {"reports folder of the user's group", reports, {kOk, header, kFail},
         [&] {
             owner(reports, 0, ann.gid());
             mode(reports, 0775);
         },
         [&] {
             mode(reports, 0755);
             owner(reports, 0, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        EXPECT_EQ(view(ann, plain_dir), c.answer);
        EXPECT_FALSE(home.log_matching("Archive folder " + c.folder + " not used").empty())
            << home.read("messages/messages");
        c.mend();
        EXPECT_EQ(data_of(view(ann, plain_dir), plain_dir), "ann's plain report\n");
    }
}

}  // namespace
