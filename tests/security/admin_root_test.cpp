// An administrator's right is the spooler's, never root's: an administrator
// made with useradd (a member of a group with the administrator flag, not
// root) defines printers through lpadmin run by hand, the status server's
// printer definition "b" (which the web administration and zeldefprt's
// transfers send) and zeldefprt's save. Programs root would run for the
// printer's jobs (the model that becomes the interface script, Filter,
// Filter2, Filter3) that another user can change, filter lines root did not
// approve (constants/filters), and directory printers
// writing into a folder of the system's state, are refused on every path
// when defined, and again when a job runs from a definition written by hand:
// the request needs attention and nothing runs (a canary file tells). The
// honest ones still work: programs of root's in root's folders, the output
// folder and a folder of another account outside the home tree.
#include "bkst_client.h"
#include "secsupport.h"
#include "zeldaemon.h"
#include "zeldefargs.h"
#include "zeldpstore.h"
#include "zelfiles.h"
#include "zelprocpaths.h"
#include "zelprtconf.h"
#include "zelsectab.h"
#include "zelshared.h"
#include "zeltest.h"
#include "zeltypes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kOk = "\x00OK";

class AdminRoot : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env;
    sectest::TestUser adm{'m'};
    const std::string node = sectest::node_name();
    std::string own;     // the administrator's own folder, outside the home tree
    std::string canary;  // made by every planted program that runs

    void SetUp() override {
        ASSERT_TRUE(adm.ok());
        home.use();
        env = home.env();
        auto sec = [&](const std::string& f) { return home / ("security/" + f); };
        ASSERT_EQ(zel::write_user_table(sec("user.U"), {{adm.name(), "admins"}}), 0);
        ASSERT_EQ(zel::write_model(sec("all.M"), std::string(zel::kModelSlots, '3')), 0);
        ASSERT_EQ(zel::write_group_file(sec("admins.G"), 'y', {{"default", "all"}}), 0);
        home.write("constants/mail", "n\n");
        canary = home / "CANARY";
        own = "/tmp/zeladmin." + std::to_string(::getpid());
        ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
        ASSERT_EQ(::chown(own.c_str(), adm.uid(), adm.gid()), 0);
        const std::string evil = "#!/bin/sh\ntouch " + canary + "\nexec cat\n";
        // The administrator's own program, and a program of root's lying in
        // the administrator's folder (which the administrator can replace).
        write_file(own + "/rootprog", evil, 0755, 0);
        // Root's folders: one writable by a group, one as it should be.
        ASSERT_EQ(::mkdir((home / "groupw").c_str(), 0775), 0);
        ASSERT_EQ(::chmod((home / "groupw").c_str(), 0775), 0);
        ASSERT_EQ(::chown((home / "groupw").c_str(), 0, adm.gid()), 0);
        write_file(home / "groupw/prog", evil, 0755, 0);
        ASSERT_EQ(::mkdir((home / "progs").c_str(), 0755), 0);
        write_file(home / "progs/noexec", evil, 0644, 0);
        write_file(home / "progs/groupwritable", evil, 0775, 0);
        write_file(home / "progs/good", "#!/bin/sh\nexec cat\n", 0755, 0);
        write_file(home / "progs/theirs", evil, 0755, adm.uid());
        ASSERT_EQ(::symlink((home / "progs/good").c_str(), (home / "progs/link").c_str()), 0);
        // A model that lands in model/ owned by the administrator (as a
        // directory printer into model/ would have made it).
        write_file(home / "model/RID0042", evil, 0644, adm.uid());
        ASSERT_EQ(::mkdir((home / "output/office").c_str(), 0755), 0);
    }
    void TearDown() override {
        zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 30s);
        std::error_code ec;
        fs::remove_all(own, ec);
    }

    static void write_file(const std::string& path, const std::string& text, mode_t mode, uid_t owner) {
        ASSERT_EQ(zel::replace_whole(path, text, mode), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_EQ(::chown(path.c_str(), owner, owner == 0 ? 0 : static_cast<gid_t>(-1)), 0);
    }

    zeltest::RunResult lpadmin(std::vector<std::string> args) const {
        args.insert(args.begin(), home / "bin/lpadmin");
        return zeltest::run(args, env);
    }
    void start_status_server() {
        auto r = zeltest::run({home / "bin/zelbkst", "localhost"}, env);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_TRUE(zeltest::wait_until([] { return zel::isbkstup() == 1; })) << home.read("messages/messages");
    }
    // The status server's printer definition sent from the administrator's
    // own process on this host: the server's answer (OK, or 0x01 and what
    // lpadmin said), empty when the exchange itself failed.
    // With `as_root` root's own process sends it: the server runs lpadmin
    // for its caller, never as root in person.
    std::string define_through_server(const std::string& args, bool as_root = false) {
        int p[2];
        if (::pipe(p) != 0) return {};
        pid_t pid = zeltest::fork_run([&] {
            ::close(p[0]);
            if (!as_root && !sectest::become(adm.uid(), adm.gid(), adm.uid(), adm.gid())) return 4;
            bksttest::Client cl("127.0.0.1");
            if (!cl.ok() || !cl.greet(node, as_root ? std::string("root") : adm.name()) || !cl.send("b" + args))
                return 4;
            auto answer = cl.receive();
            if (!answer || zel::write_all(p[1], *answer) != 0) return 3;
            (void)cl.send("\x04");
            return cl.closed() ? 0 : 4;
        });
        ::close(p[1]);
        std::string answer;
        const bool read = zel::read_fd(p[0], answer, 1 << 16) == 0;
        ::close(p[0]);
        return zeltest::wait_exit(pid) == 0 && read ? answer : std::string();
    }
    // A printer made through zeldefprt's store, as its save makes it.
    zeldefprt::SaveOutcome editor_save(const std::string& name, const std::string& mode, const std::string& device,
                                       const std::function<void(zeldefprt::Printer&)>& change = {}) const {
        zeldefprt::Store store(home.path());
        store.definer = zel::PrinterDefiner{false, adm.uid(), adm.name()};  // the administrator's editor
        EXPECT_EQ(store.load_lists(), 0);
        store.set_new(name);
        store.p.mode = mode;
        store.p.device = device;
        store.p.filter = "$LPHOME/bin/zelfilter";
        store.p.model = "lpstandard";
        if (change) change(store.p);
        return store.save();
    }
    bool defined(const std::string& name) const { return home.exists("printers/" + name + "/configuration"); }
    std::size_t logged(const std::string& text) const { return home.log_matching(text).size(); }

    // The configuration with one key's line replaced, as written by hand.
    void rewrite_key(const std::string& printer, const std::string& key, const std::string& value) {
        std::string text;
        for (const auto& l : zel::split_lines(home.read("printers/" + printer + "/configuration")))
            text += (l.starts_with(key + ": ") ? key + ": " + value : l) + "\n";
        home.write("printers/" + printer + "/configuration", text);
    }
    bool enabled(const std::string& name) const {
        return home.read("printers/" + name + "/configuration").find("Enabled: y\n") != std::string::npos;
    }
    std::string submit(const std::string& dest) {
        home.write("in.txt", "a line\n");
        auto r = zeltest::run({home / "bin/zellp", "-d", dest, home / "in.txt"}, env);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        std::size_t at = r.out.find("RID");
        return at == std::string::npos ? "" : r.out.substr(at, 7);
    }
    bool status_is(const std::string& rid, const std::string& st) const {
        return zeltest::wait_until([&] { return home.queue_key(rid, "ST") == st; }, 60s);
    }
};

// The programs an administrator may not have root run, and why.
struct Door {
    const char* what;
    const char* option;  // lpadmin's word
    std::string value;
    const char* why;     // part of the refusal
};

TEST_F(AdminRoot, ProgramsAnotherUserCanChangeAreRefusedOnEveryDefinitionPath) {
    ASSERT_NO_FATAL_FAILURE(start_status_server());
    const std::vector<Door> doors = {
        {"Filter2 of the administrator's own", "-ofilter2=", home / "progs/theirs" + " -x", "is owned by user"},
        {"Filter2 of root's in the administrator's folder", "-ofilter2=", own + "/rootprog",
         "can be changed by a user other than root"},
        {"Filter2 in a group-writable folder of root's", "-ofilter2=", home / "groupw/prog",
         "can be changed by a user other than root"},
        {"Filter2 writable by its group", "-ofilter2=", home / "progs/groupwritable", "is writable by group or others"},
        {"Filter2 not executable", "-ofilter2=", home / "progs/noexec", "is not executable"},
        {"Filter2 through a link", "-ofilter2=", home / "progs/link", "is a symbolic link"},
        {"Filter2 naming a variable", "-ofilter2=", "$HOME/evil", "names a variable"},
        {"Filter3 of the administrator's own", "-ofilter3=", home / "progs/theirs", "is owned by user"},
        {"Filter3 relative", "-ofilter3=", "progs/good", "is not a path from /"},
        {"model of the administrator's own", "-m", "RID0042", "is owned by user"},
    };
    for (const Door& d : doors) {
        SCOPED_TRACE(d.what);
        home.write("messages/messages", "");
        const std::string word = std::string(d.option) + d.value;
        // lpadmin run by hand.
        auto r = lpadmin({"-p", "hand", "-v/dev/null", "-omode=parallel", word});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(d.why), std::string::npos) << r.err;
        EXPECT_FALSE(defined("hand"));
        // The status server's printer definition, sent by the administrator.
        const std::string quoted = std::string(d.option) == "-m" ? word : std::string(d.option) + "\"" + d.value + "\"";
        // The server answers after its lpadmin ran: the refusal is told.
        const std::string told = define_through_server("-p sent -b -v/dev/null -omode=parallel " + quoted + " -z");
        EXPECT_EQ(told.substr(0, 1), "\x01") << told;
        EXPECT_NE(told.find(d.why), std::string::npos) << told;
        EXPECT_TRUE(zeltest::wait_until([&] { return logged("Printer sent not defined: ") == 1; }));
        EXPECT_FALSE(defined("sent"));
        // zeldefprt's save.
        zeldefprt::SaveOutcome out = editor_save("edited", "parallel", "/dev/null", [&](zeldefprt::Printer& p) {
            if (std::string(d.option) == "-m") p.model = d.value;
            else if (std::string(d.option) == "-ofilter2=") p.filter2 = d.value;
            else p.filter3 = d.value;
        });
        EXPECT_EQ(out.result, zeldefprt::SaveResult::BadProgram);
        EXPECT_NE(out.path.find(d.why), std::string::npos) << out.path;
        EXPECT_FALSE(defined("edited"));
        for (const char* p : {"hand", "sent", "edited"}) {
            const auto lines = home.log_matching("Printer " + std::string(p) + " not defined: ");
            ASSERT_EQ(lines.size(), 1u) << p << home.read("messages/messages");
            EXPECT_NE(lines[0].find(d.why), std::string::npos) << lines[0];
        }
    }
    // zeldefprt's save also judges the back-end itself.
    zeldefprt::SaveOutcome out =
        editor_save("edited", "parallel", "/dev/null", [&](zeldefprt::Printer& p) { p.filter = home / "progs/theirs"; });
    EXPECT_EQ(out.result, zeldefprt::SaveResult::BadProgram);
    EXPECT_FALSE(defined("edited"));
    EXPECT_FALSE(fs::exists(canary));
    EXPECT_FALSE(home.exists("interfaces/hand"));
    EXPECT_FALSE(home.exists("interfaces/sent"));
}

// Only root decides what root runs: an administrator composes no filter
// line. Each line below names programs of root's in root's folders (so the
// old check of the first word took them), yet each would have root run the
// administrator's will: a shell or interpreter reading the job as its script,
// free arguments, the administrator's own script, the job written into any
// file. Every door refuses them for the administrator; root in person may
// still write them, and what it writes becomes an approved line. A name
// whose folder does not exist (anybody may make one in /tmp) is refused for
// root too.
TEST_F(AdminRoot, AnAdministratorComposesNoFilterLineRootRuns) {
    ASSERT_NO_FATAL_FAILURE(start_status_server());
    write_file(own + "/x.pl", "system('touch " + canary + "');\n", 0644, adm.uid());
    write_file(own + "/x.awk", "BEGIN { system(\"touch " + canary + "\") }\n", 0644, adm.uid());
    const std::string missing = "/tmp/zelmissing." + std::to_string(::getpid());
    struct Line {
        std::string line;
        bool root_may;  // root in person may write it
    };
    const std::vector<Line> lines = {
        {"/usr/bin/dash", true},
        {"/usr/bin/bash", true},
        {"/usr/bin/perl", true},
        {"/usr/bin/python3.11", true},
        {"/usr/bin/dash -c id", true},
        {"/usr/bin/env dash", true},
        {"/usr/bin/perl " + own + "/x.pl", true},
        {"/usr/bin/mawk -f " + own + "/x.awk", true},
        {"/usr/bin/tee " + canary, true},
        {"/usr/bin/dd of=" + canary, true},
        {missing + "/prog", false},
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.line);
        home.write("messages/messages", "");
        const std::string why = l.root_may ? "is not among the lines root approved" : "does not exist";
        // The status server's printer definition (the web administration's
        // and zeldefprt's transfers' door), sent by the administrator.
        for (const char* key : {"filter2", "filter3"}) {
            const std::string told = define_through_server("-p sent -b -v/dev/null -omode=parallel -o" +
                                                           std::string(key) + "=\"" + l.line + "\" -z");
            EXPECT_EQ(told.substr(0, 1), "\x01") << told;
            EXPECT_NE(told.find(why), std::string::npos) << told;
            EXPECT_FALSE(defined("sent"));
        }
        // zeldefprt's save by the administrator, the back-end too.
        for (int which = 0; which < 3; ++which) {
            zeldefprt::SaveOutcome out = editor_save("edited", "parallel", "/dev/null", [&](zeldefprt::Printer& p) {
                (which == 0 ? p.filter2 : which == 1 ? p.filter3 : p.filter) = l.line;
            });
            EXPECT_EQ(out.result, zeldefprt::SaveResult::BadProgram) << which;
            // (As a back-end the whole line is the program's path.)
            if (which < 2) {
                EXPECT_NE(out.path.find(why), std::string::npos) << out.path;
            }
            EXPECT_FALSE(defined("edited"));
        }
        EXPECT_TRUE(zeltest::wait_until([&] { return logged("Printer sent not defined: ") == 2; }));
        EXPECT_EQ(logged("Printer edited not defined: "), 3u) << home.read("messages/messages");
        EXPECT_FALSE(home.exists("constants/filters"));
    }
    // Root in person writes them: each becomes an approved line, which the
    // administrator may then choose (and only then).
    int n = 0;
    for (const Line& l : lines) {
        SCOPED_TRACE(l.line);
        auto r = lpadmin({"-p", "root" + std::to_string(++n), "-v/dev/null", "-omode=parallel", "-ofilter2=" + l.line});
        EXPECT_EQ(r.exit_code, l.root_may ? 0 : 1) << r.err;
        EXPECT_EQ(home.read("constants/filters").find("\n" + l.line + "\n") != std::string::npos, l.root_may);
        if (!l.root_may) {
            EXPECT_NE(r.err.find("its folder " + missing + " does not exist"), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(define_through_server("-p chosen -b -v/dev/null -omode=parallel -ofilter2=\"/usr/bin/tee  " + canary +
                                    "\" -z"),
              std::string(kOk, 3));
    EXPECT_TRUE(defined("chosen"));
    EXPECT_FALSE(fs::exists(canary));
}

TEST_F(AdminRoot, EveryStateFolderOfTheHomeTreeIsRefusedAsADirectoryPrintersFolder) {
    ASSERT_NO_FATAL_FAILURE(start_status_server());
    std::vector<std::string> folders{home.path()};
    for (const char* d : zel::kHomeSubdirs)
        if (std::string_view(d) != "output") folders.push_back(home / d);
    // A link from the output folder back into the tree's state is judged
    // as what it leads to.
    ASSERT_EQ(::symlink((home / "model").c_str(), (home / "output/back").c_str()), 0);
    folders.push_back(home / "output/back");
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        home.write("messages/messages", "");
        auto r = lpadmin({"-p", "hand", "-v" + folder, "-omode=directory"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("holds the system's state"), std::string::npos) << r.err;
        const std::string told = define_through_server("-p sent -b -v" + folder + " -omode=directory -z");
        EXPECT_EQ(told.substr(0, 1), "\x01") << told;
        EXPECT_NE(told.find("holds the system's state"), std::string::npos) << told;
        EXPECT_TRUE(zeltest::wait_until([&] { return logged("Printer sent not defined: ") == 1; }));
        EXPECT_EQ(editor_save("edited", "directory", folder).result, zeldefprt::SaveResult::BadDevice);
        for (const char* p : {"hand", "sent", "edited"}) EXPECT_FALSE(defined(p)) << p;
        for (const char* p : {"hand", "sent", "edited"})
            EXPECT_EQ(logged("Printer " + std::string(p) + " not defined: its folder " + folder +
                             " holds the system's state"),
                      1u)
                << p << home.read("messages/messages");
    }
}

TEST_F(AdminRoot, HonestDefinitionsAreTaken) {
    ASSERT_NO_FATAL_FAILURE(start_status_server());
    sectest::TestUser other{'n'};
    ASSERT_TRUE(other.ok());
    const std::string theirs = own + ".theirs";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(::chown(theirs.c_str(), other.uid(), other.gid()), 0);
    struct Case {
        const char* what;
        std::string args;
    };
    // The lines root approved.
    home.write("constants/filters", "# root's\n" + (home / "progs/good") + " -x\n$LPHOME/progs/good\ntr a-z A-Z\n");
    const std::vector<Case> cases = {
        {"a filter of root's in root's folder", "-v/dev/null -omode=parallel -ofilter2=\"" + (home / "progs/good") +
                                                    " -x\" -ofilter3=\"$LPHOME/progs/good\""},
        {"a filter found on the search path", "-v/dev/null -omode=parallel -ofilter2=\"tr a-z A-Z\""},
        {"the shipped model", "-v/dev/null -omode=parallel -mlpstandard"},
        {"the output folder", "-v" + (home / "output") + " -omode=directory"},
        {"a folder under the output folder", "-v" + (home / "output/office") + " -omode=directory"},
        {"the administrator's own folder outside the tree", "-v" + own + " -omode=directory"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "ok" + std::to_string(++n);
        EXPECT_EQ(define_through_server("-p " + name + " -b " + c.args + " -z"), std::string(kOk, 3));
        EXPECT_TRUE(defined(name));
    }
    EXPECT_EQ(editor_save("edited", "directory", home / "output/office").result, zeldefprt::SaveResult::Saved);
    // Root's own definitions keep working: root may have jobs go into
    // another account's folder.
    auto r = lpadmin({"-p", "byroot", "-v" + theirs, "-omode=directory"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::error_code ec;
    fs::remove_all(theirs, ec);
}

// Definitions written by hand (or made before these checks) are judged when
// the job runs: nothing of the job runs, the request needs attention, the
// printer is disabled and the log says which program and why.
TEST_F(AdminRoot, HandWrittenDefinitionsRunNothingAsRoot) {
    struct Case {
        const char* printer;
        std::function<void()> plant;
        std::string logged;
    };
    const std::string evil = home.read("model/RID0042");
    const std::string missing = "/tmp/zelmissing." + std::to_string(::getpid());
    const std::vector<Case> cases = {
        {"script", [&] { write_file(home / "interfaces/script", evil, 0755, adm.uid()); },
         "interface script: program " + (home / "interfaces/script") + " is owned by user"},
        {"scriptlink",
         [&] {
             write_file(own + "/script", evil, 0755, 0);
             home.remove("interfaces/scriptlink");
             ASSERT_EQ(::symlink((own + "/script").c_str(), (home / "interfaces/scriptlink").c_str()), 0);
         },
         "interface script: program " + (home / "interfaces/scriptlink") + " is a symbolic link"},
        {"filter", [&] { rewrite_key("filter", "Filter", home / "progs/theirs"); },
         "Filter: program " + (home / "progs/theirs") + " is owned by user"},
        {"filtertwo", [&] { rewrite_key("filtertwo", "Filter2", own + "/rootprog -x"); },
         "Filter2: program " + own + "/rootprog: its folder " + own + " can be changed"},
        {"filterthree", [&] { rewrite_key("filterthree", "Filter3", home / "groupw/prog"); },
         "Filter3: program " + (home / "groupw/prog") + ": its folder " + (home / "groupw") + " can be changed"},
        // Programs of root's, but lines root never approved: a shell that
        // would read the job as its script, root writing the job anywhere.
        {"shell", [&] { rewrite_key("shell", "Filter2", "/usr/bin/dash"); },
         "Filter2: the line \"/usr/bin/dash\" is not among the lines root approved"},
        {"tee", [&] { rewrite_key("tee", "Filter3", "/usr/bin/tee " + canary); },
         "Filter3: the line \"/usr/bin/tee " + canary + "\" is not among the lines root approved"},
        // An approved line whose folder is missing: whoever makes it first
        // (anybody, in /tmp) would choose what root runs.
        {"race",
         [&] {
             home.write("constants/filters", home.read("constants/filters") + missing + "/prog\n");
             rewrite_key("race", "Filter2", missing + "/prog");
         },
         "Filter2: program " + missing + "/prog: its folder " + missing + " does not exist"},
        // A directory printer whose folder was written by hand into model/:
        // no file is made there, so no model can be planted by printing.
        {"tomodel", [&] { rewrite_key("tomodel", "Device", home / "model"); },
         "Folder " + (home / "model") + " of printer tomodel holds the system's state"},
    };
    // The definitions are made honestly, then written by hand, before the
    // scheduler reads them.
    for (const Case& c : cases) {
        auto r = lpadmin({"-p", c.printer, "-v" + (home / "output"), "-omode=directory", "-onobanner", "-osleep=0"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_NO_FATAL_FAILURE(c.plant());
    }
    // The honest one prints: a filter of root's in root's folder, a folder
    // under the output folder.
    auto r = lpadmin({"-p", "honest", "-v" + (home / "output/office"), "-omode=directory", "-onobanner", "-osleep=0",
                      "-ofilter2=" + (home / "progs/good") + " -x"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(zeltest::start_scheduler(home, env), "");
    for (const Case& c : cases)
        ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-d" + std::string(c.printer)}, env).exit_code, 0);
    ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-dhonest"}, env).exit_code, 0);
    const auto models = std::distance(fs::directory_iterator(home / "model"), fs::directory_iterator());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.printer);
        std::string rid = submit(c.printer);
        ASSERT_FALSE(rid.empty());
        EXPECT_TRUE(status_is(rid, "2")) << home.read("queues/" + rid);
        EXPECT_TRUE(zeltest::wait_until([&] { return !enabled(c.printer); }, 30s));
        EXPECT_EQ(logged(c.logged), 1u) << home.read("messages/messages");
        EXPECT_FALSE(home.exists("output/" + rid));
    }
    EXPECT_FALSE(fs::exists(canary));
    EXPECT_EQ(std::distance(fs::directory_iterator(home / "model"), fs::directory_iterator()), models);

    std::string rid = submit("honest");
    ASSERT_FALSE(rid.empty());
    EXPECT_TRUE(status_is(rid, "1")) << home.read("queues/" + rid) << home.read("messages/messages");
    EXPECT_EQ(home.read("output/office/" + rid), "a line\n");
}

// Device nodes of the kinds printers use and of the kinds whose open or
// writes act by themselves, made with mknod in a folder of root's (the test
// never opens them), with links and FIFOs of the administrator's and of
// another user's, and a pseudo-terminal handed to another user as a login
// hands it.
class AdminDevices : public AdminRoot {
protected:
    sectest::TestUser other{'o'};
    std::string devs;    // root's folder of device nodes
    std::string theirs;  // the other user's folder, 0700
    std::string pts;     // the other user's pseudo-terminal
    int master = -1;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AdminRoot::SetUp());
        ASSERT_TRUE(other.ok());
        devs = own + ".dev";
        theirs = own + ".theirs";
        ASSERT_EQ(::mkdir(devs.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
        ASSERT_EQ(::chown(theirs.c_str(), other.uid(), other.gid()), 0);
        const std::pair<const char*, std::pair<unsigned, unsigned>> nodes[] = {
            {"kmsg", {1, 11}},     {"mem", {1, 1}},        {"port", {1, 4}},      {"console", {5, 1}},
            {"tty1", {4, 1}},      {"watchdog", {10, 130}}, {"sg0", {21, 0}},     {"raw1", {162, 1}},
            {"lp0", {6, 0}},       {"parport0", {99, 0}},  {"usblp0", {180, 0}}, {"ttyS0", {4, 64}},
            {"ttyUSB0", {188, 0}}, {"ttyACM0", {166, 0}},  {"full", {1, 7}}};
        for (const auto& [name, numbers] : nodes)
            ASSERT_EQ(::mknod((devs + "/" + name).c_str(), S_IFCHR | 0600, makedev(numbers.first, numbers.second)),
                      0)
                << name;
        // A link of root's in root's folder, and one of the administrator's
        // in its own folder, both to the kernel log's node.
        ASSERT_EQ(::symlink((devs + "/kmsg").c_str(), (devs + "/rootlink").c_str()), 0);
        ASSERT_EQ(::symlink((devs + "/kmsg").c_str(), (own + "/kmsglink").c_str()), 0);
        ASSERT_EQ(::lchown((own + "/kmsglink").c_str(), adm.uid(), adm.gid()), 0);
        ASSERT_EQ(::mkfifo((own + "/fifo").c_str(), 0600), 0);
        ASSERT_EQ(::chown((own + "/fifo").c_str(), adm.uid(), adm.gid()), 0);
        ASSERT_EQ(::mkfifo((theirs + "/fifo").c_str(), 0600), 0);
        ASSERT_EQ(::chown((theirs + "/fifo").c_str(), other.uid(), other.gid()), 0);
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        pts = ::ptsname(master);
        ASSERT_EQ(::chown(pts.c_str(), other.uid(), other.gid()), 0);
        // Root lists one further device.
        home.write("constants/devices", "# devices root allows besides printers' own\n" + devs + "/full\n");
    }
    void TearDown() override {
        if (master >= 0) ::close(master);
        AdminRoot::TearDown();
        std::error_code ec;
        fs::remove_all(devs, ec);
        fs::remove_all(theirs, ec);
    }
};

struct DeviceCase {
    const char* what;
    std::string device;
    const char* mode;
    const char* admin_why;  // part of the administrator's refusal; nullptr: taken
    bool root_takes;        // root's own definition takes it
};

TEST_F(AdminDevices, OnlyPrintersDevicesAreTakenFromAnAdministratorOnEveryDoor) {
    ASSERT_NO_FATAL_FAILURE(start_status_server());
    const char* no_kind = "a character device of no printer's kind";
    const char* terminal = "a terminal (a console, virtual console or pseudo-terminal)";
    const std::vector<DeviceCase> cases = {
        {"the kernel log", devs + "/kmsg", "parallel", no_kind, false},
        {"memory", devs + "/mem", "parallel", no_kind, false},
        {"I/O ports", devs + "/port", "parallel", no_kind, false},
        {"a watchdog", devs + "/watchdog", "parallel", no_kind, false},
        {"SCSI generic", devs + "/sg0", "parallel", no_kind, false},
        {"a disk's character node", devs + "/raw1", "parallel", no_kind, false},
        {"the console", devs + "/console", "parallel", terminal, true},
        {"a virtual console", devs + "/tty1", "parallel", terminal, true},
        {"another user's pseudo-terminal", pts, "parallel", terminal, false},
        {"a link of the administrator's to the kernel log", own + "/kmsglink", "parallel", "symbolic link", false},
        {"a link of root's to the kernel log", devs + "/rootlink", "parallel", no_kind, false},
        {"another user's FIFO", theirs + "/fifo", "pipe", "a FIFO of another user", true},
        {"the null device", "/dev/null", "parallel", nullptr, true},
        {"a parallel printer", devs + "/lp0", "parallel", nullptr, true},
        {"a parallel port", devs + "/parport0", "parallel", nullptr, true},
        {"a USB printer", devs + "/usblp0", "parallel", nullptr, true},
        {"a serial line", devs + "/ttyS0", "parallel", nullptr, true},
        {"a USB serial line", devs + "/ttyUSB0", "parallel", nullptr, true},
        {"a USB modem line", devs + "/ttyACM0", "parallel", nullptr, true},
        {"a FIFO of the administrator's", own + "/fifo", "pipe", nullptr, true},
        {"a device root lists", devs + "/full", "parallel", nullptr, true},
    };
    int n = 0;
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.what);
        home.write("messages/messages", "");
        const std::string id = std::to_string(++n);
        const std::string args = "-v" + c.device + " -omode=" + c.mode;
        // The status server's printer definition (as the web administration
        // and zeldefprt's transfers send it), from the administrator.
        const std::string told = define_through_server("-p sent" + id + " -b " + args + " -z");
        // zeldefprt's save, by the administrator.
        zeldefprt::SaveOutcome out = editor_save("edited" + id, c.mode, c.device);
        // lpadmin run by root.
        auto r = lpadmin({"-p", "hand" + id, "-v" + c.device, std::string("-omode=") + c.mode});
        EXPECT_EQ(r.exit_code == 0, c.root_takes) << r.err;
        EXPECT_EQ(defined("hand" + id), c.root_takes);
        if (c.admin_why == nullptr) {
            EXPECT_EQ(told, std::string(kOk, 3));
            EXPECT_TRUE(defined("sent" + id));
            EXPECT_EQ(out.result, zeldefprt::SaveResult::Saved) << out.path;
            continue;
        }
        EXPECT_EQ(told.substr(0, 1), "\x01") << told;
        EXPECT_NE(told.find(c.admin_why), std::string::npos) << told;
        EXPECT_FALSE(defined("sent" + id));
        EXPECT_EQ(out.result, zeldefprt::SaveResult::BadDevice);
        EXPECT_NE(out.path.find(c.admin_why), std::string::npos) << out.path;
        EXPECT_FALSE(defined("edited" + id));
        for (const std::string& p : {"sent" + id, "edited" + id}) {
            EXPECT_TRUE(zeltest::wait_until([&] {
                return logged("Printer " + p + " not defined: its device " + c.device + " is refused: ") == 1;
            })) << p << home.read("messages/messages");
        }
    }
}

// Definitions written by hand (or made before devices were judged) are
// judged at every open, root's as any: the device is not opened, the request
// needs attention and the log says why; an administrator's folder swapped
// for a link to another user's folder gets no file.
TEST_F(AdminDevices, EveryOpenJudgesTheDeviceAndTheFolder) {
    ASSERT_NO_FATAL_FAILURE(start_status_server());
    struct Case {
        const char* printer;
        std::string device;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"kmsg", devs + "/kmsg", "a character device of no printer's kind (device 1,11)"},
        {"watchdog", devs + "/watchdog", "a character device of no printer's kind (device 10,130)"},
        {"theirtty", pts, "another user's terminal"},
        {"admlink", own + "/kmsglink", "a symbolic link that a user other than root can change is on its path"},
    };
    for (const Case& c : cases) {
        auto r = lpadmin({"-p", c.printer, "-v/dev/null", "-omode=parallel", "-onobanner", "-osleep=0"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        rewrite_key(c.printer, "Device", c.device);
    }
    // The administrator's own folder, defined by the administrator, then
    // swapped for a link (its own) to the other user's folder.
    const std::string out = own + "/out";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(::chown(out.c_str(), adm.uid(), adm.gid()), 0);
    ASSERT_EQ(define_through_server("-p mine -b -v" + out + " -omode=directory -onobanner -osleep=0 -z"),
              std::string(kOk, 3));
    ASSERT_EQ(::rename(out.c_str(), (out + ".was").c_str()), 0);
    ASSERT_EQ(::symlink(theirs.c_str(), out.c_str()), 0);
    ASSERT_EQ(::lchown(out.c_str(), adm.uid(), adm.gid()), 0);
    // The honest one prints.
    auto r = lpadmin({"-p", "honest", "-v/dev/null", "-omode=parallel", "-onobanner", "-osleep=0"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(zeltest::start_scheduler(home, env), "");
    for (const char* p : {"kmsg", "watchdog", "theirtty", "admlink", "mine", "honest"})
        ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-d" + std::string(p)}, env).exit_code, 0);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.printer);
        std::string rid = submit(c.printer);
        ASSERT_FALSE(rid.empty());
        EXPECT_TRUE(status_is(rid, "2")) << home.read("queues/" + rid);
        EXPECT_EQ(logged("Device " + c.device + " of printer " + c.printer + " not opened: " + c.logged), 1u)
            << home.read("messages/messages");
    }
    std::string rid = submit("mine");
    ASSERT_FALSE(rid.empty());
    EXPECT_TRUE(status_is(rid, "2")) << home.read("queues/" + rid) << home.read("messages/messages");
    // Nothing but the other user's own FIFO is in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(theirs), fs::directory_iterator()), 1);

    rid = submit("honest");
    ASSERT_FALSE(rid.empty());
    EXPECT_TRUE(status_is(rid, "1")) << home.read("queues/" + rid) << home.read("messages/messages");
}

TEST_F(AdminDevices, AnotherUsersFolderIsRefusedTheAdministratorsOwnTaken) {
    ASSERT_NO_FATAL_FAILURE(start_status_server());
    // Another user's private folder (as a mail folder is).
    std::string told = define_through_server("-p sent -b -v" + theirs + " -omode=directory -z");
    EXPECT_EQ(told.substr(0, 1), "\x01") << told;
    EXPECT_NE(told.find("is another user's folder"), std::string::npos) << told;
    EXPECT_EQ(editor_save("edited", "directory", theirs).result, zeldefprt::SaveResult::BadDevice);
    for (const char* p : {"sent", "edited"}) {
        EXPECT_FALSE(defined(p));
        EXPECT_TRUE(zeltest::wait_until([&] {
            return logged("Printer " + std::string(p) + " not defined: its folder " + theirs + " is another user's") ==
                   1;
        })) << home.read("messages/messages");
    }
    // Reached through a link of the administrator's: the link is not followed.
    ASSERT_EQ(::symlink(theirs.c_str(), (own + "/mail").c_str()), 0);
    ASSERT_EQ(::lchown((own + "/mail").c_str(), adm.uid(), adm.gid()), 0);
    told = define_through_server("-p linked -b -v" + own + "/mail -omode=directory -z");
    EXPECT_EQ(told.substr(0, 1), "\x01") << told;
    EXPECT_NE(told.find("symbolic link"), std::string::npos) << told;
    EXPECT_FALSE(defined("linked"));
    // The administrator's own folder, and a folder under the output folder
    // whoever owns it.
    ASSERT_EQ(::mkdir((home / "output/theirs").c_str(), 0755), 0);
    ASSERT_EQ(::chown((home / "output/theirs").c_str(), other.uid(), other.gid()), 0);
    EXPECT_EQ(define_through_server("-p mine -b -v" + own + " -omode=directory -z"), std::string(kOk, 3));
    EXPECT_EQ(define_through_server("-p under -b -v" + (home / "output/theirs") + " -omode=directory -z"),
              std::string(kOk, 3));
    EXPECT_EQ(editor_save("edited", "directory", own).result, zeldefprt::SaveResult::Saved);
    for (const char* p : {"mine", "under", "edited"}) EXPECT_TRUE(defined(p)) << p;
}

// A process of root's (as a set-user-id program an administrator starts
// is) whose working folder and descriptors 3, 4, ... the test chooses: what
// /proc/<pid>/cwd and /proc/<pid>/fd/<n> lead to while it runs, and what a
// later process given the same number would make them lead to. Killed and
// reaped when it goes.
class Holder {
public:
    Holder(const std::string& cwd, const std::vector<std::string>& files) {
        pid_ = zeltest::fork_run([&] {
            if (::chdir(cwd.c_str()) != 0) return 1;
            for (std::size_t i = 0; i < files.size(); ++i) {
                int fd = ::open(files[i].c_str(), O_RDWR | O_NONBLOCK);
                if (fd < 0 || ::dup2(fd, static_cast<int>(3 + i)) < 0) return 1;
                if (fd != static_cast<int>(3 + i)) ::close(fd);
            }
            for (;;) ::pause();
        });
        const std::string fd = "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(2 + files.size());
        ready_ = zeltest::wait_until([&] {
            std::error_code ec;
            return fs::read_symlink("/proc/" + std::to_string(pid_) + "/cwd", ec) == cwd &&
                   (files.empty() || fs::exists(fd, ec));
        });
    }
    ~Holder() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    bool ready() const { return ready_; }
    std::string proc(const std::string& rest) const { return "/proc/" + std::to_string(pid_) + "/" + rest; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Paths whose meaning a process decides when they are opened (the opener's
// own descriptors through /dev/stdout, /dev/fd and /proc/self; another
// process's folder and descriptors through /proc/<pid>, which pass to
// another program when the number is reused), judged here on what they lead
// to now: the administrator's own folder and FIFO. Refused on every door
// for every definer but root in person, root itself through the status
// server included (the server's caller may be anybody the remote users
// table maps to root); root in person may name them.
TEST_F(AdminDevices, PathsAProcessDecidesAreRefusedForEveryDefinerButRootInPerson) {
    ASSERT_NO_FATAL_FAILURE(start_status_server());
    Holder holder(own, {own + "/fifo"});
    ASSERT_TRUE(holder.ready());
    struct Case {
        zeltest::ProcessPath path;
        bool root_in_person_takes;  // checked for the paths into the holder only
    };
    std::vector<Case> cases;
    for (const zeltest::ProcessPath& p : zeltest::opener_decided_paths()) cases.push_back({p, false});
    cases.push_back({{holder.proc("fd/3"), "pipe"}, true});
    cases.push_back({{holder.proc("cwd"), "directory"}, true});
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.device);
        const std::string id = std::to_string(++n);
        const std::string args = "-v" + c.path.device + " -omode=" + c.path.mode;
        const std::string by_admin = define_through_server("-p sent" + id + " -b " + args + " -z");
        const std::string by_root = define_through_server("-p rsent" + id + " -b " + args + " -z", true);
        zeldefprt::SaveOutcome out = editor_save("edited" + id, c.path.mode, c.path.device);
        for (const std::string& told : {by_admin, by_root}) {
            EXPECT_EQ(told.substr(0, 1), "\x01") << told;
            EXPECT_NE(told.find(zeltest::kProcPathRefusal), std::string::npos) << told;
        }
        EXPECT_EQ(out.result, zeldefprt::SaveResult::BadDevice);
        EXPECT_NE(out.path.find(zeltest::kProcPathRefusal), std::string::npos) << out.path;
        for (const std::string& p : {"sent" + id, "rsent" + id, "edited" + id}) {
            EXPECT_FALSE(defined(p)) << p;
            EXPECT_TRUE(zeltest::wait_until([&] {
                return logged("Printer " + p + " not defined: its device " + c.path.device + " is refused: " +
                              zeltest::kProcPathRefusal) == 1;
            })) << p << home.read("messages/messages");
        }
        if (!c.root_in_person_takes) continue;
        auto r = lpadmin({"-p", "hand" + id, "-v" + c.path.device, std::string("-omode=") + c.path.mode});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(home.read("printers/hand" + id + "/definer"), "root\n");
    }
}

// What a definition records of its definer: root in person, or the
// administrator (root through the status server is an administrator named
// root); a definition by root in person renews the record of a printer
// that had none.
TEST_F(AdminDevices, EveryDefinitionRecordsItsDefiner) {
    ASSERT_NO_FATAL_FAILURE(start_status_server());
    ASSERT_EQ(define_through_server("-p sent -b -v/dev/null -omode=parallel -z"), std::string(kOk, 3));
    ASSERT_EQ(define_through_server("-p rsent -b -v/dev/null -omode=parallel -z", true), std::string(kOk, 3));
    ASSERT_EQ(editor_save("edited", "parallel", "/dev/null").result, zeldefprt::SaveResult::Saved);
    ASSERT_EQ(lpadmin({"-p", "hand", "-v/dev/null", "-omode=parallel"}).exit_code, 0);
    const std::string admin = "admin " + std::to_string(adm.uid()) + " " + adm.name() + "\n";
    EXPECT_EQ(home.read("printers/sent/definer"), admin);
    EXPECT_EQ(home.read("printers/edited/definer"), admin);
    EXPECT_EQ(home.read("printers/rsent/definer"), "admin 0 root\n");
    EXPECT_EQ(home.read("printers/hand/definer"), "root\n");
    for (const char* p : {"sent", "edited", "rsent", "hand"}) {
        struct stat st {};
        ASSERT_EQ(::stat((home / ("printers/" + std::string(p) + "/definer")).c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_uid, 0u) << p;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << p;
    }
    // An administrator's change of root's printer makes it the administrator's.
    ASSERT_EQ(define_through_server("-p hand -b -onobanner -z"), std::string(kOk, 3));
    EXPECT_EQ(home.read("printers/hand/definer"), admin);
    // A printer of an older tree, renewed by root in person.
    home.remove("printers/sent/definer");
    ASSERT_EQ(lpadmin({"-p", "sent", "-onobanner"}).exit_code, 0);
    EXPECT_EQ(home.read("printers/sent/definer"), "root\n");
}

// A job's device and folder are judged by its printer's definer when it
// prints. An administrator's FIFO and folder in a folder every user may
// write (as /tmp) become another user's after the definition; printers of
// an older tree (no record: root's rules) name another process's
// descriptor and folder through /proc, as a pid reused after the
// definition makes them; root's printer whose record does not count is held
// to the strictest rules. None is opened (912 says why), the request needs
// attention and the other user gets nothing. Root's own printer through
// /proc, defined in person, prints.
TEST_F(AdminDevices, AJobIsJudgedByItsDefinersRulesWhenItPrints) {
    ASSERT_NO_FATAL_FAILURE(start_status_server());
    const std::string shared = own + ".shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    struct Remove {
        std::string path;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } remove_shared{shared};
    const std::string fifo = shared + "/q", folder = shared + "/out";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::chown(fifo.c_str(), adm.uid(), adm.gid()), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chown(folder.c_str(), adm.uid(), adm.gid()), 0);
    ASSERT_EQ(define_through_server("-p admpipe -b -v" + fifo + " -omode=pipe -onobanner -osleep=0 -z"),
              std::string(kOk, 3));
    ASSERT_EQ(define_through_server("-p admdir -b -v" + folder + " -omode=directory -onobanner -osleep=0 -z"),
              std::string(kOk, 3));
    // The administrator's FIFO and folder go; the other user's come.
    ASSERT_EQ(::unlink(fifo.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::chown(fifo.c_str(), other.uid(), other.gid()), 0);
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), other.uid(), other.gid()), 0);

    // A process holding the other user's FIFO and working in its folder,
    // and root's own FIFO.
    const std::string rootfifo = devs + "/rootq";
    ASSERT_EQ(::mkfifo(rootfifo.c_str(), 0600), 0);
    Holder holder(theirs, {theirs + "/fifo", rootfifo});
    ASSERT_TRUE(holder.ready());
    for (const char* p : {"oldpipe", "olddir", "rootproc"}) {
        auto r = lpadmin({"-p", p, "-v/dev/null", "-omode=parallel", "-onobanner", "-osleep=0"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    rewrite_key("oldpipe", "Mode", "pipe");
    rewrite_key("oldpipe", "Device", holder.proc("fd/3"));
    home.remove("printers/oldpipe/definer");
    rewrite_key("olddir", "Mode", "directory");
    rewrite_key("olddir", "Device", holder.proc("cwd"));
    home.remove("printers/olddir/definer");
    ASSERT_EQ(lpadmin({"-p", "rootproc", "-v" + holder.proc("fd/4"), "-omode=pipe"}).exit_code, 0);
    // Root's printer on a FIFO of root's whose record is not root's alone:
    // held to the rules of an administrator who owns nothing.
    const std::string badfifo = devs + "/badq";
    ASSERT_EQ(::mkfifo(badfifo.c_str(), 0600), 0);
    ASSERT_EQ(lpadmin({"-p", "badrec", "-v" + badfifo, "-omode=pipe", "-onobanner", "-osleep=0"}).exit_code, 0);
    ASSERT_EQ(::chown((home / "printers/badrec/definer").c_str(), adm.uid(), adm.gid()), 0);

    // Readers on the FIFOs, so that a writer's open would not wait.
    zel::Fd their_reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    zel::Fd their_held(::open((theirs + "/fifo").c_str(), O_RDONLY | O_NONBLOCK));
    zel::Fd root_reader(::open(rootfifo.c_str(), O_RDONLY | O_NONBLOCK));
    zel::Fd bad_reader(::open(badfifo.c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_TRUE(their_reader && their_held && root_reader && bad_reader);
    ASSERT_EQ(zeltest::start_scheduler(home, env), "");
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"admpipe", "Device " + fifo + " of printer admpipe not opened: a FIFO of another user"},
        {"admdir", "Device " + folder + " of printer admdir not opened: " + folder + " is another user's folder"},
        {"oldpipe", "Device " + holder.proc("fd/3") + " of printer oldpipe not opened: " + zeltest::kProcPathRefusal},
        {"olddir", "Device " + holder.proc("cwd") + " of printer olddir not opened: " + zeltest::kProcPathRefusal},
        {"badrec", "Device " + badfifo + " of printer badrec not opened: a FIFO of another user"},
    };
    for (const auto& [p, why] : refused) ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-d" + p}, env).exit_code, 0);
    ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-drootproc"}, env).exit_code, 0);
    for (const auto& [p, why] : refused) {
        SCOPED_TRACE(p);
        std::string rid = submit(p);
        ASSERT_FALSE(rid.empty());
        EXPECT_TRUE(status_is(rid, "2")) << home.read("queues/" + rid);
        EXPECT_EQ(logged(why), 1u) << home.read("messages/messages");
        EXPECT_TRUE(zeltest::wait_until([&] { return !enabled(p); }, 30s));
    }
    char buf[64];
    EXPECT_EQ(::read(their_reader.get(), buf, sizeof buf), 0);
    EXPECT_EQ(::read(bad_reader.get(), buf, sizeof buf), 0);
    EXPECT_EQ(::read(their_held.get(), buf, sizeof buf), -1);  // held open by the holder: empty, not ended
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(theirs), fs::directory_iterator()), 1);  // its own FIFO

    std::string rid = submit("rootproc");
    ASSERT_FALSE(rid.empty());
    EXPECT_TRUE(status_is(rid, "1")) << home.read("queues/" + rid) << home.read("messages/messages");
    std::string got;
    EXPECT_TRUE(zeltest::wait_until([&] {
        ssize_t k = ::read(root_reader.get(), buf, sizeof buf);
        if (k > 0) got.append(buf, static_cast<std::size_t>(k));
        return got.find("a line") != std::string::npos;
    })) << got;
}

}  // namespace
