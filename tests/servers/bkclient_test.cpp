// The status server client against the real zelbkst on a second loopback
// address in private namespaces: greeting, actions on one connection, a
// stale connection opened anew, queries, a queue request split over frames,
// a refused right; and against misbehaving peers on a third address: the
// server killed mid-conversation, bad length fields, a close mid-frame, a
// greeting answered for another host, silence ended by the time-out.
#include "secsupport.h"
#include "zelbkcli.h"
#include "zeldaemon.h"
#include "zelsectab.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <functional>

#include <arpa/inet.h>
#include <atomic>
#include <sstream>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace std::string_literals;
using zel::BkClient;
using zel::BkClientConfig;
using zel::BkError;

namespace {

const char* const kServer = "127.0.0.2";
const char* const kFakePeer = "127.0.0.3";

// The outside commands the server runs for actions, replaced by a recorder
// that leaves one file per run in rec/.
const char* const kRecorder =
    "#!/bin/sh\n"
    "d=\"$LPHOME/rec\"; mkdir -p \"$d\"\n"
    "{ printf '%s\\n' \"${0##*/}\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$d/.$$\" && mv \"$d/.$$\" "
    "\"$d/$$\"\n";

int open_fds() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

class BkClientTest : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env;
    std::string node = sectest::node_name();

    void SetUp() override {
        home.use();
        env = home.env();
        for (const char* c : {"zellp", "zelcancel"}) {
            std::filesystem::remove(home / ("bin/"s + c));
            home.write("bin/"s + c, kRecorder, 0755);
        }
    }
    void start_server() {
        auto r = zeltest::run({home / "bin/zelbkst", kServer}, env);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_TRUE(zeltest::wait_until([] { return zel::isbkstup() == 1; })) << home.read("messages/messages");
    }
    BkClientConfig config(const std::string& user = "root", const char* host = kServer) {
        BkClientConfig c;
        c.host = host;
        c.greet_host = node;
        c.user = user;
        c.timeout_s = 30;
        return c;
    }
    std::size_t runs() {
        if (!home.exists("rec")) return 0;
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(home / "rec"))
            if (!e.path().filename().string().starts_with(".")) ++n;
        return n;
    }
    void request(const std::string& rid, const std::string& dest, const std::string& user = "root") {
        home.write_queue_file(rid, {"DT " + dest, "ST 0", "TL 000000001000", "HO " + node + "!" + user, "CR 001",
                                    "HD resume", "FT simple", "US " + user});
    }
};

TEST_F(BkClientTest, ActionsShareOneConnectionAndQueriesEndIt) {
    request("RID0001", "lp0");
    request("RID0002", "lp0");
    start_server();
    BkClient c(config());
    ASSERT_TRUE(c.open().ok());
    // Two granted actions on the one connection, without a second greeting.
    EXPECT_TRUE(c.action("HRID0001,lp0").ok());
    EXPECT_TRUE(c.connected());
    EXPECT_TRUE(c.action("RRID0002,lp0").ok());
    EXPECT_TRUE(zeltest::wait_until([&] { return runs() == 2; }));
    // A query's reply ends the connection on both sides.
    std::string reply;
    ASSERT_TRUE(c.query("v\x04", reply).ok());
    EXPECT_FALSE(c.connected());
    EXPECT_EQ(reply.substr(0, 1), "0");  // the scheduler is down
    std::vector<std::string> frames;
    ASSERT_TRUE(c.query_list("\x02lp0", frames).ok());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[0].starts_with("RI RID0001\n")) << frames[0];
    EXPECT_FALSE(c.connected());
}

// A kept connection whose server process has gone (its receive time-out,
// or killed) is opened anew once; with the whole server gone the command
// fails as a connect failure, and the client lives through the broken pipe.
TEST_F(BkClientTest, StaleConnectionOpenedAnewOnceAndServerKilled) {
    request("RID0001", "lp0");
    start_server();
    BkClient c(config());
    ASSERT_TRUE(c.action("HRID0001,lp0").ok());
    // Kill the connection's own process; the daemon stays.
    const int daemon = zel::lock_holder(zel::kBkstLockFile);
    ASSERT_GT(daemon, 0);
    std::vector<int> conn_pids;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        std::istringstream(line.substr(close + 2)) >> state >> ppid;
        if (ppid == daemon) conn_pids.push_back(std::stoi(e.path().filename().string()));
    }
    ASSERT_EQ(conn_pids.size(), 1u);
    ASSERT_EQ(::kill(conn_pids[0], SIGKILL), 0);
    EXPECT_TRUE(c.action("RRID0001,lp0").ok());
    EXPECT_TRUE(zeltest::wait_until([&] { return runs() == 2; }));

    // Now the whole server, in the middle of the operation.
    ASSERT_EQ(::kill(daemon, SIGKILL), 0);
    for (int pid : conn_pids) ::kill(pid, SIGKILL);
    zeltest::kill_children();
    auto r = c.action("HRID0001,lp0");
    EXPECT_EQ(r.error, BkError::ConnectFailed);
    EXPECT_EQ(r.sys_errno, ECONNREFUSED);
    EXPECT_FALSE(c.connected());
    // Failed connects leave no descriptor behind.
    const int fds = open_fds();
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(c.action("HRID0001,lp0").ok());
    EXPECT_EQ(open_fds(), fds);
    EXPECT_NE(zel::bk_error_text(r, kServer).find("Cannot connect to the status server of 127.0.0.2"),
              std::string::npos);
}

TEST_F(BkClientTest, RefusedRightClosesTheConnection) {
    auto sec = [&](const std::string& f) { return home / ("security/" + f); };
    ASSERT_EQ(zel::write_user_table(sec("user.U"), {{"alice", "staff"}}), 0);
    ASSERT_EQ(zel::write_model(sec("none.M"), std::string(zel::kModelSlots, '0')), 0);
    ASSERT_EQ(zel::write_group_file(sec("staff.G"), 'n', {{"default", "none"}}), 0);
    request("RID0001", "lp0", "alice");
    start_server();
    BkClient c(config("alice"));
    auto r = c.action("CRID0001,lp0");
    EXPECT_EQ(r.error, BkError::Refused);
    EXPECT_FALSE(c.connected());
    EXPECT_EQ(runs(), 0u);
    EXPECT_EQ(zel::bk_error_text(r, kServer), "You are not allowed to do this");
}

// Printer names of 13 characters (what the server compares): more than one
// frame holds. The request
// is split, each part on its own connection, and the entries merged.
TEST_F(BkClientTest, QueueRequestOverOneFrameIsSplitAndMerged) {
    std::vector<std::string> dests;
    for (int i = 0; i < 1200; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "printer%06d", i);
        dests.push_back(name);
    }
    ASSERT_GT(dests.size() * 14, 2 * zel::kFrameMaxPayload);
    // Requests on the first, a middle and the last printer, and one for a
    // printer not asked for.
    request("RID0001", dests.front());
    request("RID0002", dests[600]);
    request("RID0003", dests.back());
    request("RID0004", "other");
    start_server();
    BkClient c(config());
    std::vector<std::string> entries;
    ASSERT_TRUE(c.queue(dests, "", entries).ok());
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[0].starts_with("RI RID0001\n"));
    EXPECT_TRUE(entries[1].starts_with("RI RID0002\n"));
    EXPECT_TRUE(entries[2].starts_with("RI RID0003\n"));
    // One user's requests, split the same way.
    request("RID0005", dests.back(), "bob");
    entries.clear();
    ASSERT_TRUE(c.queue(dests, "bob", entries).ok());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].starts_with("RI RID0005\n"));
    // Names no frame can carry are refused before anything is sent.
    EXPECT_EQ(c.queue({"lp0", "a,b"}, "", entries).error, BkError::BadName);
    EXPECT_EQ(c.queue({std::string(8000, 'p')}, "", entries).error, BkError::BadName);
}

// A peer on the third loopback address that answers each connection with
// the given bytes (after reading the greeting), then waits for the client
// to close. Silent: accepts and never answers. after_answer runs between
// the answer and the peer's end of the connection (work a server does after
// its reply).
class FakePeer {
public:
    explicit FakePeer(std::string answer, bool echo_greeting = false, std::function<void()> after_answer = {})
        : answer_(std::move(answer)), echo_(echo_greeting), after_answer_(std::move(after_answer)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(zel::bk_service_port()));
        ::inet_pton(AF_INET, kFakePeer, &a.sin_addr);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~FakePeer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool ok() const { return ok_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            char buf[256];
            std::string got;
            // The greeting: its header and payload.
            while (!stop_ && (got.size() < 4 || got.size() < 4 + std::stoul(got.substr(0, 4)))) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 50) <= 0) continue;
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
            }
            std::string out = answer_ == "silent" ? "" : echo_ ? got + answer_ : answer_;
            if (!out.empty()) (void)::send(c, out.data(), out.size(), MSG_NOSIGNAL);
            if (after_answer_) after_answer_();
            if (answer_ != "silent") ::shutdown(c, SHUT_WR);
            while (!stop_) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 50) > 0 && ::recv(c, buf, sizeof buf, 0) <= 0) break;
            }
            ::close(c);
        }
    }
    std::string answer_;
    bool echo_;
    std::function<void()> after_answer_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(BkClientTest, BadPeersFailAtOnce) {
    const std::string greet = "\x05" + node + ",root";
    const std::string echo = *zel::build_frame(greet);
    struct Case {
        std::string answer;
        bool echo_greeting;
        BkError expect;
        std::size_t max_payload;
    };
    const Case cases[] = {
        {"", false, BkError::PeerClosed, 8000},                          // closed without a byte
        {"0010abc", true, BkError::PeerClosed, 8000},                    // closed mid-frame: one read, no retries
        {"00", true, BkError::PeerClosed, 8000},                         // mid length field
        {"0000", true, BkError::BadFrame, 8000},                         // empty payload
        {"12ab", true, BkError::BadFrame, 8000},                         // not four digits
        {" 123x", true, BkError::BadFrame, 8000},
        {"-001x", true, BkError::BadFrame, 8000},
        {"8001" + std::string(8001, 'x'), true, BkError::BadFrame, 8000},  // over 8000
        {"1001" + std::string(1001, 'x'), true, BkError::BadFrame, 1000},  // over the editor's buffer
        {*zel::build_frame("\x05otherhost,root"), false, BkError::GreetingMismatch, 8000},
        {*zel::build_frame("\x01"), false, BkError::GreetingMismatch, 8000},
    };
    for (const auto& cs : cases) {
        std::string answer = cs.answer;
        SCOPED_TRACE(answer.substr(0, 20));
        FakePeer peer(answer, cs.echo_greeting);
        ASSERT_TRUE(peer.ok());
        BkClientConfig cfg = config("root", kFakePeer);
        cfg.max_payload = cs.max_payload;
        BkClient c(cfg);
        // Greeting failures show in open(), the others in the reply.
        auto r = c.open();
        if (r.ok()) {
            std::string reply;
            r = c.request("v\x04", reply);
        }
        EXPECT_EQ(r.error, cs.expect);
        EXPECT_FALSE(c.connected());
    }
    // A reply of exactly the caller's limit is taken.
    FakePeer peer("1000" + std::string(1000, 'y'), true);
    BkClientConfig cfg = config("root", kFakePeer);
    cfg.max_payload = 1000;
    BkClient c(cfg);
    std::string reply;
    ASSERT_TRUE(c.request("v\x04", reply).ok());
    EXPECT_EQ(reply, std::string(1000, 'y'));
}

// A command the server answers before doing it: command_done comes back
// only when the server has ended the connection, so the work is done; a
// refusal comes back at once; a server that answers and never ends the
// connection ends at the time-out.
TEST_F(BkClientTest, CommandDoneWaitsForTheServersEnd) {
    std::atomic<bool> done{false};
    {
        FakePeer peer(*zel::build_frame("0"), true, [&] {
            std::this_thread::sleep_for(300ms);
            done = true;
        });
        ASSERT_TRUE(peer.ok());
        BkClient c(config("root", kFakePeer));
        std::string reply;
        ASSERT_TRUE(c.command_done("d/a/archive/20231114,1700000000", reply).ok());
        EXPECT_EQ(reply, "0");
        EXPECT_TRUE(done);
        EXPECT_FALSE(c.connected());
    }
    {
        FakePeer peer(*zel::build_frame("\x01"), true);
        BkClient c(config("root", kFakePeer));
        std::string reply;
        ASSERT_TRUE(c.command_done("d/a/archive/20231114,1700000000", reply).ok());
        EXPECT_EQ(reply, "\x01");
        EXPECT_FALSE(c.connected());
    }
}

TEST_F(BkClientTest, NamesNoGreetingCarriesAndUnknownHosts) {
    BkClientConfig cfg = config("ro,ot");
    EXPECT_EQ(BkClient(cfg).open().error, BkError::ConnectFailed);  // nothing listens
    start_server();
    EXPECT_EQ(BkClient(cfg).open().error, BkError::BadName);
    cfg = config("root", "no-such-host.invalid");
    EXPECT_EQ(BkClient(cfg).open().error, BkError::NoHost);
    cfg = config("root", "bad\nhost");
    EXPECT_EQ(BkClient(cfg).open().error, BkError::NoHost);
    BkClient c(config());
    EXPECT_EQ(c.action(std::string(8001, 'H')).error, BkError::TooLong);
}

// A server that takes the connection and never answers: the wait ends at
// the client's time-out (a short one here; the programs use 300 seconds).
TEST_F(BkClientTest, SilentServerEndsAtTheTimeOut) {
    FakePeer peer("silent");
    ASSERT_TRUE(peer.ok());
    BkClientConfig cfg = config("root", kFakePeer);
    cfg.timeout_s = 2;
    BkClient c(cfg);
    auto began = std::chrono::steady_clock::now();
    auto r = c.open();
    EXPECT_EQ(r.error, BkError::ReceiveTimedOut);
    EXPECT_TRUE(r.in_greeting);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 120s);  // bounded, not a timing check
    EXPECT_FALSE(c.connected());
}

}  // namespace
