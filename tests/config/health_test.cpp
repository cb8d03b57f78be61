// The installation check zelhealth run against private home trees: a sound
// tree gives no finding; a damaged one has every fault listed, a repair run
// mends each and a second check finds nothing; hostile user names in queue
// files run nothing; size bounds of queue files and configurations hold
// during repairs; the constants' rules and repair values; the printer
// configuration report; the purge script's rewrite; the command line.
#include "tmux_pane.h"
#include "zelconst.h"
#include "zelfiles.h"
#include "zelhlthchk.h"
#include "zelinstalled.h"
#include "zelprtconf.h"
#include "zeltest.h"
#include "zeltypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <csignal>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kHealth = ZEL_HEALTH_BIN;

std::string node() {
    utsname u {};
    ::uname(&u);
    std::string n = u.nodename;
    return n.substr(0, 31);
}

std::vector<std::string> lines_of(const std::string& text) { return zel::split_lines(text); }

using zeltest::mode_of;

std::string config_text(const std::string& extra_last = "Pcap: none\n") {
    return "Mode: directory\nDevice: /tmp\nTerminfo: dumb\nStty: none\nFilter: /usr/tovrix/bin/zelfilter\n"
           "Enabled: n\nActive: n\nFilename: none\nBanner: nobanner\nForm: stock\nSleep: 0\nPendform: none\n"
           "Status: accept\nFilter2: none\nFilter3: none\nModel: lpstandard\nFilebreak: n\nCopybreak: y\n"
           "Lf_crlf: n\nDef_form: stock\nPurgetime: 300\n" +
           extra_last;
}

std::vector<std::string> queue_lines(const std::string& owner, bool with_ho = true) {
    std::vector<std::string> l = {"DT lp1", "HD resume", "OP purge", "CR 001", "TT in.txt", "ST 0", "EX 0",
                                  "TL 001765000000", "FL RID0001", "FE none", "CP 000", "PT 0000001",
                                  "PP 0000000", "FM stock", "PC default", "CS default", "FT simple", "PR 20",
                                  "TM 000000000000", "LP 66", "US " + owner, "TE 000000000000"};
    if (with_ho) l.insert(l.begin() + 9, "HO " + node() + "!" + owner);
    return l;
}

// A home tree in which the check finds nothing: every directory, program,
// model, event script, catalog, security table, constant and one printer,
// class, form, printer control, request and translation table, each with
// the mode and owner the check wants.
class Health : public ::testing::Test {
protected:
    zeltest::HomeTree home;

    void SetUp() override {
        for (const char* d : zel::kHomeSubdirs) {
            fs::create_directories(home / d);
            ::chmod((home / d).c_str(), 0755);
        }
        // The staged programs are links into the build; the check wants
        // the files of the tree itself, and each second name a link to its
        // program.
        for (const auto& e : fs::directory_iterator(home / "bin")) fs::remove(e.path());
        for (const auto& p : zel::installed::kPrograms) {
            std::string rel = std::string("bin/") + p.name;
            if (p.link_to != nullptr) fs::create_symlink(p.link_to, home / rel);
            else home.write(rel, "#!/bin/sh\nexit 0\n", p.mode);
        }
        std::string script = "#!/bin/sh\n" + std::string(120, '#') + "\nexit 0\n";
        for (const char* m : zel::installed::kModels) home.write(std::string("model/") + m, script, 0755);
        for (const auto& e : fs::directory_iterator(home / "event")) fs::remove(e.path());
        for (const char* e : zel::installed::kEventScripts)
            home.write(std::string("event/") + e, "#!/bin/sh\nexit 0\n", 0755);
        home.write("event/purge.sh", "#!/bin/sh\n[ \"$ARCHIVE\" ] && exit 0\nrm $1 $2 $3 $4\n", 0755);
        home.write("system/lock", "", 0600);
        home.write("system/fplock", "", 0600);
        home.write("system/release", "1.0\n", 0644);

        for (const auto& e : fs::directory_iterator(home / "security")) fs::remove(e.path());
        home.write("security/lock", "", 0600);
        home.write("security/remote.R", "", 0644);
        home.write("security/user.U", record({{"alice", 9}, {"staff", 15}}), 0644);
        home.write("security/staff.G", "y" + record({{"lp1", 15}, {"local", 15}}), 0644);
        home.write("security/local.M", std::string(50, '3'), 0644);

        home.write("tran/tab1", std::string(256, 'a'), 0644);
        home.write("attach/attachfile", "lp1 /dev/null tab1 alice ", 0644);

        for (const auto& e : fs::directory_iterator(home / "constants")) fs::remove(e.path());
        const std::pair<const char*, std::string> constants[] = {
            {"attnspan", "5399\n"}, {"destdefault", "lp1\n"}, {"fmdefault", "stock\n"},
            {"holddefault", "resume\n"}, {"index", "y\n"}, {"interval", "120\n"}, {"lpdtimeout", "300\n"},
            {"mail", "n\n"}, {"modeldefault", "lpstandard\n"}, {"msgqnumb", std::to_string(home.key()) + "\n"},
            {"opentimeout", "90\n"}, {"capxref", "    :land:0001=\n"}, {"purgedefault", "purge\n"},
            {"purgetime", "300\n"}, {"reqmax", "1000\n"}, {"stty", "9600 cs8\n"}, {"times", "5\n"},
            {"typedefault", "dumb\n"}, {"pagemax", "5000\n"}, {"tcdraintimer", "90\n"},
            {"archive_age", "1 Months\n"}, {"archive_dir", home.path() + "/archive\n"}, {"archive_span", "3\n"},
            {"archive_tdir", home.path() + "/archive/tmp\n"}, {"archive_tmp", "7\n"}, {"fpattnspan", "260\n"},
            {"acctlog", "n\n"}, {"Archive_Mode", "tenx\n"}, {"TenX_Active", "1,n,y\n"},
            {"TenX_Archive_1", "/a1\n"}, {"TenX_Archive_2", "/a2\n"}, {"TenX_Constants_Dir", "/c\n"},
            {"TenX_Full_Point", "600\n"}, {"TenX_Interval", "30\n"}, {"TenX_Lock", "0\n"},
            {"TenX_Mount_Point", "/m\n"}, {"TenX_Notify_Address", "/dev/console\n"},
            {"TenX_Notify_User", "root\n"}, {"TenX_Times", "10\n"}};
        for (const auto& [k, v] : constants) home.write(std::string("constants/") + k, v, 0644);
        home.write("constants/number", "0001\n", 0600);
        for (int i = 1; i <= 8; ++i)
            home.write("constants/freeprint0" + std::to_string(i), "\x1bQQQ" + std::to_string(i), 0644);

        add_printer("lp1");
        home.write("classes/c1", ".accept\nlp1\n", 0644);
        fs::create_directories(home / "forms/stock");
        ::chmod((home / "forms/stock").c_str(), 0755);
        home.write("forms/stock/lines", "66\n", 0644);
        fs::create_directories(home / "prtcntl/pc1");
        ::chmod((home / "prtcntl/pc1").c_str(), 0755);
        add_request("RID0001", queue_lines("alice"));
    }

    static std::string record(std::initializer_list<std::pair<std::string, std::size_t>> fields) {
        std::string r;
        for (const auto& [v, w] : fields) {
            std::string f = v;
            f.resize(w, '\0');
            r += f;
        }
        return r;
    }

    void add_printer(const std::string& p, const std::string& config = config_text()) {
        fs::create_directories(home / ("printers/" + p));
        ::chmod((home / ("printers/" + p)).c_str(), 0755);
        home.write("interfaces/" + p, "#!/bin/sh\nexit 0\n", 0755);
        home.write("printers/" + p + "/lock", "0", 0600);
        home.write("printers/" + p + "/configuration", config, 0644);
        home.write("printers/" + p + "/accessories", "URL: none\nCMD1: none\nXCMD: none\n", 0644);
        home.write("printers/" + p + "/definer", "root\n", 0644);  // root defined it in person
    }

    void add_request(const std::string& rid, const std::vector<std::string>& lines) {
        home.write_queue_file(rid, lines);
        home.write("reports/" + rid, "data\n", 0400);
    }

    zeltest::RunResult health(std::vector<std::string> args = {}) {
        args.insert(args.begin(), kHealth);
        return zeltest::run(args, home.env());
    }

    // The findings of a plain run (standard error). The run must end with 0
    // when it leaves nothing for a person (no finding, or only repairs) and
    // with 3 when a finding is left.
    std::vector<std::string> findings(std::vector<std::string> args = {}) {
        auto r = health(std::move(args));
        auto lines = lines_of(r.err);
        bool left = std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return !l.starts_with(" Fixing "); });
        EXPECT_EQ(r.exit_code, left ? 3 : 0) << r.out << r.err;
        return lines;
    }
};

TEST_F(Health, SoundTreeGivesNoFindingAndRepairChangesNothing) {
    EXPECT_EQ(findings(), std::vector<std::string>{});
    std::string purge = home.read("event/purge.sh");
    EXPECT_EQ(findings({"-f"}), std::vector<std::string>{});
    EXPECT_EQ(home.read("event/purge.sh"), purge);
}

// Missing directories, wrong modes and owners, a queue file without HO, a
// configuration without Pcap, missing lock and accessories files, missing
// constants and an old purge script: listed, mended, and gone.
TEST_F(Health, DamagedTreeListedThenRepairedThenClean) {
    fs::remove(home / "ffe");
    ::chmod((home / "reports").c_str(), 0644);
    ::chmod((home / "bin/zellp").c_str(), 0755);
    ASSERT_EQ(::chown((home / "bin/zellp").c_str(), 1000, 1000), 0);
    fs::remove(home / "system/lock");
    fs::remove(home / "security/remote.R");
    add_request("RID0002", queue_lines("alice", false));
    add_printer("lp2", config_text(""));
    fs::remove(home / "printers/lp2/lock");
    fs::remove(home / "printers/lp2/accessories");
    home.write("printers/lp1/accessories", "", 0644);
    ::chmod((home / "classes/c1").c_str(), 0666);
    fs::remove(home / "constants/mail");
    fs::remove(home / "constants/freeprint03");
    fs::remove(home / "constants/archive_dir");
    home.write("event/purge.sh", "#!/bin/sh\n  rm $1 $2 $3 $4\nexit 0\n", 0750);
    ASSERT_EQ(::chown((home / "event/purge.sh").c_str(), 1000, 1001), 0);

    const std::vector<std::string> damage = {
        "ffe missing",
        "reports needs rwxr-xr-x perms; has rw-r--r--",
        "*ERROR* RID0002 file corrupted, parameter HO missing",
        "bin/zellp needs rwsr-xr-x perms; has rwxr-xr-x",
        "bin/zellp should be owned by root",
        "printers/lp1/accessories is 0 length!",
        "Lock file for printer lp2 missing",
        "*ERROR* lp2 file corrupted parameter Pcap: missing",
        "Accessories file for printer lp2 missing",
        "mail missing!",
        "archive_dir missing!",
        "freeprint03 missing!",
        "classes/c1 needs rw-r--r-- perms; has rw-rw-rw-",
        "event/purge.sh needs rwxr-xr-x perms; has rwxr-x---",
        "system/lock missing",
        "security/remote.R missing!",
    };
    EXPECT_EQ(findings(), damage);

    std::vector<std::string> repaired = {
        " Fixing ffe missing",
        " Fixing reports needs rwxr-xr-x perms; has rw-r--r--",
        " Fixing queue file RID0002, parameter HO",
        " Fixing bin/zellp needs rwsr-xr-x perms; has rwxr-xr-x",
        " Fixing bin/zellp should be owned by root",
        " Fixing printers/lp1/accessories is 0 length!",
        " Fixing Lock file for printer lp2 missing",
        " Fixing printer configuration file lp2 parameter Pcap:",
        " Fixing Accessories file for printer lp2 missing",
        " Fixing mail missing!",
        " Fixing archive_dir missing!",
        " Fixing freeprint03 missing!",
        " Fixing classes/c1 needs rw-r--r-- perms; has rw-rw-rw-",
        " Fixing event/purge.sh needs rwxr-xr-x perms; has rwxr-x---",
        " Fixing system/lock missing",
        " Fixing security/remote.R missing!",
    };
    EXPECT_EQ(findings({"-f"}), repaired);

    EXPECT_EQ(mode_of(home / "ffe"), 0755u);
    EXPECT_EQ(mode_of(home / "reports"), 0755u);
    struct stat st {};
    ASSERT_EQ(::stat((home / "bin/zellp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04755u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_TRUE(home.read("queues/RID0002").ends_with("\nHO " + node() + "!alice\n"));
    EXPECT_EQ(mode_of(home / "queues/RID0002"), 0444u);
    EXPECT_EQ(home.read("printers/lp2/configuration"), config_text());
    EXPECT_EQ(home.read("printers/lp2/accessories"), "URL: none\nCMD1: none\nXCMD: none\n");
    EXPECT_EQ(home.read("printers/lp1/accessories"), "URL: none\nCMD1: none\nXCMD: none\n");
    EXPECT_EQ(mode_of(home / "printers/lp2/lock"), 0600u);
    EXPECT_EQ(home.read("constants/mail"), "n\n");
    EXPECT_EQ(home.read("constants/archive_dir"), home.path() + "/archive\n");
    EXPECT_EQ(home.read("constants/freeprint03"), "\x1bQQQ3");
    EXPECT_EQ(mode_of(home / "system/lock"), 0600u);
    EXPECT_EQ(home.read("security/remote.R"), "");
    // The purge script hands the files to the archiver first, and keeps its
    // owner (its mode was put right by the check before).
    std::string purge = home.read("event/purge.sh");
    EXPECT_NE(purge.find("  RESULT=0\n    if [ \"$ARCHIVE\" != \"n\" ]\n"), std::string::npos) << purge;
    EXPECT_TRUE(purge.ends_with("        rm $4 $3 $2 $1\n    fi\nexit 0\n")) << purge;
    ASSERT_EQ(::stat((home / "event/purge.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_gid, 1001u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    EXPECT_EQ(findings(), std::vector<std::string>{});
}

// A queue file's user name reaches the HO line as it stands: no shell ever
// sees it, so nothing of it runs.
TEST_F(Health, HostileUserNamesInQueueFilesRunNothing) {
    const std::string owners[] = {"$(>C1)", "`>C2`", ";>C3", "|>C4", "&>C5", "'\">C6", "../C7"};
    int n = 10;
    for (const std::string& o : owners) add_request("RID00" + std::to_string(n++), queue_lines(o, false));
    std::string cwd = fs::current_path();
    auto r = zeltest::run({kHealth, "-f"}, home.env());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    n = 10;
    for (const std::string& o : owners) {
        std::string rid = "RID00" + std::to_string(n++);
        EXPECT_TRUE(home.read("queues/" + rid).ends_with("\nHO " + node() + "!" + o + "\n")) << rid;
    }
    for (int i = 1; i <= 7; ++i) {
        std::string c = "C" + std::to_string(i);
        EXPECT_FALSE(fs::exists(cwd + "/" + c)) << c;
        EXPECT_FALSE(home.exists(c)) << c;
        EXPECT_FALSE(home.exists("queues/" + c)) << c;
    }
    EXPECT_EQ(findings(), std::vector<std::string>{});
}

// Size bounds: a queue file over 391 bytes is reported alone; the HO line
// is not added where it would take the file past 391 bytes, nor a Pcap line
// past 750; a user name with a control character is not written; a Pcap
// line past the first 500 bytes of a configuration is found.
TEST_F(Health, RepairsKeepTheFilesWithinTheirBounds) {
    home.write("queues/RID0100", std::string(392, 'x'), 0444);
    // A queue file of 385 bytes without HO: the HO line would take it past 391.
    auto near_full = queue_lines("bob", false);
    std::string text;
    for (const auto& l : near_full) text += l + "\n";
    std::size_t fill = 385 - text.size();
    text.clear();
    for (auto& l : near_full) {
        if (l.starts_with("TT ")) l += std::string(fill, 't');
        text += l + "\n";
    }
    ASSERT_EQ(text.size(), 385u);
    home.write("queues/RID0101", text, 0444);
    home.write("reports/RID0101", "x", 0400);
    add_request("RID0102", queue_lines("bo\x1b[2J", false));

    std::string long_conf = config_text("");
    std::string comment = "# " + std::string(150, 'c') + "\n";
    while (long_conf.size() + comment.size() <= 745) long_conf += comment;
    long_conf += "#" + std::string(745 - long_conf.size() - 2, 'c') + "\n";
    ASSERT_EQ(long_conf.size(), 745u);
    add_printer("full", long_conf);
    std::string late_pcap = config_text("");
    while (late_pcap.size() < 560) late_pcap += "# " + std::string(60, 'p') + "\n";
    late_pcap += "Pcap: laser\n";
    add_printer("late", late_pcap);

    auto out = findings({"-f"});
    std::vector<std::string> want = {
        "*ERROR* RID0100 is either 0 length or corrupted",
        "*ERROR* queue file RID0101, parameter HO (not repaired: 27 (File too large))",
        "*ERROR* queue file RID0102, parameter HO (not repaired: 22 (Invalid argument))",
        "*ERROR* printer configuration file full parameter Pcap: (not repaired: 27 (File too large))",
    };
    EXPECT_EQ(out, want);
    EXPECT_EQ(home.read("queues/RID0101"), text);
    EXPECT_EQ(home.read("printers/full/configuration"), long_conf);
    EXPECT_EQ(home.read("printers/late/configuration"), late_pcap);
}

// Programs are wanted with the modes the installation gives them: a program
// that trusts its caller's environment is not left set-user-id root, one
// that judges its caller keeps the bit. A second name is judged by the
// program it leads to.
TEST_F(Health, ProgramsWantTheirInstalledModesAndSecondNamesTheirProgram) {
    ::chmod((home / "bin/zelsched").c_str(), 04755);
    ::chmod((home / "bin/lpadmin").c_str(), 0711);
    ::chmod((home / "bin/zelcancel").c_str(), 0755);
    EXPECT_EQ(findings({"-f"}), (std::vector<std::string>{
                                    " Fixing bin/lpadmin needs rwxr-xr-x perms; has rwx--x--x",
                                    " Fixing bin/zelcancel needs rwsr-xr-x perms; has rwxr-xr-x",
                                    " Fixing bin/zelsched needs rwxr-xr-x perms; has rwsr-xr-x",
                                }));
    EXPECT_EQ(mode_of(home / "bin/zelsched"), 0755u);
    EXPECT_EQ(mode_of(home / "bin/lpadmin"), 0755u);
    EXPECT_EQ(mode_of(home / "bin/zelcancel"), 04755u);

    // zeldisable leads to zelenable: a link elsewhere, a dangling one and a
    // missing one are found; a copy of its own is judged with zelenable's mode.
    fs::remove(home / "bin/zeldisable");
    fs::create_symlink("zelaccept", home / "bin/zeldisable");
    fs::remove(home / "bin/zelreject");
    fs::create_symlink("gone", home / "bin/zelreject");
    fs::remove(home / "bin/zelbkstshut");
    EXPECT_EQ(findings(), (std::vector<std::string>{
                              "*ERROR* bin/zeldisable does not lead to bin/zelenable",
                              "*ERROR* bin/zelreject does not lead to bin/zelaccept",
                              "*ERROR* Bin file zelbkstshut missing",
                          }));
    fs::remove(home / "bin/zeldisable");
    home.write("bin/zeldisable", "#!/bin/sh\n", 0700);
    fs::remove(home / "bin/zelreject");
    fs::create_symlink("zelaccept", home / "bin/zelreject");
    fs::create_symlink("zellpdshut", home / "bin/zelbkstshut");
    EXPECT_EQ(findings({"-f"}), std::vector<std::string>{" Fixing bin/zeldisable needs rwxr-xr-x perms; has rwx------"});
    EXPECT_EQ(findings(), std::vector<std::string>{});
}

// A link's mode is that of the file it leads to, repaired there when that
// file lies inside the home tree and never outside it.
TEST_F(Health, LinksAreJudgedByTheirFileAndRepairedOnlyInsideTheTree) {
    home.write("model/real", "#!/bin/sh\n" + std::string(120, '#') + "\n", 0700);
    fs::remove(home / "model/lpsystem");
    fs::create_symlink("real", home / "model/lpsystem");
    zeltest::HomeTree outside;
    outside.write("lptermserv", "#!/bin/sh\n" + std::string(120, '#') + "\n", 0700);
    fs::remove(home / "model/lptermserv");
    fs::create_symlink(outside / "lptermserv", home / "model/lptermserv");
    EXPECT_EQ(findings({"-f"}), (std::vector<std::string>{
                                    " Fixing model/lpsystem needs rwxr-xr-x perms; has rwx------",
                                    "*ERROR* model/lptermserv needs rwxr-xr-x perms; has rwx------ (not repaired: " +
                                        std::to_string(EXDEV) + " (" + std::strerror(EXDEV) + "))",
                                }));
    EXPECT_EQ(mode_of(home / "model/real"), 0755u);
    EXPECT_EQ(mode_of(outside / "lptermserv"), 0700u);
}

// The mode rule never takes a directory's search bit away: a directory is
// wanted searchable by each class that may read it.
TEST(HealthModeRule, DirectoryKeepsItsSearchBits) {
    struct Case {
        mode_t listed;
        bool directory;
        mode_t wanted;
    };
    const Case cases[] = {
        {0644, true, 0755}, {0755, true, 0755}, {0600, true, 0700}, {0640, true, 0750}, {0777, true, 0777},
        {0644, false, 0644}, {0600, false, 0600}, {04755, false, 04755}, {0444, true, 0555},
    };
    for (const Case& c : cases)
        EXPECT_EQ(health::wanted_mode(c.listed, c.directory), c.wanted) << std::oct << c.listed << " " << c.directory;
}

TEST_F(Health, RepairLeavesEveryDirectorySearchable) {
    ::chmod((home / "reports").c_str(), 0644);
    ::chmod((home / "forms/stock").c_str(), 0600);
    ::chmod((home / "tmp").c_str(), 0777);
    EXPECT_EQ(findings({"-f"}), (std::vector<std::string>{
                                    " Fixing reports needs rwxr-xr-x perms; has rw-r--r--",
                                    " Fixing tmp needs rwxr-xr-x perms; has rwxrwxrwx",
                                    " Fixing forms/stock needs rwxr-xr-x perms; has rw-------",
                                }));
    for (const char* d : zel::kHomeSubdirs) EXPECT_EQ(mode_of(home / d), 0755u) << d;
    EXPECT_EQ(mode_of(home / "forms/stock"), 0755u);
    EXPECT_EQ(findings(), std::vector<std::string>{});
}

// What the check finds in queue files and printers besides the repairable.
TEST_F(Health, RequestAndPrinterFindings) {
    // Every key with a short value, PR with none, and a line of 260.
    std::string text;
    for (const char* k : {"DT", "HD", "OP", "CR", "TT", "ST", "EX", "TL", "FL", "HO", "FE", "CP", "PT", "PP", "FM",
                          "PC", "CS", "FT", "PR", "TM", "LP", "US", "TE"})
        text += std::string(k) + (std::string_view(k) == "PR" ? " \n" : " v\n");
    text += "XX " + std::string(257, 'x') + "\n";
    ASSERT_LE(text.size(), 391u);
    home.write("queues/RID0003", text, 0444);
    home.write("reports/RID0003", "data\n", 0644);
    add_request("RID0004", queue_lines("bob"));
    fs::remove(home / "reports/RID0004");

    add_printer("empty", "");
    fs::remove(home / "printers/empty/accessories");
    add_printer("noif");
    fs::remove(home / "interfaces/noif");
    std::string odd = config_text();
    odd.replace(odd.find("Stty: none"), 10, "Stty: " + std::string(140, 's') + " " + std::string(70, 't'));
    odd.erase(odd.find("Sleep: 0\n"), 9);
    add_printer("odd", odd);

    EXPECT_EQ(findings({"-f"}), (std::vector<std::string>{
                                    "*ERROR* RID0003 queue file corrupted, illegal value for PR ",
                                    "*ERROR* Line too long in RID0003",
                                    " Fixing reports/RID0003 needs r-------- perms; has rw-r--r--",
                                    "*ERROR* Reports file RID0004 missing",
                                    "*ERROR* printers/empty/configuration is 0 length!",
                                    "*ERROR* Interface script missing for printer noif",
                                    "*ERROR* Line too long in odd",
                                    "*ERROR* odd file corrupted parameter Sleep: missing",
                                }));
    // The printers counted are those with a configuration to report.
    EXPECT_FALSE(home.exists("printers/empty/accessories"));
}

// The record of who defined a printer: missing (a printer of an older
// tree, or written by hand) or not counting (not root's alone, or naming no
// definer) is told with the rules its jobs are held to and how root renews
// it; a definition by root in person writes it anew.
TEST_F(Health, APrinterWhoseDefinerIsNotRecordedIsToldHowToRenewIt) {
    struct Case {
        const char* printer;
        std::function<void(const std::string&)> spoil;  // given the record's path
        const char* why;  // nullptr: missing
    };
    const std::vector<Case> cases = {
        {"gone", [](const std::string& f) { fs::remove(f); }, nullptr},
        {"theirs", [](const std::string& f) { ASSERT_EQ(::chown(f.c_str(), 1000, 1000), 0); },
         "it is owned by user 1000, not root"},
        {"groupw", [](const std::string& f) { ASSERT_EQ(::chmod(f.c_str(), 0664), 0); },
         "users other than root can write it"},
        {"linked",
         [&](const std::string& f) {
             fs::remove(f);
             fs::create_symlink(home / "printers/lp1/definer", f);
         },
         "it is a symbolic link"},
        {"twice", [&](const std::string& f) { fs::create_hard_link(f, home / "tmp/second-name"); },
         "it has more than one name"},
        {"nobody", [&](const std::string& f) { home.write(f.substr(home.path().size() + 1), "admin 7\n", 0644); },
         "it names no definer"},
    };
    const std::string renew = "; root renews it by defining the printer again in person (lpadmin -p ";
    std::vector<std::string> told;
    for (const Case& c : cases) {
        add_printer(c.printer);
        ASSERT_NO_FATAL_FAILURE(c.spoil(home / ("printers/" + std::string(c.printer) + "/definer")));
        const std::string p = c.printer;
        told.push_back(c.why == nullptr
                           ? "*ERROR* Printer " + p + " has no record of who defined it (printers/" + p +
                                 "/definer): its jobs keep root's rules but never a path on a proc file system" +
                                 renew + p + " run by root on this host, or zeldefprt)"
                           : "*ERROR* The record of who defined printer " + p + " (printers/" + p +
                                 "/definer) does not count: " + c.why +
                                 ": its jobs are held to the rules of an administrator who owns nothing" + renew + p +
                                 " run by root on this host, or zeldefprt)");
    }
    std::sort(told.begin(), told.end(), [](const std::string& a, const std::string& b) {
        return a.substr(a.find("printers/")) < b.substr(b.find("printers/"));
    });
    EXPECT_EQ(findings(), told);
    // The repair is root's act: zelhealth -f leaves the records as they are.
    EXPECT_EQ(findings({"-f"}), told);

    // A definition by root in person writes the record as lpadmin does
    // (this tree's programs are stand-ins).
    for (const Case& c : cases) {
        ASSERT_EQ(zel::write_definer_record(home.path(), c.printer, zel::root_in_person_definer()), 0) << c.printer;
        EXPECT_EQ(home.read("printers/" + std::string(c.printer) + "/definer"), "root\n") << c.printer;
    }
    EXPECT_EQ(findings(), std::vector<std::string>{});
}

// A printer whose back-end or extra filter line root never approved stops
// at its first job: each such line is told with how root approves it, and
// a line of root's list is not.
TEST_F(Health, AFilterLineRootNeverApprovedIsTold) {
    std::string cfg = config_text();
    cfg.replace(cfg.find("Filter2: none"), 13, "Filter2: /usr/bin/tr a-z A-Z");
    add_printer("lpx", cfg);
    std::string own = config_text();
    own.replace(own.find("Filter: /usr/tovrix/bin/zelfilter"), 33, "Filter: /usr/bin/cat");
    add_printer("lpy", own);
    const std::string list = home / "constants/filters";
    const std::string how = ": its first job is refused and the printer disabled; root approves the line by adding it to " +
                            list + ", or by defining the printer again in person (lpadmin -p ";
    EXPECT_EQ(findings(), (std::vector<std::string>{
                              "*ERROR* Printer lpx Filter2: the line \"/usr/bin/tr a-z A-Z\" is not among the lines root "
                              "approved for filters (" + list + ")" + how + "lpx run by root on this host, or zeldefprt)",
                              "*ERROR* Printer lpy Filter: the line \"/usr/bin/cat\" is not among the lines root "
                              "approved for filters (" + list + ")" + how + "lpy run by root on this host, or zeldefprt)"}));
    home.write("constants/filters", "/usr/bin/tr  a-z A-Z\n/usr/bin/cat\n", 0644);
    EXPECT_EQ(findings(), std::vector<std::string>{});
}

// A constants directory emptied: every key but capxref and pagemax is a
// repairable finding (the CD-set keys too, Archive_Mode being missing), and
// the repair writes each key that has a value.
TEST_F(Health, EmptyConstantsAreWrittenWithTheirRepairValues) {
    for (const auto& e : fs::directory_iterator(home / "constants")) fs::remove(e.path());
    home.write("constants/destdefault", "lp1\n", 0644);  // lp0 is no printer here
    auto before = findings();
    EXPECT_EQ(before.size(), 46u);
    EXPECT_EQ(before.front(), "attnspan missing!");
    EXPECT_NE(std::find(before.begin(), before.end(), "*ERROR*  Constants file capxref missing!"), before.end());

    auto after = findings({"-f"});
    std::size_t fixed = 0;
    std::vector<std::string> unrepaired;
    for (const auto& l : after) {
        if (l.starts_with(" Fixing ")) ++fixed;
        else unrepaired.push_back(l);
    }
    // Every missing key is written (those without a repair value of their
    // own with the value the installation lays out); only the
    // cross-reference table is left for a person.
    EXPECT_EQ(fixed, 45u);
    EXPECT_EQ(unrepaired, (std::vector<std::string>{"*ERROR*  Constants file capxref missing!"}));
    const std::pair<const char*, std::string> written[] = {
        {"acctlog", "n\n"}, {"attnspan", "5399\n"}, {"fmdefault", "stock\n"}, {"holddefault", "resume\n"},
        {"index", "y\n"}, {"number", "0001\n"}, {"opentimeout", "90\n"}, {"reqmax", "1000\n"},
        {"archive_tdir", home.path() + "/archive/tmp\n"}, {"Archive_Mode", "normal\n"},
        {"TenX_Active", "1,n,y\n"}, {"TenX_Constants_Dir", home.path() + "/constants\n"},
        {"freeprint08", "\x1bQQQ8"}, {"stty", std::string(zel::kDefaultSttyText) + "\n"},
        {"TenX_Notify_Address", "/dev/console\n"}, {"TenX_Notify_User", "/root\n"}};
    for (const auto& [k, v] : written) EXPECT_EQ(home.read(std::string("constants/") + k), v) << k;
    EXPECT_EQ(mode_of(home / "constants/number"), 0600u);
    EXPECT_EQ(mode_of(home / "constants/reqmax"), 0644u);
    EXPECT_FALSE(home.exists("constants/pagemax"));
    // Archive_Mode is now normal: the CD-set keys are not looked at.
    home.write("constants/capxref", "", 0644);
    home.write("constants/stty", "9600\n", 0644);
    EXPECT_EQ(findings(), std::vector<std::string>{});
}

TEST_F(Health, ConstantValueRules) {
    struct Case {
        const char* key;
        std::string value;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"reqmax", "1000000000\n", {"*ERROR* reqmax is corrupted, the value is out of range"}},
        {"reqmax", "12345678901234567890\n", {"*ERROR* reqmax is corrupted, only a number is allowed"}},
        {"destdefault", "c1\n", {"*ERROR* The default destination is not a valid printer"}},
        {"holddefault", "HOLD\n", {"*ERROR* holddefault must be set to hold or resume only!"}},
        {"mail", "x\n", {"*ERROR* index and mail must be set to y or n only"}},
        {"purgedefault", "keep\n", {"*ERROR* purgedefault must be set to purge or nopurge only"}},
        {"modeldefault", "lpstandard2\n", {}},
        {"modeldefault", "laser\n", {"*ERROR* modeldefault laser is not a defined model name"}},
        {"Archive_Mode", "cd\n", {"*ERROR* Archive_Mode must be set to normal or TenX only!"}},
        {"TenX_Active", "3,x,z\n",
         {"*ERROR* TenX_Active must begin with 1, or 2,", "*ERROR* TenX_Active 2nd field must contain y, or n,",
          "*ERROR* TenX_Active 3rd field must contain y or n"}},
        {"TenX_Active", "2,Y,n\n", {}},
        {"stty", std::string(300, 's') + "\n", {}},
    };
    for (const Case& c : cases) {
        std::string old = home.read(std::string("constants/") + c.key);
        home.write(std::string("constants/") + c.key, c.value, 0644);
        EXPECT_EQ(findings(), c.want) << c.key << " " << c.value;
        home.write(std::string("constants/") + c.key, old, 0644);
    }
    // With the plain archive the CD-set keys are not examined.
    home.write("constants/Archive_Mode", "NORMAL\n", 0644);
    home.write("constants/TenX_Active", "3,x,z\n", 0644);
    EXPECT_EQ(findings(), std::vector<std::string>{});
}

// Findings of the fixed files: forms, classes, models, events, security
// tables, the attach file and translation tables.
TEST_F(Health, FileChecks) {
    fs::create_directories(home / "forms/wide");
    ::chmod((home / "forms/wide").c_str(), 0755);
    home.write("forms/wide/lines", "300\n", 0644);
    fs::create_directories(home / "forms/chatty");
    ::chmod((home / "forms/chatty").c_str(), 0755);
    home.write("forms/chatty/lines", "66 lines\n", 0644);
    home.write("classes/c2", ".reject\nlp1\nghost\n", 0644);
    home.write("model/lptermserv", "tiny", 0755);
    fs::remove(home / "event/disable.sh");
    home.write("security/user.U",
               Health::record({{"alice", 9}, {"staff", 15}}) + Health::record({{"bob", 9}, {"ops", 15}}) +
                   Health::record({{"carol", 9}, {"empty", 15}}) + Health::record({{"dave", 9}, {"short", 15}}),
               0644);
    home.write("security/staff.G",
               "y" + Health::record({{"lp1", 15}, {"local", 15}}) + Health::record({{"lp2", 15}, {"gone", 15}}),
               0644);
    home.write("security/empty.G", "", 0644);
    home.write("security/short.G", std::string(20, 'n'), 0644);
    home.write("tran/tab2", std::string(255, 'b'), 0644);
    home.write("attach/attachfile", "lp1 /dev/null tab1 alice lp2 /dev/null none bob ", 0644);

    EXPECT_EQ(findings(), (std::vector<std::string>{
                              "*ERROR* chatty is corrupted, only a number is allowed",
                              "*ERROR* wide is corrupted, the lines value is out of range",
                              "*ERROR* lptermserv is either 0 length or corrupted",
                              "*ERROR* class c2 contains printer ghost which is undefined",
                              "*ERROR* disable.sh missing",
                              "Unable to open security/ops.G, errno is 2",
                              "Group security/empty.G is zero length",
                              "Group security/short.G is corrupted",
                              "*ERROR* Model file security/gone.M is undefined",
                              "*ERROR* Tran file tran/none is undefined",
                              "*ERROR* Tran table tran/tab2 is not the correct size and may be corrupt",
                          }));
    home.write("attach/attachfile", "lp1 /dev/null tab1 a-user-name-too-long ", 0644);
    auto out = findings();
    EXPECT_NE(std::find(out.begin(), out.end(), "*ERROR* Parsing of the attachfile has failed, file may be corrupt"),
              out.end());
}

// The printer configuration report: three printers a page, values by
// line position, the back-end named without its directory.
TEST_F(Health, ConfigurationReport) {
    for (const char* p : {"lp2", "lp3", "lp4"}) add_printer(p);
    std::string report = home / "report.txt";
    EXPECT_EQ(findings({"-d", report, "-f"}), std::vector<std::string>{});
    std::string text = home.read("report.txt");
    std::string header = std::string(19, ' ') + "Tovrix Printer Configuration Report" + std::string(15, ' ');
    EXPECT_TRUE(text.starts_with(header + "Page 1\n\n\n\nPrinter Name: lp1 \n\n")) << text;
    std::size_t page2 = text.find("\f" + header + "Page 2\n");
    ASSERT_NE(page2, std::string::npos);
    EXPECT_LT(text.find("Printer Name: lp3 "), page2);
    EXPECT_GT(text.find("Printer Name: lp4 "), page2);
    EXPECT_TRUE(text.ends_with("\n\n4 printers in this configuration.\n"));
    // The twelve lines of lp1: a second pair starts at column 48.
    std::vector<std::string> lp1;
    auto all = lines_of(text);
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i] == "Printer Name: lp1 ") lp1.assign(all.begin() + i + 2, all.begin() + i + 14);
    const std::pair<std::string, std::string> want[] = {
        {"Tovrix Mode  : directory", ""},
        {"UNIX Device  : /tmp", ""},
        {"UNIX Terminfo: dumb", "Tovrix Pcap   : none"},
        {"Print Banner : no", "Status        : accept"},
        {"Default Form : stock", "Mounted Form  : stock"},
        {"Sleep Time   : 0", "Purge Delay   : 300"},
        {"Interface    : lpstandard", "Tovrix Filter : zelfilter"},
        {"Filebreak    : no", "Copybreak     : yes"},
        {"LF to CRLF   : no ", ""},
        {"Filter2      : none", ""},
        {"Filter3      : none", ""},
        {"STTY Settings: none", ""},
    };
    ASSERT_EQ(lp1.size(), std::size(want));
    for (std::size_t i = 0; i < lp1.size(); ++i) {
        if (want[i].second.empty()) {
            EXPECT_EQ(lp1[i], want[i].first);
            continue;
        }
        ASSERT_GT(lp1[i].size(), 48u) << lp1[i];
        std::string left = lp1[i].substr(0, 48);
        EXPECT_EQ(left.substr(0, left.find_last_not_of(' ') + 1), want[i].first);
        EXPECT_EQ(lp1[i].substr(48), want[i].second);
    }
}

TEST(HealthPurgeScript, Rewrite) {
    auto e = health::edit_purge_script("#!/bin/sh\n  rm $1 $2 $3 $4 # go\nexit 0\n");
    ASSERT_TRUE(e.changed);
    EXPECT_EQ(e.text, "#!/bin/sh\n  RESULT=0\n    if [ \"$ARCHIVE\" != \"n\" ]\n    then\n"
                      "        $LPHOME/bin/zelarchive $1 $2 $3 $ARCHIVE $KEEP\n        RESULT=$?\n    fi\n"
                      "    if [ \"$RESULT\" = \"0\" ]\n    then\n        rm $4 $3 $2 $1\n    fi\nexit 0\n");
    EXPECT_FALSE(health::edit_purge_script("ARCHIVE=y\nrm $1 $2 $3 $4\n").changed);
    EXPECT_FALSE(health::edit_purge_script("ARCHIVE=y\nrm $1 $2 $3 $4\n").corrupt);
    EXPECT_TRUE(health::edit_purge_script("#!/bin/sh\nexit 0\n").corrupt);
    // The script we install is current, neither changed nor corrupt.
    zeltest::HomeTree installed;
    std::string ours = installed.read("event/purge.sh");
    ASSERT_FALSE(ours.empty());
    EXPECT_FALSE(health::edit_purge_script(ours).changed);
    EXPECT_FALSE(health::edit_purge_script(ours).corrupt);
    EXPECT_EQ(health::mode_text(04711), "rws--x--x");
    EXPECT_EQ(health::mode_text(0644), "rw-r--r--");
}

// A purge script the check cannot place the archiver into is reported.
TEST_F(Health, PurgeScriptWithoutRemovalIsReported) {
    home.write("event/purge.sh", "#!/bin/sh\nexit 0\n", 0755);
    EXPECT_EQ(findings({"-f"}), std::vector<std::string>{"*ERROR* The purge.sh event script may be corrupt"});
    EXPECT_EQ(home.read("event/purge.sh"), "#!/bin/sh\nexit 0\n");
}

TEST_F(Health, CommandLine) {
    const std::vector<std::string> bad[] = {{"-x"}, {"-c", "-f", "-f", "-f", "-f"}, {"f"}, {""}};
    for (const auto& args : bad) {
        auto r = health(args);
        EXPECT_EQ(r.exit_code, 1);
        // The usage answers a mistake: standard error alone, no check run.
        EXPECT_EQ(r.out, "");
        // The word not taken is named first, then the usage follows whole.
        const std::string word = args.size() > 4 ? "too many arguments" : args[0];
        EXPECT_TRUE(r.err.starts_with("zelhealth: ")) << r.err;
        EXPECT_NE(r.err.substr(0, r.err.find('\n')).find(word), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\nusage: zelhealth [-c] [-f] [-dfilename]\n"), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.ends_with("   ex:zelhealth\n")) << r.err;
    }
    // Asked for, the usage is the answer: standard output, exit 0.
    auto help = health({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.starts_with("usage: zelhealth [-c] [-f] [-dfilename]\n")) << help.out;
    EXPECT_EQ(help.err, "");
    // Each argument is judged by its first two characters; -dNAME names the
    // report file; a file that cannot be opened gives no report, silently.
    fs::remove(home / "constants/mail");
    auto out = findings({"-force", "-d" + (home / "r1")});
    EXPECT_EQ(out, std::vector<std::string>{" Fixing mail missing!"});
    EXPECT_TRUE(home.exists("r1"));
    EXPECT_EQ(findings({"-d", home / "no/such/dir/r"}), std::vector<std::string>{});
    // A report name that is a link is not followed: its target stays whole.
    home.write("target", "keep\n", 0644);
    fs::create_symlink(home / "target", home / "link");
    EXPECT_EQ(findings({"-d" + (home / "link")}), std::vector<std::string>{});
    EXPECT_EQ(home.read("target"), "keep\n");
    EXPECT_EQ(mode_of(home / "r1"), 0644u);
    // Without LPHOME the default tree is assumed and said so.
    zel::Env env = home.env();
    zel::env_unset(env, "LPHOME");
    auto r = zeltest::run({kHealth}, env);
    EXPECT_TRUE(r.err.starts_with("LPHOME not set!  /usr/tovrix will be assumed.\n")) << r.err;
    // The note alone is no finding.
    EXPECT_EQ(r.exit_code, lines_of(r.err).size() > 1 ? 3 : 0) << r.err;
}

// The exit status tells a script whether anything is left for a person: 0
// for a sound tree or one whose every finding was repaired, 3 when a finding
// is left (in either mode), 1 for a bad command line.
TEST_F(Health, ExitStatusTellsWhetherAFindingIsLeft) {
    struct Case {
        const char* what;
        std::function<void(zeltest::HomeTree&)> damage;
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {"sound tree", [](auto&) {}, {}, 0},
        {"sound tree, repair run", [](auto&) {}, {"-f"}, 0},
        {"missing directory", [](auto& h) { fs::remove(h / "ffe"); }, {}, 3},
        {"missing directory, repaired", [](auto& h) { fs::remove(h / "ffe"); }, {"-f"}, 0},
        {"missing lock file", [](auto& h) { fs::remove(h / "system/lock"); }, {}, 3},
        {"undefined model, repair run", [](auto& h) { fs::remove(h / "security/local.M"); }, {"-f"}, 3},
        {"bad option", [](auto&) {}, {"-x"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage(home);
        auto r = health(c.args);
        EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
        // The tree put back for the next case.
        (void)health({"-f"});
        home.write("security/local.M", std::string(50, '3'), 0644);
        auto sound = health();
        ASSERT_EQ(sound.exit_code, 0) << sound.err;
    }
}

// A tree fresh from the installation: the check finds nothing and ends with
// 0 before any repair; the lock files the check looks for are laid out by
// the installation itself, empty and root's alone.
TEST(HealthFresh, InstalledTreeGivesNoFinding) {
    zeltest::HomeTree scratch;  // only for a private folder
    const std::string prefix = scratch / "fresh";
    auto install = zeltest::run({zeltest::cmake_command(), "--install", zeltest::build_dir(), "--prefix", prefix},
                                zel::current_env(), {}, std::chrono::seconds(300));
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    for (const char* rel : {"system/lock", "system/fplock", "security/lock"}) {
        struct stat st {};
        ASSERT_EQ(::lstat((prefix + "/" + rel).c_str(), &st), 0) << rel;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << rel;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << rel;
        EXPECT_EQ(st.st_size, 0) << rel;
        EXPECT_EQ(st.st_uid, ::getuid()) << rel;
    }
    zel::Env env = zel::current_env();
    zel::env_set(env, "LPHOME", prefix);
    auto r = zeltest::run({prefix + "/bin/zelhealth"}, env, {}, std::chrono::seconds(60));
    EXPECT_EQ(lines_of(r.err), std::vector<std::string>{});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // A second installation over the tree puts a lock file left open right.
    ASSERT_EQ(::chmod((prefix + "/system/lock").c_str(), 0644), 0);
    install = zeltest::run({zeltest::cmake_command(), "--install", zeltest::build_dir(), "--prefix", prefix},
                           zel::current_env(), {}, std::chrono::seconds(300));
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    EXPECT_EQ(mode_of(prefix + "/system/lock"), 0600u);
}

// ---- The screen: the progress grid in tmux at 24 x 80.

// Row 1 of the screen up to the state: the title at column 7.
const std::string kTitle = std::string(7, ' ') + "T O V R I X   H E A L T H   C H E C K  -   ";

std::string trimmed(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string row_of(const std::string& screen, int n) {
    auto rows = lines_of(screen);
    return n < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(n)] : std::string();
}

// Without -f the screen asks whether to repair; "n" checks only. The grid
// shows each check's state and the summary counts printers and fixes.
TEST_F(Health, ScreenAsksThenChecksAndSummarises) {
    fs::remove(home / "ffe");
    zel::Env env = home.env();
    zel::env_unset(env, "TVXATTR");
    zeltest::TmuxPane pane({ZCT_RUN, kHealth, "-c"}, env);
    ASSERT_TRUE(pane.wait_for("Do you want to fix items where possible?"));
    // The title, then the run's state from column 50; each state replaces
    // the one before whole.
    EXPECT_EQ(trimmed(row_of(pane.screen(), 1)), kTitle + "I N   P R O G R E S S") << pane.screen();
    pane.type("n");
    ASSERT_TRUE(pane.wait_for("Tovrix health check complete."));
    std::string s = pane.screen();
    EXPECT_EQ(trimmed(row_of(s, 1)), kTitle + "C O M P L E T E   1.0") << s;
    // Row 3 of the screen is row 1 of the check window: directories had an
    // error (ffe missing), printers and system directory are ok.
    EXPECT_EQ(row_of(s, 3).substr(1, 8), " *ERROR*") << s;
    EXPECT_EQ(row_of(s, 3).substr(11, 11), "directories") << s;
    EXPECT_EQ(row_of(s, 3).substr(27, 8), "      ok") << s;
    EXPECT_EQ(row_of(s, 3).substr(37, 8), "printers") << s;
    EXPECT_EQ(row_of(s, 3).substr(53, 8), "      ok") << s;
    EXPECT_NE(row_of(s, 9).find("ffe missing"), std::string::npos) << s;
    EXPECT_NE(row_of(s, 21).find(" bytes of free space."), std::string::npos) << s;
    EXPECT_NE(row_of(s, 22).find("1 printers in this configuration.  0 fixes performed."), std::string::npos) << s;
    pane.type("x");
    // A finding was left: the status says so in screen mode too.
    ASSERT_TRUE(pane.wait_for("[driver exited 3]"));
    EXPECT_FALSE(home.exists("ffe"));
}

// With -f the repair shows in the grid; more than ten findings stop after
// the tenth until a key is pressed, and the area is cleared.
TEST_F(Health, ScreenRepairsAndPagesTheFindings) {
    for (const char* d : {"ffe", "ffeconfig", "pcap", "save", "shells"}) fs::remove_all(home / d);
    for (const char* k : {"mail", "index", "times", "typedefault", "interval", "archive_age"})
        fs::remove(home / (std::string("constants/") + k));
    zel::Env env = home.env();
    zel::env_unset(env, "TVXATTR");
    zeltest::TmuxPane pane({ZCT_RUN, kHealth, "-c", "-f"}, env);
    ASSERT_TRUE(pane.wait_for("Press any key to continue"));
    std::string s = pane.screen();
    EXPECT_EQ(trimmed(row_of(s, 1)), kTitle + "F I X   I N   P R O G R E S S") << s;
    EXPECT_NE(row_of(s, 9).find(" Fixing ffe missing"), std::string::npos) << s;
    EXPECT_NE(row_of(s, 18).find(" Fixing "), std::string::npos) << s;
    EXPECT_EQ(row_of(s, 3).substr(1, 8), "fixed ok") << s;
    pane.type("x");
    ASSERT_TRUE(pane.wait_for("Tovrix health check complete."));
    s = pane.screen();
    EXPECT_EQ(trimmed(row_of(s, 1)), kTitle + "C O M P L E T E   1.0") << s;
    EXPECT_NE(row_of(s, 9).find(" Fixing "), std::string::npos) << s;
    EXPECT_EQ(row_of(s, 10).find(" Fixing "), std::string::npos) << s;
    EXPECT_NE(row_of(s, 22).find("11 fixes performed."), std::string::npos) << s;
    pane.type("x");
    ASSERT_TRUE(pane.wait_for("[driver exited 0]"));
    EXPECT_TRUE(home.exists("ffe"));
    EXPECT_EQ(home.read("constants/times"), "5\n");
}

// The zelhealth process that runs with this tree's LPHOME.
pid_t health_pid(const std::string& home) {
    const std::string want = "LPHOME=" + home;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::error_code ec;
        auto target = fs::read_symlink(e.path() / "exe", ec);
        if (ec || target.filename() != "zelhealth") continue;
        std::string env;
        if (zel::read_file((e.path() / "environ").string(), env) != 0) continue;
        for (std::size_t at = 0, nul; (nul = env.find('\0', at)) != std::string::npos; at = nul + 1)
            if (env.compare(at, nul - at, want) == 0) return static_cast<pid_t>(std::stol(e.path().filename()));
    }
    return -1;
}

// A stop signal ends the screen with 2, whatever it waits for.
TEST_F(Health, ScreenEndsWithTwoOnSignal) {
    for (int sig : {SIGTERM, SIGINT}) {
        zeltest::TmuxPane pane({ZCT_RUN, kHealth, "-c"}, home.env());
        ASSERT_TRUE(pane.wait_for("Do you want to fix items where possible?"));
        pid_t pid = health_pid(home.path());
        ASSERT_GT(pid, 1);
        ASSERT_EQ(::kill(pid, sig), 0);
        ASSERT_TRUE(pane.wait_for("[driver exited 2]"));
    }
}

// A screen whose terminal goes away ends, even when hang-ups are ignored
// (started under nohup or from a shell that ignores them): it must not poll a
// dead line for ever at full speed.
TEST_F(Health, ScreenEndsWhenItsTerminalIsGone) {
    pid_t pid = -1;
    {
        zeltest::TmuxPane pane({"/bin/sh", "-c", "trap '' HUP; exec " + kHealth + " -c"}, home.env());
        ASSERT_TRUE(pane.wait_for("Do you want to fix items where possible?"));
        pid = health_pid(home.path());
        ASSERT_GT(pid, 1);
    }
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = ::kill(pid, 0) != 0 || health_pid(home.path()) != pid;
        if (!gone) ::usleep(50000);
    }
    if (!gone) ::kill(pid, SIGKILL);
    EXPECT_TRUE(gone) << "zelhealth stayed after its terminal was gone";
}

}  // namespace
