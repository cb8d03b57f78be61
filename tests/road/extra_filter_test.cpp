// A job whose extra filter fails, through the whole chain: zellp, zelsched,
// the real zelprint, the shipped model scripts and the back-ends. A remote
// LPD printer and a terminal-server printer end it alike: the request needs
// attention with the filter's end code, the reason is logged, and the LPD
// peer never hears of the job.
#include "zeltest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using zeltest::Door;

class ExtraFilter : public ::testing::Test {
protected:
    void SetUp() override {
        home.use();
        env = home.env();
        ASSERT_EQ(zeltest::start_scheduler(home, env), "");
    }
    void TearDown() override { zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 30s); }

    // Root defines the printer in person, which approves its extra filter line.
    void define(const std::string& name, const std::string& device, const std::string& model,
                const std::string& mode, const std::string& filter2) const {
        auto r = zeltest::run({home / "bin/lpadmin", "-p", name, "-v" + device, "-m" + model, "-omode=" + mode,
                               "-onobanner", "-osleep=0", "-onofilebreak", "-ofilter2=" + filter2},
                              env);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-d" + name}, env).exit_code, 0);
    }
    std::string submit(const std::string& dest, const std::string& data) const {
        home.write("in.txt", data);
        auto r = zeltest::run({home / "bin/zellp", "-d", dest, home / "in.txt"}, env);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        std::size_t at = r.out.find("RID");
        return at == std::string::npos ? "" : r.out.substr(at, 7);
    }
    bool status_is(const std::string& rid, const std::string& st) const {
        return zeltest::wait_until([&] { return home.queue_key(rid, "ST") == st; }, 60s);
    }

    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env;
};

TEST_F(ExtraFilter, AFailedFilterEndsTheRequestNeedingAttentionOnBothRemotePrinters) {
    Door lpd(515), port(9100);
    ASSERT_TRUE(lpd.ok());
    ASSERT_TRUE(port.ok());
    ASSERT_NO_FATAL_FAILURE(define("remote", "127.0.0.1!queue1", "lpsystem", "system", "/usr/bin/false"));
    ASSERT_NO_FATAL_FAILURE(define("tserv", "127.0.0.1!9100", "lptermserv", "termserv", "/usr/bin/false"));
    for (const char* printer : {"remote", "tserv"}) {
        SCOPED_TRACE(printer);
        const std::string rid = submit(printer, "one line\n");
        ASSERT_FALSE(rid.empty());
        ASSERT_TRUE(status_is(rid, "2")) << home.read("queues/" + rid) << home.read("messages/messages");
        EXPECT_EQ(home.queue_key(rid, "EX"), "8");
        EXPECT_FALSE(home.log_matching("Extra filter of printer " + std::string(printer) + " failed at step").empty())
            << home.read("messages/messages");
    }
    EXPECT_FALSE(lpd.knocked()) << "the LPD peer was connected to";
}

}  // namespace
