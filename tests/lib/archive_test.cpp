// The archive lister: the criteria record from the wire fields, the archived
// record's keys, the search over a private archive tree (dates, filters,
// case, text in plain and compressed reports, the disc mode), the
// containment of callers' paths, and the archive's folders opened as
// descriptors: a link or a folder a user can change on the way refused, and
// a folder swapped for a link in a loop never leading outside.
#include "secsupport.h"
#include "zelarchive.h"
#include "zelfiles.h"
#include "zelsecurity.h"
#include "zelspawn.h"
#include "zelarchtest.h"
#include "zelswapper.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

std::string date_of(long epoch) { return zeltest::archive_date(epoch); }

// Noon of some days (local time differences stay within the day).
constexpr long k19981231 = 915105600, k19990101 = 915192000, k19990131 = 917784000, k19990201 = 917870400;

class Archive : public ::testing::Test {
protected:
    zeltest::HomeTree home;
    void SetUp() override {
        home.use();
        // The search is made for root of this host, who may view every request.
        utsname u{};
        ASSERT_EQ(::uname(&u), 0);
        ASSERT_EQ(zel::secure(u.nodename), 0);
    }

    // An archived request under `tree` (relative to the home tree): its queue
    // file and report in the date directory of its time.
    std::string archived(const std::string& tree, long epoch, const std::string& suffix, const std::string& title,
                         const std::string& user, const std::string& dest, const std::string& report = "text\n",
                         const std::string& host = "host") {
        std::string name = std::to_string(epoch) + suffix;
        std::string dir = tree + "/" + date_of(epoch);
        home.write(dir + "/queues/" + name, "DT " + dest + "\nTT " + title + "\nFL RID0042\nHO " + host + "!" + user +
                                                 "\nUS " + user + "\nFT simple\nPT 0000012\n");
        home.write(dir + "/reports/" + name, report);
        return name;
    }
    std::vector<std::string> names(const zel::ArchiveCriteria& c) {
        std::vector<zel::ArchiveRow> rows;
        EXPECT_EQ(zel::archive_list(c, rows), 0);
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.name);
        return out;
    }
};

using V = std::vector<std::string>;

TEST(ArchiveCriteria, WireFieldsFillTheRecordCutToTheirWidths) {
    auto rec = zel::criteria_from_wire("1999,01,01,1999,1,31,Inv,lp,office,some text,Y,disc1,");
    ASSERT_TRUE(rec);
    auto c = zel::criteria_of(*rec);
    EXPECT_EQ(c.from, "19990101");
    EXPECT_EQ(c.to, "1999131");
    EXPECT_EQ(c.title, "Inv");
    EXPECT_EQ(c.user, "lp");
    EXPECT_EQ(c.dest, "office");
    EXPECT_EQ(c.text, "some text");
    EXPECT_TRUE(c.exact_case);
    EXPECT_EQ(c.disc, "disc1");
    // Empty fields are no conditions; long ones are cut.
    c = zel::criteria_of(*zel::criteria_from_wire(",,,,,,"s + std::string(20, 't') + ",userlonger,,,y,,"));
    EXPECT_EQ(c.from, "");
    EXPECT_EQ(c.title, std::string(14, 't'));
    EXPECT_EQ(c.user, "userlong");
    EXPECT_FALSE(c.exact_case);
    // Eleven commas are not enough.
    EXPECT_FALSE(zel::criteria_from_wire(",,,,,,,,,,,"));
    EXPECT_TRUE(zel::criteria_from_wire(",,,,,,,,,,,,"));
}

TEST(ArchiveCriteria, ArchivedRecordKeysAtLineStarts) {
    zel::ArchivedRecord r;
    ASSERT_TRUE(zel::parse_archived_record("DT lp0\nTT a TT b\nFL RID0001\nHO h!u\nUS u\nFT simple\nPT 3\n", r));
    EXPECT_EQ(r.dt, "lp0");
    EXPECT_EQ(r.tt, "a TT b");
    EXPECT_EQ(r.ho, "h!u");
    EXPECT_TRUE(r.has_ft && r.has_pt);
    zel::ArchivedRecord s;
    // A key inside a value is not a key; a last line without its newline is not whole.
    EXPECT_FALSE(zel::parse_archived_record("TT x US u\nDT d\nFL f\nHO h!u\n", s));
    EXPECT_FALSE(zel::parse_archived_record("DT d\nFL f\nHO h!u\nUS u", s));
}

TEST_F(Archive, DatesFiltersAndCase) {
    archived("archive", k19981231, "", "Invoice", "lp", "office");
    std::string jan1 = archived("archive", k19990101, "k", "Invoice", "lp", "office");
    std::string jan31 = archived("archive", k19990131, "", "invoice", "LP", "Office");
    archived("archive", k19990201, "", "Invoice", "lp", "office");
    zel::ArchiveCriteria c;
    c.from = "19990101";
    c.to = "19990131";
    EXPECT_EQ(names(c), (V{jan1, jan31}));
    c.title = "Inv";
    EXPECT_EQ(names(c), (V{jan1, jan31}));
    c.user = "lp";
    c.dest = "office";
    EXPECT_EQ(names(c), (V{jan1, jan31}));
    c.exact_case = true;
    EXPECT_EQ(names(c), (V{jan1}));
    c = {};
    c.user = "l";  // equal length and text, not a prefix
    EXPECT_EQ(names(c), V{});

    std::vector<zel::ArchiveRow> rows;
    c = {};
    c.from = c.to = "19990101";
    ASSERT_EQ(zel::archive_list(c, rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fl, "RID0042");
    EXPECT_TRUE(rows[0].kept);
    EXPECT_EQ(rows[0].year + rows[0].month + rows[0].day, "19990101");
    EXPECT_EQ(rows[0].pages, "0000012");
    EXPECT_EQ(rows[0].type, "simple");
    EXPECT_EQ(rows[0].dir, home / ("archive/" + date_of(k19990101)));

    // The owner is kept whole (a display cuts it to its column).
    archived("archive", k19990101 + 60, "", "Long", "a_rather_long_owner", "office");
    rows.clear();
    c.title = "Long";
    ASSERT_EQ(zel::archive_list(c, rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].user, "a_rather_long_owner");

    // A stop flag already set finds nothing more.
    volatile std::sig_atomic_t stop = 1;
    rows.clear();
    ASSERT_EQ(zel::archive_list({}, rows, &stop), 0);
    EXPECT_TRUE(rows.empty());
}

// Each archived request is listed only when the acting user holds S_VIEW for
// it. An ordinary user (made with useradd, so in the guest group, whose
// model gives S_VIEW at level 1: the user's own requests) lists its own
// requests and not another user's; root lists them all.
TEST_F(Archive, AnOrdinaryUserListsOnlyTheRequestsItMayView) {
    sectest::TestUser user('v');
    ASSERT_TRUE(user.ok());
    const std::string node = sectest::node_name();
    const std::string me = user.name();
    std::string mine = archived("archive", k19990101, "", "mine", me, "office", "text\n", node);
    std::string mine_kept = archived("archive", k19990131, "k", "mine too", me, "lab", "text\n", node);
    std::string anns = archived("archive", k19990101 + 60, "", "ann's", "ann", "office", "text\n", node);
    std::string others = archived("archive", k19990131 + 60, "", "theirs", "root", "lab", "text\n", node);
    // The user reads the tree as the files' own modes allow.
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);

    auto listed_as_user = [&](const zel::ArchiveCriteria& c) {
        int pipefd[2];
        EXPECT_EQ(::pipe(pipefd), 0);
        int code = zeltest::wait_exit(zeltest::fork_run([&] {
            ::close(pipefd[0]);
            if (!sectest::become(user.uid(), user.gid(), user.uid(), user.gid())) return 10;
            if (zel::secure(node) != 0) return 11;
            std::vector<zel::ArchiveRow> rows;
            if (zel::archive_list(c, rows) != 0) return 12;
            std::string names;
            for (const auto& r : rows) names += r.name + "\n";
            return zel::write_all(pipefd[1], names) == 0 ? 0 : 13;
        }));
        ::close(pipefd[1]);
        std::string out;
        EXPECT_EQ(zel::read_fd(pipefd[0], out, 1 << 16), 0);
        ::close(pipefd[0]);
        EXPECT_EQ(code, 0) << home.read("messages/messages");
        return out;
    };
    EXPECT_EQ(listed_as_user({}), mine + "\n" + mine_kept + "\n");
    zel::ArchiveCriteria office;
    office.dest = "office";
    EXPECT_EQ(listed_as_user(office), mine + "\n");
    // Root, in this process.
    EXPECT_EQ(names({}), (V{mine, anns, mine_kept, others}));
}

TEST_F(Archive, TextInPlainAndCompressedReportsThroughArgumentVectors) {
    std::string plain = archived("archive", k19990101, "", "a", "lp", "office", "one Needle here\n");
    std::string packed = archived("archive", k19990101 + 60, "", "b", "lp", "office", "");
    archived("archive", k19990101 + 120, "", "c", "lp", "office", "nothing\n");
    // The second report compressed with compress.
    std::string report = home / ("archive/" + date_of(k19990101) + "/reports/" + packed);
    home.write("archive/src", "a compressed needle\n");
    int out = ::open(report.c_str(), O_WRONLY | O_TRUNC);
    zel::SpawnOptions o;
    o.stdout_fd = out;
    int in = ::open((home / "archive/src").c_str(), O_RDONLY);
    o.stdin_fd = in;
    pid_t pid = zel::spawn({"/usr/bin/compress", "-c"}, zel::current_env(), o);
    ASSERT_GT(pid, 0);
    zel::wait_child(pid);
    ::close(out);
    ::close(in);
    ASSERT_EQ(home.read("archive/" + date_of(k19990101) + "/reports/" + packed).substr(0, 2), "\x1f\x9d");

    zel::ArchiveCriteria c;
    c.text = "needle";
    EXPECT_EQ(names(c), (V{plain, packed}));
    c.exact_case = true;
    EXPECT_EQ(names(c), (V{packed}));
    // The text is grep's pattern, never shell text.
    for (const char* t : {"'; touch CANARY; '", "$(touch CANARY)", "-f/etc/passwd"}) {
        c.text = t;
        EXPECT_EQ(names(c), V{}) << t;
    }
    EXPECT_FALSE(home.exists("CANARY"));
    EXPECT_FALSE(fs::exists("CANARY"));
}

// A search with no archive to read fails, so that its caller can say so; an
// archive that holds nothing that matches is an empty list. In the disc set
// one readable archive of those searched is enough.
TEST_F(Archive, NoArchiveToSearchFailsWhereAnEmptyOneListsNothing) {
    std::vector<zel::ArchiveRow> rows;
    EXPECT_EQ(zel::archive_list({}, rows), -1);  // the default tree was never made
    fs::create_directories(home / "archive");
    EXPECT_EQ(zel::archive_list({}, rows), 0);
    EXPECT_TRUE(rows.empty());
    home.write("constants/archive_dir", home / "nowhere\n");
    EXPECT_EQ(zel::archive_list({}, rows), -1);

    home.write("constants/Archive_Mode", "tenx\n");
    home.write("constants/TenX_Constants_Dir", home / "tenx\n");
    home.write("tenx/TenX_Mount_Point", home / "cd\n");
    home.write("tenx/TenX_Archive_1", home / "a1\n");
    home.write("tenx/TenX_Active", "1\n");
    zel::ArchiveCriteria c;
    c.disc = "all";
    EXPECT_EQ(zel::archive_list(c, rows), -1);
    std::string n = archived("cd/disc1", k19990101, "", "t", "lp", "office");
    EXPECT_EQ(names(c), V{n});  // the active archive is missing, a disc is not
    c.disc = "disc2";
    EXPECT_EQ(zel::archive_list(c, rows), -1);
}

TEST_F(Archive, DiscModeAndTheContainmentOfPaths) {
    home.write("constants/Archive_Mode", "tenx\n");
    home.write("constants/TenX_Constants_Dir", home / "tenx\n");
    home.write("tenx/TenX_Mount_Point", home / "cd\n");
    home.write("tenx/TenX_Archive_1", home / "a1\n");
    home.write("tenx/TenX_Archive_2", home / "a2\n");
    home.write("tenx/TenX_Active", "2\n");
    std::string n1 = archived("a1", k19990101, "", "t", "lp", "office");
    std::string n2 = archived("a2", k19990101 + 60, "", "t", "lp", "office");
    std::string n3 = archived("cd/disc1", k19990101 + 120, "", "t", "lp", "office");
    zel::ArchiveCriteria c;
    c.disc = "active";
    EXPECT_EQ(names(c), (V{n2}));
    c.disc = "all";
    EXPECT_EQ(names(c), (V{n2, n3}));
    c.disc = "disc1";
    EXPECT_EQ(names(c), (V{n3}));
    c.disc = "../a1";
    EXPECT_EQ(names(c), V{});
    std::vector<std::string> discs;
    EXPECT_EQ(zel::cd_list(discs), 3);
    EXPECT_EQ(discs, (V{"all", "active", "disc1"}));

    auto s = zel::archive_settings();
    std::string d1 = home / ("a1/" + date_of(k19990101));
    EXPECT_EQ(zel::archive_dir_inside(s, d1), d1);
    EXPECT_FALSE(zel::archive_dir_inside(s, home / "a1/../tenx"));
    EXPECT_FALSE(zel::archive_dir_inside(s, "/etc"));
    EXPECT_FALSE(zel::archive_dir_inside(s, d1 + "\n"));
    // A sub-directory that is a symlink out of the archive is refused.
    fs::create_directories(home / "outside/reports");
    std::string d2 = home / ("a2/" + date_of(k19990101 + 60));
    fs::remove_all(d2 + "/reports");
    fs::create_directory_symlink(home / "outside/reports", d2 + "/reports");
    EXPECT_TRUE(zel::archive_sub_inside(s, d2, "queues"));
    EXPECT_FALSE(zel::archive_sub_inside(s, d2, "reports"));

    // Normal mode: the archive tree only; an empty archive_tdir gives the default.
    home.write("constants/Archive_Mode", "normal\n");
    home.write("constants/archive_tdir", "\n");
    EXPECT_EQ(zel::cd_list(discs), -1);
    s = zel::archive_settings();
    EXPECT_EQ(s.tree, home / "archive");
    EXPECT_EQ(s.tmp, home / "archive/tmp");
    EXPECT_FALSE(zel::archive_dir_inside(s, d1));
}

// Compressed archived reports of one name in two archives and two date
// directories: each is read through a copy of its own, root's alone, made
// once and kept while its report stays the same; a plain report is read as
// it is. A folder of copies that someone else made, or a symlink in its
// place, is never used.
TEST_F(Archive, EachCompressedReportHasItsOwnPrivateUnpackedCopy) {
    const std::string d1 = date_of(k19990101), d2 = date_of(k19990131);
    struct Report {
        std::string rel;  // under the home tree
        std::string text;
    };
    const Report packed[] = {
        {"a1/" + d1 + "/reports/RID0300", "first archive's RID0300\n"},
        {"a2/" + d1 + "/reports/RID0300", "second archive's RID0300\n"},
        {"a1/" + d2 + "/reports/RID0300", "another day's RID0300\n"},
    };
    for (const auto& r : packed) {
        home.write("plain", r.text);
        fs::create_directories(fs::path(home / r.rel).parent_path());
        zeltest::compress_file(home / "plain", home / r.rel);
        ASSERT_EQ(home.read(r.rel).substr(0, 2), "\x1f\x9d");
    }
    home.write("a1/" + d1 + "/reports/RID0301", "not packed\n");
    const std::string tmp = home / "atmp";
    auto contents = [](int fd) {
        std::string out;
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
        EXPECT_EQ(zel::read_fd(fd, out, 1 << 20), 0);
        return out;
    };
    auto inode = [](int fd) {
        struct stat st{};
        EXPECT_EQ(::fstat(fd, &st), 0);
        return st.st_ino;
    };

    std::vector<ino_t> copies;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < std::size(packed); ++i) {
            SCOPED_TRACE(packed[i].rel);
            auto r = zel::open_archived_report(home / packed[i].rel, tmp);
            ASSERT_TRUE(r) << std::strerror(errno);
            EXPECT_TRUE(r->unpacked);
            EXPECT_EQ(contents(r->fd.get()), packed[i].text);
            // In a folder of its own at the report's path.
            EXPECT_EQ(fs::path(r->path).parent_path(), tmp + "/unpacked" + (home / packed[i].rel));
            if (round == 0) copies.push_back(inode(r->fd.get()));
            else EXPECT_EQ(inode(r->fd.get()), copies[i]);  // made once
            EXPECT_EQ(zel::unpacked_report(home / packed[i].rel, tmp, "RID0300"), r->path);
        }
    }
    EXPECT_EQ(zel::unpacked_report(home / packed[0].rel, tmp, "RID0301"), "");
    auto plain = zel::open_archived_report(home / ("a1/" + d1 + "/reports/RID0301"), tmp);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->unpacked);
    EXPECT_EQ(plain->path, home / ("a1/" + d1 + "/reports/RID0301"));
    EXPECT_EQ(contents(plain->fd.get()), "not packed\n");

    // Root's alone: folders of 0700, copies of 0600 with one link.
    int files = 0;
    auto check_private = [&] {
        files = 0;
        struct stat st{};
        ASSERT_EQ(::lstat((tmp + "/unpacked").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        for (auto& e : fs::recursive_directory_iterator(tmp + "/unpacked")) {
            SCOPED_TRACE(e.path().string());
            ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 0u);
            if (S_ISDIR(st.st_mode)) {
                EXPECT_EQ(st.st_mode & 07777, 0700u);
            } else {
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(st.st_mode & 07777, 0600u);
                EXPECT_EQ(st.st_nlink, 1u);
                ++files;
            }
        }
    };
    check_private();
    EXPECT_EQ(files, 3);
    // Our own folder left open wider is closed again at its next use.
    ASSERT_EQ(::chmod((tmp + "/unpacked").c_str(), 0755), 0);
    ASSERT_TRUE(zel::open_archived_report(home / packed[0].rel, tmp));
    check_private();

    // The report replaced by another of the same name and times: a new
    // copy, and the old one is gone.
    struct stat was{};
    ASSERT_EQ(::stat((home / packed[0].rel).c_str(), &was), 0);
    home.remove(packed[0].rel);
    home.write("plain", "its replacement\n");
    zeltest::compress_file(home / "plain", home / packed[0].rel);
    const struct timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (home / packed[0].rel).c_str(), times, 0), 0);
    auto replaced = zel::open_archived_report(home / packed[0].rel, tmp);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(contents(replaced->fd.get()), "its replacement\n");
    check_private();
    EXPECT_EQ(files, 3);

    // A folder of copies made first by a user, or a symlink in its place:
    // nothing is unpacked into it or read from it.
    sectest::TestUser user('u');
    ASSERT_TRUE(user.ok());
    fs::create_directories(home / "t2/unpacked");
    ASSERT_EQ(::chown((home / "t2/unpacked").c_str(), user.uid(), user.gid()), 0);
    fs::create_directories(home / "t3");
    fs::create_directories(home / "elsewhere");
    fs::create_directory_symlink(home / "elsewhere", home / "t3/unpacked");
    for (const char* t : {"t2", "t3"}) {
        SCOPED_TRACE(t);
        errno = 0;
        EXPECT_FALSE(zel::open_archived_report(home / packed[1].rel, home / t));
        EXPECT_NE(errno, 0);
    }
    EXPECT_TRUE(fs::is_empty(home / "t2/unpacked"));
    EXPECT_TRUE(fs::is_empty(home / "elsewhere"));

    // A report that is a symlink, or not a file, is not read.
    fs::create_symlink("/etc/passwd", home / ("a1/" + d1 + "/reports/RID0302"));
    EXPECT_FALSE(zel::open_archived_report(home / ("a1/" + d1 + "/reports/RID0302"), tmp));
    EXPECT_FALSE(zel::open_archived_report(home / ("a1/" + d1 + "/reports"), tmp));
}

// The reports folder of a date directory of the archive exchanged again and
// again with a link to a root-only folder holding a secret named like the
// report. Whatever opens the report (by the directory's descriptor, by its
// path, or the search's text look-up) gets the report or nothing: never the
// secret, never a row found by the secret's text. Once the swapping stops
// the report is served again.
TEST_F(Archive, AReportsFolderSwappedForALinkNeverLeadsOutside) {
    const std::string name = archived("archive", k19990101, "", "t", "lp", "office", "the honest report\n");
    const std::string dir = home / ("archive/" + date_of(k19990101));
    home.write("secret/" + name, "SECRET of root\n", 0600);
    ASSERT_EQ(::chmod((home / "secret").c_str(), 0700), 0);
    fs::create_directory_symlink(home / "secret", dir + "/swap");
    const std::string tmp = home / "atmp";
    auto s = zel::archive_settings();
    auto contents = [](int fd) {
        std::string out;
        return zel::read_fd(fd, out, 1 << 16) == 0 ? out : std::string("unread");
    };
    {
        zeltest::NameSwapper swapper(dir + "/reports", dir + "/swap");
        for (int i = 0; i < 200; ++i) {
            auto d = zel::open_archive_dir(s, dir);
            ASSERT_TRUE(d);
            if (auto r = zel::open_archived_report(*d, name, tmp)) {
                EXPECT_EQ(contents(r->fd.get()), "the honest report\n");
            }
            if (auto r = zel::open_archived_report(dir + "/reports/" + name, tmp)) {
                EXPECT_EQ(contents(r->fd.get()), "the honest report\n");
            }
            EXPECT_NE(zel::report_holds(dir + "/reports/" + name, "SECRET", true), 1);
            if (i % 10 == 0) {
                zel::ArchiveCriteria c;
                c.text = "SECRET";
                EXPECT_EQ(names(c), V{});
            }
        }
        swapper.stop();
        EXPECT_GT(swapper.swaps(), 0);
    }
    auto d = zel::open_archive_dir(s, dir);
    ASSERT_TRUE(d);
    auto r = zel::open_archived_report(*d, name, tmp);
    ASSERT_TRUE(r);
    EXPECT_EQ(contents(r->fd.get()), "the honest report\n");
    zel::ArchiveCriteria c;
    c.text = "honest";
    EXPECT_EQ(names(c), V{name});
}

// An archive folder a user can change, or a link, anywhere from "/" to the
// archived file is refused by every opener (the named directory, its
// folders, the report by descriptor and by path, the search), and the log
// names the folder and why; the same archive with the fault mended is read.
TEST_F(Archive, FoldersAUserCanChangeAndLinksAreRefusedAndLogged) {
    sectest::TestUser user('w');
    ASSERT_TRUE(user.ok());
    const std::string name = archived("archive", k19990101, "", "t", "lp", "office", "needle\n");
    home.write("archive/" + date_of(k19990101) + "/indices/" + name, "");
    const std::string rel = "archive/" + date_of(k19990101);
    const std::string dir = home / rel;
    const std::string tmp = home / "atmp";
    struct Case {
        const char* what;
        std::string folder;           // the folder the fault is put on
        std::function<void()> spoil;  // puts the fault in place
        std::function<void()> mend;
        const char* logged;           // what the log says of `folder`
    };
    auto mode = [](const std::string& p, mode_t m) { ASSERT_EQ(::chmod(p.c_str(), m), 0); };
    auto owner = [](const std::string& p, uid_t u) { ASSERT_EQ(::chown(p.c_str(), u, 0), 0); };
    const std::string link_root = home / "archlink";
    const Case cases[] = {
        {"date folder open to all", dir, [&] { mode(dir, 0777); }, [&] { mode(dir, 0755); },
         "a user other than root may change it"},
        {"reports folder of a user", dir + "/reports", [&] { owner(dir + "/reports", user.uid()); },
         [&] { owner(dir + "/reports", 0); }, "a user other than root may change it"},
        {"archive root writable by its group", home / "archive",
         [&] {
             ASSERT_EQ(::chown((home / "archive").c_str(), 0, user.gid()), 0);
             mode(home / "archive", 0775);
         },
         [&] {
             mode(home / "archive", 0755);
             owner(home / "archive", 0);
         },
         "a user other than root may change it"},
        {"archive named through a link", link_root,
         [&] {
             fs::create_directory_symlink(home / "archive", link_root);
             home.write("constants/archive_dir", link_root + "\n");
         },
         [&] {
             home.write("constants/archive_dir", home / "archive\n");
             fs::remove(link_root);
         },
         "it is a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        auto s = zel::archive_settings();
        const std::string named = s.tree + "/" + date_of(k19990101);
        auto d = zel::open_archive_dir(s, named);
        if (d) {
            // Only a fault below the directory leaves it to be opened.
            EXPECT_EQ(c.folder, dir + "/reports");
            errno = 0;
            EXPECT_FALSE(zel::open_archive_sub(*d, "reports"));
            EXPECT_EQ(errno, EPERM);
            EXPECT_FALSE(zel::open_archived_file(*d, "reports", name));
            EXPECT_FALSE(zel::open_archived_report(*d, name, tmp));
            EXPECT_TRUE(zel::open_archived_file(*d, "queues", name));
        }
        EXPECT_FALSE(zel::archive_sub_inside(s, named, "reports"));
        EXPECT_FALSE(zel::open_archived_report(named + "/reports/" + name, tmp));
        EXPECT_EQ(zel::report_holds(named + "/reports/" + name, "needle", true), -1);
        zel::ArchiveCriteria text;
        text.text = "needle";
        std::vector<zel::ArchiveRow> rows;
        (void)zel::archive_list(text, rows);
        EXPECT_TRUE(rows.empty());
        EXPECT_FALSE(home.log_matching("Archive" + std::string(c.folder == link_root ? " path " : " folder ") +
                                       c.folder + " not used: " + c.logged)
                         .empty())
            << home.read("messages/messages");
        c.mend();
        s = zel::archive_settings();
        d = zel::open_archive_dir(s, dir);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->path, dir);
        auto r = zel::open_archived_report(*d, name, tmp);
        ASSERT_TRUE(r);
        rows.clear();
        EXPECT_EQ(zel::archive_list(text, rows), 0);
        EXPECT_EQ(rows.size(), 1u);
        home.write("messages/messages", "");
    }
    // A folder with the sticky bit may be open to all: no one renames
    // another's entry there.
    auto s = zel::archive_settings();
    ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
    EXPECT_TRUE(zel::open_archived_report(dir + "/reports/" + name, tmp));
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    // A path with "..", a relative one, or one beside the archive that
    // shares its first letters, is not in the archive.
    fs::create_directories(home / "archive2/" + date_of(k19990101));
    for (const std::string& bad : {dir + "/../" + date_of(k19990101), home / "archive2/" + date_of(k19990101),
                                   std::string("archive/") + date_of(k19990101)}) {
        errno = 0;
        EXPECT_FALSE(zel::open_archive_dir(s, bad)) << bad;
        EXPECT_NE(errno, 0);
    }
    EXPECT_EQ(zel::open_archive_dir(s, home / "archive//./" + date_of(k19990101) + "/")->path, dir);
}

}  // namespace
