// A remote printer's chain killed in the middle of its job, through the
// whole system: zellp, zelsched, the real zelprint, the shipped lpsystem
// interface script and zellpdcli against a recording LPD receiver. The
// interface script is killed; its back-end must not go on sending behind
// the request's end. The request ends at 2 (or as sent, 8, when the remote
// side had the whole job before the kill), nothing is sent once its status
// changed, it has at most one accounting record, and no hand-over mark or
// exit file is left.
#include "zelfiles.h"
#include "zellpdcli_support.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using zeltest::occurrences;

class KilledChain : public ::testing::Test {
protected:
    void SetUp() override {
        home.use();
        env = home.env();
        home.write("constants/acctlog", "y\n");
        ASSERT_EQ(zeltest::start_scheduler(home, env), "");
        auto r = zeltest::run({home / "bin/lpadmin", "-p", "remote", "-v127.0.0.1!q1", "-mlpsystem",
                               "-omode=system", "-onobanner", "-osleep=0", "-onofilebreak"},
                              env);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }
    void TearDown() override { zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 30s); }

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
    std::size_t accounted(const std::string& rid) const {
        return home.exists("messages/acctlog") ? occurrences(home.read("messages/acctlog"), "," + rid + ",") : 0;
    }
    std::vector<std::string> exit_files() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(home / "tmp"))
            if (e.path().filename().string().rfind("exit.", 0) == 0) out.push_back(e.path().filename());
        return out;
    }

    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env;
};

TEST_F(KilledChain, AKilledInterfaceScriptTakesItsBackEndWithIt) {
    struct Case {
        const char* name;
        int pause_ms;          // the receiver's pause after each read of the data
        std::size_t lines;     // the job's size
        const char* last_line; // the script's last line
        bool after_handover;   // killed once the hand-over mark is there
        const char* status;
    };
    const Case cases[] = {
        {"after the hand-over", 0, 10, "exec sleep 1000", true, "8"},
        // More than the sender's buffer and the receiver's can hold.
        {"mid-send to a slow receiver", 2, 200000, "exit \"$code\"", false, "2"},
    };
    const std::string model = home.read("model/lpsystem");
    const std::size_t last = model.rfind("exit \"$code\"");
    ASSERT_NE(last, std::string::npos);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        home.write("interfaces/remote", model.substr(0, last) + c.last_line + "\n", 0755);
        ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-dremote"}, env).exit_code, 0);
        zlt::TempDir dir;
        zlt::Plan plan;
        plan.pause_ms = c.pause_ms;
        auto rec = std::make_unique<zlt::Recorder>(dir.path(), plan);
        std::string data;
        for (std::size_t i = 0; i < c.lines; ++i) data += "line " + std::to_string(i) + " of " + c.name + "\n";
        std::string rid = submit(data);
        ASSERT_FALSE(rid.empty());
        const std::string mark = "tmp/" + rid + ".sent";

        // The interface script is the child of the job's zelprint.
        pid_t zelprint = -1;
        ASSERT_TRUE(zeltest::wait_until([&] {
            auto p = zeltest::processes_running(home / "bin/zelprint", 5, rid);
            zelprint = p.empty() ? -1 : p.front();
            return zelprint > 0 && !zeltest::children_pids(zelprint).empty();
        }));
        pid_t script = zeltest::children_pids(zelprint).front();
        if (c.after_handover)
            ASSERT_TRUE(zeltest::wait_until([&] { return home.exists(mark); })) << home.read("messages/messages");
        else
            ASSERT_TRUE(zeltest::wait_until([&] { return rec->stream().size() > 100000; }));
        ASSERT_EQ(::kill(script, SIGKILL), 0);

        // Once the request has changed state, no back-end sends any more.
        ASSERT_TRUE(zeltest::wait_until([&] { return key(rid, "ST") == c.status; }, 60s))
            << home.read("queues/" + rid) << home.read("messages/messages");
        EXPECT_EQ(zeltest::processes_running(home / "bin/zellpdcli"), std::vector<pid_t>{});
        EXPECT_EQ(rec->wait(60s), 0);
        std::string got = rec->stream();
        if (c.after_handover) {
            EXPECT_EQ(key(rid, "EX"), "12");
            EXPECT_EQ(occurrences(got, data), 1u);
            EXPECT_EQ(home.log_matching(rid + " on remote handed over before its job ended: ends as sent, code 12").size(),
                      1u)
                << home.read("messages/messages");
        } else {
            // The receiver got part of the data, never the control file.
            EXPECT_LT(got.size(), data.size());
            EXPECT_EQ(got.find("cfA"), std::string::npos);
            EXPECT_EQ(key(rid, "EX"), "9");
            EXPECT_EQ(home.log_matching("Request " + rid + " not printed on remote: its interface script was ended by "
                                        "signal 9")
                          .size(),
                      1u)
                << home.read("messages/messages");
        }
        rec.reset();
        // Nothing changes afterwards: the status stays, one record at most,
        // no mark and no exit file are left.
        EXPECT_TRUE(zeltest::wait_until([&] { return !home.exists(mark); }));
        EXPECT_EQ(key(rid, "ST"), c.status);
        EXPECT_LE(accounted(rid), 1u) << home.read("messages/acctlog");
        if (c.after_handover) {
            EXPECT_EQ(accounted(rid), 1u) << home.read("messages/acctlog");
        }
        EXPECT_EQ(exit_files(), std::vector<std::string>{});
        EXPECT_EQ(zeltest::processes_running(home / "bin/zelprint"), std::vector<pid_t>{});
    }
}

}  // namespace
