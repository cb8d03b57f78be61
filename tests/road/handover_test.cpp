// Jobs for a remote LPD spooler (LPRng's lpd) through the whole chain:
// zellp, zelsched, the real zelprint, an interface script and zellpdcli. A
// job the remote side has acknowledged whole counts as sent: a chain that is
// killed or reports another end after that ends the request as sent, once,
// with one accounting record, and the printer goes on; a normal job leaves
// no hand-over mark behind, and a deliberate reprint sends again.
#include "gettxt.h"
#include "zelcatalogs.h"
#include "zelfiles.h"
#include "zellpdcli_support.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

std::string stem(SysMsg number) {
    std::string t = zel::catalog_text(number);
    return t.substr(0, t.find('%'));
}

using zeltest::occurrences;

class Handover : public ::testing::Test {
protected:
    void SetUp() override {
        if (!zlt::Lprng::installed()) GTEST_SKIP() << "LPRng's lpd is not installed (package lprng)";
        lpd = std::make_unique<zlt::Lprng>(peer.path());
        ASSERT_TRUE(lpd->ready()) << zlt::read_text(peer / "lpd.log");
        home.use();
        env = home.env();
        home.write("constants/acctlog", "y\n");
        ASSERT_EQ(zeltest::start_scheduler(home, env), "");
        auto r = zeltest::run({home / "bin/lpadmin", "-p", "remote", "-v127.0.0.1!q1", "-mlpsystem",
                               "-omode=system", "-onobanner", "-osleep=0", "-onofilebreak"},
                              env);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-dremote"}, env).exit_code, 0);
    }
    void TearDown() override { zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 30s); }

    // The printer's interface script: the shipped model with its last line
    // (the exit with the back-end's code) replaced.
    void script_ends_with(const std::string& last) const {
        std::string model = home.read("model/lpsystem");
        std::size_t at = model.rfind("exit \"$code\"");
        ASSERT_NE(at, std::string::npos);
        home.write("interfaces/remote", model.substr(0, at) + last + "\n", 0755);
    }
    std::string submit(const std::string& data) {
        home.write("in.txt", data);
        auto r = zeltest::run({home / "bin/zellp", "-d", "remote", home / "in.txt"}, env);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        std::size_t at = r.out.find("RID");
        return at == std::string::npos ? "" : r.out.substr(at, 7);
    }
    std::string key(const std::string& rid, const std::string& k) const {
        return home.queue_key(rid, k);
    }
    bool status_is(const std::string& rid, const std::string& st, std::chrono::milliseconds limit = 60s) const {
        return zeltest::wait_until([&] { return key(rid, "ST") == st; }, limit);
    }
    bool received(const std::string& data, std::size_t times) const {
        return zeltest::wait_until([&] { return occurrences(lpd->output(), data) >= times; }, 30s);
    }
    std::size_t accounted(const std::string& rid) const {
        return home.exists("messages/acctlog") ? occurrences(home.read("messages/acctlog"), "," + rid + ",") : 0;
    }
    std::string mark(const std::string& rid) const { return "tmp/" + rid + ".sent"; }
    std::string conf() const { return home.read("printers/remote/configuration"); }

    zeltest::PrivateNamespaces ns;
    zlt::TempDir peer;
    std::unique_ptr<zlt::Lprng> lpd;
    zeltest::HomeTree home;
    zel::Env env;
};

// The process id of the zelprint running request `rid` of this tree, or -1.
pid_t zelprint_of(const zeltest::HomeTree& home, const std::string& rid) {
    auto pids = zeltest::processes_running(home / "bin/zelprint", 5, rid);
    return pids.empty() ? -1 : pids.front();
}

TEST_F(Handover, ANormalJobEndsHandedOverAndLeavesNoMark) {
    std::string rid = submit("plain job\n");
    ASSERT_FALSE(rid.empty());
    ASSERT_TRUE(status_is(rid, "8")) << home.read("queues/" + rid) << home.read("messages/messages");
    EXPECT_EQ(key(rid, "EX"), "12");
    EXPECT_TRUE(received("plain job\n", 1)) << lpd->output();
    EXPECT_TRUE(zeltest::wait_until([&] { return !home.exists(mark(rid)); }));
    EXPECT_EQ(accounted(rid), 1u);
    EXPECT_TRUE(home.log_matching(rid + " on remote handed over").empty()) << home.read("messages/messages");
}

// The chain dies after the remote side took the job: the script keeps
// running after its back-end ended and the supervisor is killed; or the
// script reports the code of a back-end killed by SIGKILL. Either way the
// request ends as sent, the printer stays enabled and prints the next
// request, and a deliberate reprint sends the job once more.
TEST_F(Handover, AChainKilledAfterTheHandOverEndsTheRequestAsSent) {
    struct Case {
        const char* name;
        const char* last_line;
        bool kill_zelprint;
    };
    const Case cases[] = {{"zelprint killed", "exec sleep 1000", true}, {"back-end killed", "exit 137", false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(script_ends_with(c.last_line));
        const std::string data = "job " + std::to_string(++n) + " of " + c.name + "\n";
        std::string rid = submit(data);
        std::string next = submit("next after " + std::string(c.name) + "\n");
        ASSERT_FALSE(rid.empty());
        ASSERT_FALSE(next.empty());
        ASSERT_TRUE(received(data, 1)) << home.read("messages/messages");
        if (c.kill_zelprint) {
            ASSERT_TRUE(zeltest::wait_until([&] { return home.exists(mark(rid)); }));
            pid_t pid = zelprint_of(home, rid);
            ASSERT_GT(pid, 1);
            ASSERT_EQ(::kill(pid, SIGKILL), 0);
        }
        ASSERT_TRUE(status_is(rid, "8")) << home.read("queues/" + rid) << home.read("messages/messages");
        EXPECT_EQ(key(rid, "EX"), "12");
        EXPECT_EQ(home.log_matching(stem(SysMsg::request_handed_over_before_end) + rid +
                                    " on remote handed over before its job ended: ends as sent, code 12")
                      .size(),
                  1u)
            << home.read("messages/messages");
        // The mark goes right after the end is on disk.
        EXPECT_TRUE(zeltest::wait_until([&] { return !home.exists(mark(rid)); }));
        EXPECT_EQ(accounted(rid), 1u) << home.read("messages/acctlog");

        // The printer goes on: enabled, and the next request is sent.
        ASSERT_TRUE(received("next after " + std::string(c.name) + "\n", 1)) << home.read("messages/messages");
        if (c.kill_zelprint) {
            ASSERT_TRUE(zeltest::wait_until([&] { return home.exists(mark(next)); }));
            pid_t pid = zelprint_of(home, next);
            ASSERT_GT(pid, 1);
            ASSERT_EQ(::kill(pid, SIGKILL), 0);
        }
        ASSERT_TRUE(status_is(next, "8")) << home.read("queues/" + next) << home.read("messages/messages");
        EXPECT_NE(conf().find("Enabled: y"), std::string::npos) << conf();

        // A deliberate reprint is not stopped by the hand-over of the first run.
        auto r = zeltest::run({home / "bin/zellp", "-i", rid, "-o", "restart=1"}, env);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        ASSERT_TRUE(received(data, 2)) << home.read("messages/messages");
        if (c.kill_zelprint) {
            ASSERT_TRUE(zeltest::wait_until([&] { return home.exists(mark(rid)); }));
            pid_t pid = zelprint_of(home, rid);
            ASSERT_GT(pid, 1);
            ASSERT_EQ(::kill(pid, SIGKILL), 0);
        }
        ASSERT_TRUE(zeltest::wait_until([&] { return key(rid, "ST") == "8" && !home.exists(mark(rid)); }, 60s))
            << home.read("queues/" + rid);
        EXPECT_EQ(occurrences(lpd->output(), data), 2u);
        EXPECT_EQ(accounted(rid), 2u);
    }
}

}  // namespace
