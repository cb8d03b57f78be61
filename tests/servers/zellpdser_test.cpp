// The LPD server zellpdser as its clients see it, over TCP on loopback in
// private namespaces: the daemon's start, single instance and stops; the
// commands it serves and does not; receiving jobs in either order, with the
// real zellp queueing them; refusals (unknown queue, bad counts and names,
// the S_DEST right, a zellp that fails); queues that refuse requests or go
// away, never handed to the host's own lp; jobs of empty files; jobs
// discarded (abort, the client's close) leaving nothing behind; hostile
// values in every control line; a control file cut at every byte; and real
// LPD clients (LPRng's lpr, rlpr and our own zellpdcli with its peer lines).
#include "lpd_client.h"
#include "secsupport.h"
#include "zeldaemon.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zellpdjob.h"
#include "zelprtconf.h"
#include "zelsectab.h"
#include "zelsecurity.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using namespace std::string_literals;
namespace fs = std::filesystem;

using lpdtest::count_line;
using zeltest::children_of;

namespace {

// The clients of these tests call from 127.0.0.2, which stands for another
// host (an address of the other hosts' namespace, otherhost.h) and names
// itself by that address.
std::string node_name();

class Lpd : public lpdtest::Lpd {
public:
    explicit Lpd(const char* source = "127.0.0.2") : lpdtest::Lpd(source) {}
    // How long a reply is waited for.
    std::chrono::milliseconds limit = 30s;
    int byte() { return lpdtest::Lpd::byte(limit); }
};

using Files = std::vector<std::pair<std::string, std::string>>;  // name, content

// Sends one job's files and answers the reply byte to its last file (-1:
// closed without one), or the first refusal on the way. `split` cuts the
// control file's content into two sends at that byte; `cf_name` is the
// control file's name.
int send_files(Lpd& c, const std::string& cf, const Files& files, bool data_first, int split = -1,
               const std::string& cf_name = "cfA123127.0.0.2") {
    int r = 0;
    auto control = [&]() {
        if (!c.send(count_line('\x02', cf.size(), cf_name))) return -1;
        int a = c.byte();
        if (a != 0) return a;
        std::string body = cf + '\0';
        if (split >= 0) {
            if (!c.send(body.substr(0, static_cast<std::size_t>(split)))) return -1;
            ::usleep(2000);
            if (!c.send(body.substr(static_cast<std::size_t>(split)))) return -1;
        } else if (!c.send(body)) {
            return -1;
        }
        return c.byte();
    };
    auto data = [&](const std::pair<std::string, std::string>& f) {
        if (!c.send(count_line('\x03', f.second.size(), f.first))) return -1;
        int a = c.byte();
        if (a != 0) return a;
        if (!c.send(f.second + '\0')) return -1;
        return c.byte();
    };
    if (!data_first && (r = control()) != 0) return r;
    for (const auto& f : files)
        if ((r = data(f)) != 0) return r;
    if (data_first) r = control();
    return r;
}

// The receive-job command for the queue, then the job's files (send_files).
int send_job(Lpd& c, const std::string& queue, const std::string& cf, const Files& files, bool data_first,
             int split = -1, const std::string& cf_name = "cfA123127.0.0.2") {
    if (!c.send("\x02" + queue + "\n")) return -1;
    int r = c.byte();
    if (r != 0) return r;
    return send_files(c, cf, files, data_first, split, cf_name);
}

// The recorder that stands in for zellp (or lpstat): each run leaves
// rec/<pid> with its arguments one a line, "--" and its TVX and DONETHAT
// variables, and rec/<pid>.data with the content of its last argument when
// that is a file.
const char* const kRecorder =
    "#!/bin/sh\n"
    "d=\"$LPHOME/rec\"; mkdir -p \"$d\"\n"
    "for a in \"$@\"; do last=\"$a\"; done\n"
    "[ -f \"$last\" ] && cat \"$last\" > \"$d/$$.data\"\n"
    "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo --;"
    " env | grep -e '^TVX' -e '^DONETHAT=' | sort; } > \"$d/.$$\" && mv \"$d/.$$\" \"$d/$$\"\n"
    "exit ${RECORDER_EXIT:-0}\n";

struct Record {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string data;
};

class Lpdser : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env;

    void SetUp() override {
        home.use();
        env = home.env();
        // zellp queues the requests in their files; no scheduler is told.
        zel::env_set(env, "TVXNOTUP", "1");
        ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", "lp", "-v/dev/null"}, env).exit_code, 0);
        fs::create_directories(home / "classes");
        home.write("classes/team", ".accept\nlp\n");
    }

    zeltest::RunResult start(std::vector<std::string> args = {"localhost"}) {
        std::vector<std::string> argv{home / "bin/zellpdser"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = zeltest::run(argv, env);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(zeltest::wait_until([] { return zel::islpdup() == 1; })) << home.read("messages/messages");
        return r;
    }
    int daemon_pid() { return zel::lock_holder(zel::kLpdLockFile); }

    void use_recorder(const std::string& program = "zellp") {
        fs::remove(home / ("bin/" + program));
        home.write("bin/" + program, kRecorder, 0755);
    }
    std::vector<Record> records() {
        std::vector<Record> out;
        if (!home.exists("rec")) return out;
        std::vector<fs::path> paths;
        for (const auto& e : fs::directory_iterator(home / "rec")) {
            std::string n = e.path().filename().string();
            if (!n.starts_with(".") && !n.ends_with(".data")) paths.push_back(e.path());
        }
        std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
            return std::stol(a.filename().string()) < std::stol(b.filename().string());
        });
        for (const auto& p : paths) {
            Record r;
            std::ifstream in(p);
            bool args = true;
            for (std::string l; std::getline(in, l);) {
                if (args && l == "--") args = false;
                else if (args) r.args.push_back(l);
                else r.env[l.substr(0, l.find('='))] = l.substr(l.find('=') + 1);
            }
            std::ifstream d(p.string() + ".data");
            std::stringstream ss;
            ss << d.rdbuf();
            r.data = ss.str();
            out.push_back(r);
        }
        return out;
    }
    void clear_records() { fs::remove_all(home / "rec"); }

    // The requests queued so far: the queue file's lines by key, and the
    // spooled data as "DATA".
    std::vector<std::map<std::string, std::string>> requests() {
        std::vector<std::map<std::string, std::string>> out;
        std::vector<std::string> rids;
        for (const auto& e : fs::directory_iterator(home / "queues")) rids.push_back(e.path().filename().string());
        std::sort(rids.begin(), rids.end());
        for (const auto& rid : rids) {
            std::map<std::string, std::string> req;
            std::istringstream in(home.read("queues/" + rid));
            for (std::string l; std::getline(in, l);)
                if (l.size() >= 2) req[l.substr(0, 2)] = l.size() > 3 ? l.substr(3) : "";
            req["DATA"] = home.read("reports/" + rid);
            out.push_back(req);
        }
        return out;
    }
    // Spool files left under tmp by the server.
    std::vector<std::string> spool_left() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(home / "tmp"))
            if (e.path().filename().string().starts_with("lpd")) out.push_back(e.path().filename().string());
        return out;
    }
    bool tmp_clean() {
        return zeltest::wait_until([&] { return spool_left().empty(); }, 20s);
    }
};

TEST_F(Lpdser, StartsOnceHoldsItsLockAndStops) {
    zel::Env bare = env;
    zel::env_unset(bare, "LPHOME");
    auto r = zeltest::run({home / "bin/zellpdser", "localhost"}, bare);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find("LPD044E"), std::string::npos) << r.err;

    auto first = start();
    EXPECT_NE(first.out.find("LPD034I"), std::string::npos) << first.out;
    int pid = daemon_pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(home.read(zel::kLpdLockFile), std::to_string(pid));

    // A second copy ends at its bind, before detaching, and the first goes on.
    auto second = zeltest::run({home / "bin/zellpdser", "localhost"}, env);
    EXPECT_EQ(second.exit_code, 255);
    EXPECT_NE(second.err.find("LPD035E"), std::string::npos) << second.err;
    EXPECT_EQ(daemon_pid(), pid);
    EXPECT_EQ(home.read(zel::kLpdLockFile), std::to_string(pid));

    // The delayed stop with nothing running ends the daemon at once.
    auto stop = zeltest::run({home / "bin/zellpdshut"}, env);
    EXPECT_EQ(stop.exit_code, 0) << stop.err;
    EXPECT_TRUE(zeltest::wait_until([] { return zel::islpdup() == 0; }));
    EXPECT_TRUE(zeltest::wait_until([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }));
    EXPECT_FALSE(home.log_matching("LPD038I LPD server ended with code 0").empty());
    start();
}

// SIGUSR2 lets a transfer finish and be queued; SIGUSR1 cuts one and its
// spool files go.
TEST_F(Lpdser, DelayedStopFinishesTheTransferImmediateStopDiscardsIt) {
    use_recorder();
    const std::string cf = "H127.0.0.2\nPfred\nfdfA123127.0.0.2\n";
    for (bool immediate : {false, true}) {
        clear_records();
        start();
        int pid = daemon_pid();
        Lpd c;
        ASSERT_TRUE(c.send("\x02lp\n"));
        ASSERT_EQ(c.byte(), 0);
        ASSERT_TRUE(c.send(count_line('\x03', 10, "dfA123127.0.0.2")));
        ASSERT_EQ(c.byte(), 0);
        ASSERT_TRUE(c.send("12345"));
        ASSERT_TRUE(zeltest::wait_until([&] { return spool_left().size() == 1; }));
        ASSERT_EQ(::kill(pid, immediate ? SIGUSR1 : SIGUSR2), 0);
        if (!immediate) {
            EXPECT_TRUE(zeltest::wait_until([&] { return !home.log_matching("LPD043I").empty(); }));
            // No new connection is taken.
            EXPECT_TRUE(zeltest::wait_until([] { return !Lpd().ok(); }));
            ASSERT_TRUE(c.send("67890"s + '\0'));
            EXPECT_EQ(c.byte(), 0);
            ASSERT_TRUE(c.send(count_line('\x02', cf.size(), "cfA123127.0.0.2")));
            EXPECT_EQ(c.byte(), 0);
            ASSERT_TRUE(c.send(cf + '\0'));
            EXPECT_EQ(c.byte(), 0);
            c.hang_up();
            ASSERT_EQ(records().size(), 1u);
            EXPECT_EQ(records()[0].data, "1234567890");
        } else {
            EXPECT_EQ(c.byte(), -1);
            EXPECT_TRUE(records().empty());
        }
        EXPECT_TRUE(zeltest::wait_until([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }));
        EXPECT_TRUE(tmp_clean());
        EXPECT_FALSE(home.log_matching(immediate ? "ended with code 15" : "ended with code 0").empty());
    }
}

// The commands that are not served get nothing back; queue state is the
// lister's output, or "no entries\n" when it has none; the lister gets the
// queue and list as separate arguments, and one that could pass for an
// option is not passed; a queue that is no printer or class here is said to
// be unknown, the lister not run; a listing over 2000 bytes without a line
// end gives no part of a line, only the count of what was left out.
TEST_F(Lpdser, CommandsAndQueueState) {
    start();
    for (std::string cmd : {"\x01lp\n", "\x05lp root 12\n", "\x09lp\n", "\x02nosuchq\n", "\x02../printers/lp\n"}) {
        Lpd c;
        ASSERT_TRUE(c.send(cmd));
        auto rest = c.rest();
        ASSERT_TRUE(rest.has_value()) << cmd;
        EXPECT_EQ(*rest, cmd[0] == '\x02' ? "\x01" : "") << cmd;
    }
    EXPECT_FALSE(home.log_matching("LPD060E Queue nosuchq").empty());

    // lpstat lies outside the system: a recorder that prints its arguments.
    fs::remove(home / "bin/lpstat");
    home.write("bin/lpstat", "#!/bin/sh\n[ \"$2\" = team ] && exit 0\nprintf '<%s>' \"$@\"\n", 0755);
    struct Case {
        std::string cmd, reply;
    } cases[] = {
        {"\x03lp\n", "<-o><lp>"},
        {"\x04lp fred 12\n", "<-o><lp><fred><12>"},
        {"\x03team\n", "no entries\n"},
        {"\x03lp $(touch CANARY) `touch CANARY`;|&\n", "<-o><lp><$(touch><CANARY)><`touch><CANARY`;|&>"},
        {"\x03lp -x\n", "no entries\n"},
        {"\x04nosuchq fred\n", "No printer or class \"nosuchq\" on this host\n"},
        {"\x03../x\n", "No printer or class \"../x\" on this host\n"},
        {"\x03$(touch CANARY)\n", "No printer or class \"$(touch\" on this host\n"},
        {"\x03\n", "No printer or class \"\" on this host\n"},
    };
    for (const auto& k : cases) {
        Lpd c;
        ASSERT_TRUE(c.send(k.cmd));
        auto rest = c.rest();
        ASSERT_TRUE(rest.has_value()) << k.cmd;
        EXPECT_EQ(*rest, k.reply) << k.cmd;
    }
    home.write("bin/lpstat", "#!/bin/sh\nhead -c 5000 /dev/zero | tr '\\0' x\n", 0755);
    Lpd c;
    ASSERT_TRUE(c.send("\x04lp\n"));
    EXPECT_EQ(c.rest(), "... and 1 more requests not shown (a reply holds at most 2000 bytes)\n");
    EXPECT_FALSE(home.exists("CANARY"));
    EXPECT_TRUE(tmp_clean());
}

// The reply to a queue state from the lister's output: whole when it fits,
// else the lines that fit whole and a last line counting those left out
// (a last line without its line feed counts), never past the bound.
TEST(LpdQueueStateReply, EndsOnAWholeLineWithTheCountLeftOut) {
    auto note = [](std::size_t n) { return "+" + std::to_string(n); };
    auto rows = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += "a\n";
        return out;
    };
    struct Case {
        const char* what;
        std::string text;
        std::size_t max;
        std::string reply;
    } cases[] = {
        {"fits", "aaaa\nbbbb\n", 10, "aaaa\nbbbb\n"},
        {"fits without a line end", "aaaa\nbbbb", 9, "aaaa\nbbbb"},
        {"one byte over", "aaaa\nbbbb\n", 9, "aaaa\n+1\n"},
        {"the note takes the room of a line", "aaaa\nbbbb\ncccc\n", 12, "aaaa\n+2\n"},
        {"a last line without its line end", "aaaa\nbbbb\ncc", 11, "aaaa\n+2\n"},
        {"no line fits", std::string(50, 'x'), 20, "+1\n"},
        {"no line fits, several left", std::string(30, 'x') + "\nyy\n", 20, "+2\n"},
        {"the note is longer than the bound", std::string(50, 'x'), 2, "+1"},
        // Room is kept for "+12": 8 lines fit, not 9.
        {"room for the count of all lines", rows(12), 20, rows(8) + "+4\n"},
    };
    for (const auto& k : cases) {
        std::string reply = zel::lpd::fit_queue_state(k.text, k.max, note);
        EXPECT_EQ(reply, k.reply) << k.what;
        EXPECT_LE(reply.size(), k.max) << k.what;
    }
    // Many short lines: the kept ones and the count add up to all of them.
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "row " + std::to_string(i) + "\n";
    std::string reply = zel::lpd::fit_queue_state(text, 2000, note);
    ASSERT_LE(reply.size(), 2000u);
    std::size_t kept = static_cast<std::size_t>(std::count(reply.begin(), reply.end(), '\n')) - 1;
    const std::string shown = reply.substr(0, reply.rfind('+'));
    EXPECT_EQ(shown, text.substr(0, shown.size()));
    EXPECT_TRUE(shown.ends_with("\n"));
    EXPECT_EQ(reply.substr(shown.size()), "+" + std::to_string(1000 - kept) + "\n");
    EXPECT_GT(reply.size(), 1990u);
}

// The request ids of the queue files, in order.
std::vector<std::string> queued_rids(const zeltest::HomeTree& home) {
    std::vector<std::string> rids;
    for (const auto& e : fs::directory_iterator(home / "queues")) rids.push_back(e.path().filename().string());
    std::sort(rids.begin(), rids.end());
    return rids;
}

// Queue state with this system's own lister: the requests waiting on the
// queue, short and long alike; the peer's list selects by user (the owner
// or the user of host!user) or request number; another queue's requests and
// printed ones are not shown; a queue with none gets "no entries\n".
TEST_F(Lpdser, QueueStateListsTheWaitingRequests) {
    start();
    Lpd a, b, c;
    ASSERT_EQ(send_job(a, "lp", "H127.0.0.2\nPfred\nTReport\nfdfA123127.0.0.2\n", {{"dfA123127.0.0.2", "12345"}}, false), 0);
    ASSERT_EQ(send_job(b, "lp", "H127.0.0.2\nPann\nTLetter\nfdfA123127.0.0.2\nfdfA123127.0.0.2\n",
                       {{"dfA123127.0.0.2", std::string(3000, 'x')}}, false),
              0);
    ASSERT_EQ(send_job(c, "team", "H127.0.0.2\nPfred\nTOther\nfdfA123127.0.0.2\n", {{"dfA123127.0.0.2", "x"}}, false), 0);
    auto rids = queued_rids(home);
    ASSERT_EQ(rids.size(), 3u);
    auto ask = [](const std::string& cmd) {
        Lpd q;
        EXPECT_TRUE(q.send(cmd));
        return q.rest().value_or("<no reply>");
    };
    for (std::string cmd : {"\x03lp\n", "\x04lp\n"}) {
        std::string reply = ask(cmd);
        std::istringstream in(reply);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        ASSERT_EQ(lines.size(), 4u) << reply;
        EXPECT_EQ(lines[0], "Requests on queue lp: 2");
        EXPECT_EQ(lines[1].substr(0, 15), "Request  Owner ") << reply;
        // Owner tovrix: the remote users table maps neither user here.
        EXPECT_EQ(lines[2], rids[0] + "  tovrix   127.0.0.2        ready  001             5  Report");
        EXPECT_EQ(lines[3], rids[1] + "  tovrix   127.0.0.2        ready  002          3000  Letter");
    }
    EXPECT_NE(ask("\x03team\n").find(rids[2]), std::string::npos);
    struct Case {
        std::string operand;
        std::vector<std::string> shown;
    } cases[] = {
        {"lp fred", {rids[0]}},
        {"lp ann fred", {rids[0], rids[1]}},
        {"lp tovrix", {rids[0], rids[1]}},
        {"lp " + rids[1].substr(3), {rids[1]}},
        {"lp " + std::to_string(std::stoi(rids[1].substr(3))), {rids[1]}},
        {"lp " + rids[0], {rids[0]}},
        {"lp nobody 9999", {}},
        {"lp " + rids[2], {}},
        {"nosuchq", {}},
    };
    for (const auto& k : cases) {
        std::string reply = ask("\x04" + k.operand + "\n");
        if (k.shown.empty()) {
            EXPECT_EQ(reply, k.operand == "nosuchq" ? "No printer or class \"nosuchq\" on this host\n" : "no entries\n")
                << k.operand;
            continue;
        }
        EXPECT_NE(reply.find("Requests on queue lp: " + std::to_string(k.shown.size()) + "\n"),
                  std::string::npos)
            << k.operand << reply;
        for (const auto& rid : rids)
            EXPECT_EQ(reply.find(rid) != std::string::npos,
                      std::find(k.shown.begin(), k.shown.end(), rid) != k.shown.end())
                << k.operand << " " << rid << reply;
    }
    // A printed request is no longer waiting.
    std::string q = home.read("queues/" + rids[0]);
    ASSERT_NE(q.find("ST 0\n"), std::string::npos);
    home.write("queues/" + rids[0], q.replace(q.find("ST 0\n"), 5, "ST 1\n"));
    std::string reply = ask("\x03lp\n");
    EXPECT_EQ(reply.find(rids[0]), std::string::npos) << reply;
    EXPECT_NE(reply.find("Requests on queue lp: 1\n"), std::string::npos) << reply;
    EXPECT_TRUE(tmp_clean());
}

// A job of several data files without N lines, one of them named by no
// print line: each file is titled by its name and its place in the job
// (never by the server's spool name), a file no line names is counted 0
// (zellp prints it once), the others by their print lines.
TEST_F(Lpdser, SeveralFilesWithoutSourceNamesAreTitledByTheirNames) {
    start();
    const Files files{{"dfA123127.0.0.2", "first\n"}, {"dfB123127.0.0.2", "second\n"}, {"dfC123127.0.0.2", "third\n"}};
    const std::string cf = "H127.0.0.2\nPfred\nJjob\nfdfA123127.0.0.2\nfdfB123127.0.0.2\nfdfB123127.0.0.2\n";
    {
        Lpd c;
        ASSERT_EQ(send_job(c, "lp", cf, files, true), 0) << home.read("messages/messages");
    }
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 3u);
    const char* titles[] = {"dfA123127.0.0.20", "dfB123127.0.0.21", "dfC123127.0.0.22"};
    const char* copies[] = {"001", "002", "001"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reqs[i]["DATA"], files[i].second);
        EXPECT_EQ(reqs[i]["TT"], titles[i]);
        EXPECT_EQ(reqs[i]["CR"], copies[i]);
    }
    // What zellp is given: the copies 0 of the unnamed file included. (The
    // same job sent again while its requests are queued would be known as
    // queued: they are gone first.)
    fs::remove_all(home / "queues");
    fs::create_directories(home / "queues");
    use_recorder();
    {
        Lpd c;
        ASSERT_EQ(send_job(c, "lp", cf, files, true), 0);
    }
    auto recs = records();
    ASSERT_EQ(recs.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        auto& a = recs[i].args;
        ASSERT_EQ(a.size(), 4u);
        EXPECT_EQ(a[0], "-dlp");
        EXPECT_EQ(a[1], "-n"s + "120"[i]);
        EXPECT_EQ(a[2], "-t"s + titles[i]);
        EXPECT_EQ(recs[i].data, files[i].second);
    }
    EXPECT_TRUE(tmp_clean());
}

// A queue name of a peer's bytes reaches the log escaped, on one line: a
// carriage return cannot hide the line's start, terminal controls and 8-bit
// bytes show as \xNN, and a backslash sent as text is escaped too.
TEST_F(Lpdser, PeerBytesInAQueueNameAreLoggedEscaped) {
    start();
    // The name ends at the first blank: the bytes that could harm come without one.
    const std::string queue = "q\rforged\x1b[2J\xe9\\x41";
    Lpd c;
    ASSERT_TRUE(c.send("\x02" + queue + "\n"));
    EXPECT_EQ(c.rest(), "\x01");
    auto lines = home.log_matching("LPD060E");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Queue q\\x0dforged\\x1b[2J\\xe9\\x5cx41 is neither"),
              std::string::npos)
        << lines[0];
    for (unsigned char b : home.read("messages/messages"))
        EXPECT_TRUE(b == '\n' || (b >= 0x20 && b < 0x7f)) << static_cast<int>(b);
}

// Data files first or last, one or three: the job is queued once every file
// it names is in, with the real zellp, and its spool files go.
TEST_F(Lpdser, JobsInEitherOrderAreQueuedByTheRealZellp) {
    start();
    const Files files{{"dfA123127.0.0.2", "first file\n"}, {"dfB123127.0.0.2", std::string(100000, 'b')},
                      {"dfC123127.0.0.2", "third\x01\x02\xff"s}};
    const std::string cf3 = "H127.0.0.2\nPfred\nJjob\nfdfA123127.0.0.2\nNone\nfdfB123127.0.0.2\nfdfB123127.0.0.2\nNtwo\n"
                            "ldfC123127.0.0.2\nNthree\nUdfA123127.0.0.2\n";
    for (bool data_first : {false, true}) {
        for (int n : {1, 3}) {
            fs::remove_all(home / "queues");
            fs::create_directories(home / "queues");
            Lpd c;
            Files sent(files.begin(), files.begin() + n);
            std::string cf = n == 1 ? "H127.0.0.2\nPfred\nJReport\nfdfA123127.0.0.2\nfdfA123127.0.0.2\n" : cf3;
            std::string what = (data_first ? "data first, "s : "control first, "s) + std::to_string(n);
            ASSERT_EQ(send_job(c, "lp", cf, sent, data_first), 0) << what << home.read("messages/messages");
            auto reqs = requests();
            ASSERT_EQ(reqs.size(), static_cast<std::size_t>(n)) << what;
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(reqs[i]["DATA"], sent[i].second) << what;
                // The remote user, owner "tovrix" while security/remote.R maps it to no local user.
                EXPECT_EQ(reqs[i]["HO"], "127.0.0.2!fred") << what;
                EXPECT_EQ(reqs[i]["US"], "tovrix") << what;
                EXPECT_EQ(reqs[i]["DT"], "lp") << what;
            }
            if (n == 1) {
                EXPECT_EQ(reqs[0]["TT"], "Report") << what;
                EXPECT_EQ(reqs[0]["CR"], "002") << what;
            } else {
                EXPECT_EQ(reqs[0]["TT"], "one");
                EXPECT_EQ(reqs[1]["TT"], "two");
                EXPECT_EQ(reqs[1]["CR"], "002");
                EXPECT_EQ(reqs[2]["TT"], "three");
                EXPECT_EQ(reqs[2]["FT"], "graphics");
                EXPECT_NE(reqs[0]["OP"].find("purge"), std::string::npos) << reqs[0]["OP"];
            }
            EXPECT_TRUE(tmp_clean()) << what;
        }
    }
    // A job queued on a class.
    Lpd c;
    ASSERT_EQ(send_job(c, "team", "Pfred\nfdfA123127.0.0.2\n", {{"dfA123127.0.0.2", "x"}}, false), 0);
}

// True when the server has closed the connection (a refused client is
// closed at once, unread).
bool closed_by_server(Lpd& c) { return c.rest(20ms) == std::string(); }

// Connections are capped per address (constants/peermax, 8) and in all (64),
// the last eight places kept for this host's own addresses. A connection
// over a cap waits, unread, for a place: idle clients of one host hold its
// eight places and the rest of them wait, none refused, while a job and a
// queue-state request from elsewhere are served meanwhile. A place freed of
// the total goes to the waiting host that holds the fewest. The waiting room
// holds 256 connections of one address: the next one is closed at once and
// the refusal logged once per address.
TEST_F(Lpdser, ConnectionsOverTheCapsWaitForAPlace) {
    use_recorder();
    start();
    int pid = daemon_pid();
    fs::remove(home / "bin/lpstat");
    home.write("bin/lpstat", "#!/bin/sh\necho served\n", 0755);

    std::vector<std::unique_ptr<Lpd>> idle;
    for (int i = 0; i < 100; ++i) {
        idle.push_back(std::make_unique<Lpd>("127.0.0.3"));
        ASSERT_TRUE(idle.back()->ok()) << i;
    }
    EXPECT_TRUE(zeltest::wait_until([&] { return children_of(pid) == 8; })) << children_of(pid);
    int closed = 0;
    for (auto& c : idle) closed += closed_by_server(*c) ? 1 : 0;
    EXPECT_EQ(closed, 0);

    {
        Lpd other;
        ASSERT_TRUE(other.ok());
        EXPECT_EQ(send_job(other, "lp", "H127.0.0.2\nPfred\nfdfA123127.0.0.2\n", {{"dfA123127.0.0.2", "data"}}, false), 0);
    }
    EXPECT_TRUE(zeltest::wait_until([&] { return records().size() == 1; }));
    // The job's connection has ended and given its place back.
    EXPECT_TRUE(zeltest::wait_until([&] { return children_of(pid) == 8; })) << children_of(pid);

    // Six more hosts of eight connections each: 56 places taken, the rest
    // only for this host's own addresses. A ninth host waits; this host is
    // served at once.
    for (int h : {2, 4, 5, 6, 7, 8})
        for (int i = 0; i < 8; ++i) {
            std::string addr = "127.0.0." + std::to_string(h);
            idle.push_back(std::make_unique<Lpd>(addr.c_str()));
            ASSERT_TRUE(idle.back()->ok());
        }
    EXPECT_TRUE(zeltest::wait_until([&] { return children_of(pid) == 56; })) << children_of(pid);
    Lpd ninth_host("127.0.0.9");
    ASSERT_TRUE(ninth_host.send("\x03lp\n"));
    EXPECT_EQ(ninth_host.rest(300ms), std::nullopt);
    Lpd own("127.0.0.1");
    ASSERT_TRUE(own.send("\x03lp\n"));
    EXPECT_EQ(own.rest(), "served\n");
    // One of 127.0.0.3's served connections ends: the ninth host, holding
    // none, is served before the 92 that 127.0.0.3 has waiting.
    idle.front()->hang_up();
    EXPECT_EQ(ninth_host.rest(), "served\n");
    EXPECT_TRUE(home.log_matching("LPD72").empty()) << home.read("messages/messages");
    // Its place goes back to 127.0.0.3's next.
    EXPECT_TRUE(zeltest::wait_until([&] { return children_of(pid) == 56; })) << children_of(pid);

    // 127.0.0.3 now has 8 served and 91 waiting: 165 more fill its share of
    // the waiting room, and the next one is refused.
    for (int i = 0; i < 165; ++i) {
        idle.push_back(std::make_unique<Lpd>("127.0.0.3"));
        ASSERT_TRUE(idle.back()->ok()) << i;
    }
    Lpd over("127.0.0.3");
    ASSERT_TRUE(over.ok());
    EXPECT_TRUE(closed_by_server(over) || over.rest(5s) == std::string());
    Lpd over_again("127.0.0.3");
    EXPECT_TRUE(closed_by_server(over_again) || over_again.rest(5s) == std::string());
    EXPECT_TRUE(zeltest::wait_until([&] { return !home.log_matching("LPD720W Connection from 127.0.0.3").empty(); }));
    EXPECT_EQ(home.log_matching("LPD720W Connection from 127.0.0.3 refused").size(), 1u);
    EXPECT_FALSE(closed_by_server(*idle.back()));

    idle.clear();
    EXPECT_TRUE(zeltest::wait_until([&] { return children_of(pid) == 0; }, 60s)) << children_of(pid);
    Lpd again("127.0.0.3");
    ASSERT_TRUE(again.send("\x03lp\n"));
    EXPECT_EQ(again.rest(), "served\n");
}

// A burst of jobs from one host, each on a connection of its own, all
// connections opened and their receive-job commands sent at once: every job
// is queued and none refused, the host served eight at a time (a user of
// this host four, its share of this host's places) while the others wait
// their turn.
TEST_F(Lpdser, ABurstFromOneHostWaitsItsTurnAndArrivesWhole) {
    use_recorder();
    start();
    int pid = daemon_pid();
    struct Case {
        const char* source;
        const char* host;  // what the host calls itself
        int clients;
        int served_at_once;
    };
    for (const Case& k : {Case{"127.0.0.2", "127.0.0.2", 64, 8}, Case{"127.0.0.1", "localhost", 24, 4}}) {
        clear_records();
        std::vector<std::unique_ptr<Lpd>> burst;
        for (int i = 0; i < k.clients; ++i) {
            burst.push_back(std::make_unique<Lpd>(k.source));
            ASSERT_TRUE(burst.back()->ok()) << k.source << " " << i;
            ASSERT_TRUE(burst.back()->send("\x02lp\n")) << k.source << " " << i;
        }
        EXPECT_TRUE(zeltest::wait_until([&] { return children_of(pid) == k.served_at_once; })) << children_of(pid);
        for (int i = 0; i < k.clients; ++i) {
            char number[12];
            std::snprintf(number, sizeof number, "%03d", i);
            const std::string name = std::string(number) + k.host;
            Lpd& c = *burst[static_cast<std::size_t>(i)];
            ASSERT_EQ(c.byte(), 0) << k.source << " " << i;
            ASSERT_EQ(send_files(c, "H" + std::string(k.host) + "\nPfred\nfdfA" + name + "\n",
                                 {{"dfA" + name, "job " + std::to_string(i)}}, false, -1, "cfA" + name),
                      0)
                << k.source << " " << i;
            c.hang_up();
        }
        auto recs = records();
        ASSERT_EQ(recs.size(), static_cast<std::size_t>(k.clients)) << k.source;
        std::set<std::string> data;
        for (const auto& r : recs) data.insert(r.data);
        EXPECT_EQ(data.size(), static_cast<std::size_t>(k.clients)) << k.source;
        EXPECT_TRUE(home.log_matching("refused").empty()) << home.read("messages/messages");
        EXPECT_TRUE(zeltest::wait_until([&] { return children_of(pid) == 0; })) << children_of(pid);
        EXPECT_TRUE(tmp_clean());
    }
}

// Refusals: the reply is 0x01 (or the connection closes), nothing is
// submitted and no spool file stays.
TEST_F(Lpdser, RefusedJobsLeaveNothing) {
    use_recorder();
    start();
    const std::string cf = "H127.0.0.2\nPfred\nfdfA123127.0.0.2\n";
    const Files one{{"dfA123127.0.0.2", "data"}};
    struct Case {
        std::string what;
        std::vector<std::string> steps;  // sent one after the other, each answered by a byte
        int last;                        // the reply to the last step (-1: closed)
    } cases[] = {
        {"negative count", {"\x02lp\n", "\x03-4 dfA123127.0.0.2\n"}, 1},
        {"count over the limit", {"\x02lp\n", "\x03" "2147483648 dfA123127.0.0.2\n"}, 1},
        {"count past 64 bits", {"\x02lp\n", "\x03" "18446744073709551617 dfA123127.0.0.2\n"}, 1},
        {"control file over its bound", {"\x02lp\n", "\x02" "99999999 cfA123127.0.0.2\n"}, 1},
        {"name with /", {"\x02lp\n", "\x03" "4 dfA123host/../../x\n"}, 1},
        {"name with ..", {"\x02lp\n", "\x03" "4 dfA123..\n"}, 1},
        {"name with ;", {"\x02lp\n", "\x03" "4 dfA123a;touch CANARY\n"}, 1},
        {"control file name with /", {"\x02lp\n", "\x02" "4 cfA123/etc\n"}, 1},
        {"job number differs", {"\x02lp\n", "\x03" "4 dfA123127.0.0.2\n", "data"s + '\0', "\x02" "27 cfA124127.0.0.2\n"}, 1},
        {"unnamed data file after the control file",
         {"\x02lp\n", "\x02" + std::to_string(cf.size()) + " cfA123127.0.0.2\n", cf + '\0', "\x03" "4 dfB123127.0.0.2\n"}, 1},
        {"control file names a path",
         {"\x02lp\n", "\x02" "19 cfA123127.0.0.2\n", "Pfred\nf/etc/passwd\n"s + '\0'}, 1},
        {"no user", {"\x02lp\n", "\x02" "17 cfA123127.0.0.2\n", "fdfA123127.0.0.2\n"s + '\0'}, 1},
        {"line without its end", {"\x02lp\n", std::string(3000, 'x')}, -1},
        {"no zero byte after the control file",
         {"\x02lp\n", "\x02" + std::to_string(cf.size()) + " cfA123127.0.0.2\n", cf + 'x'}, -1},
    };
    for (const auto& k : cases) {
        Lpd c;
        int r = 0;
        for (std::size_t i = 0; i < k.steps.size(); ++i) {
            ASSERT_TRUE(c.send(k.steps[i])) << k.what;
            r = c.byte();
            if (i + 1 < k.steps.size()) {
                ASSERT_EQ(r, 0) << k.what << " step " << i;
            }
        }
        EXPECT_EQ(r, k.last) << k.what;
        EXPECT_EQ(c.byte(), -1) << k.what;  // and closed
        EXPECT_TRUE(tmp_clean()) << k.what;
    }
    EXPECT_TRUE(records().empty());
    EXPECT_FALSE(home.exists("CANARY"));

    // A zellp that does not queue the job: the job is not acknowledged.
    zel::env_set(env, "RECORDER_EXIT", "1");
    ASSERT_EQ(zeltest::run({home / "bin/zellpdshut", "-i"}, env).exit_code, 0);
    ASSERT_TRUE(zeltest::wait_until([] { return zel::islpdup() == 0; }));
    start();
    Lpd c;
    EXPECT_EQ(send_job(c, "lp", cf, one, false), 1);
    EXPECT_EQ(records().size(), 1u);
    EXPECT_FALSE(home.log_matching("LPD072E").empty());
    EXPECT_TRUE(tmp_clean());
}

// Before its control file a job brings at most 99 data files: each is taken
// up to the 99th, and a name already received may come again at the limit;
// the 100th name is refused (message 65, a negative acknowledgement, the
// connection closed) and the job goes: its spool files removed, nothing
// submitted.
TEST_F(Lpdser, AtMost99DataFilesBeforeTheControlFile) {
    use_recorder();
    start();
    Lpd c;
    ASSERT_TRUE(c.send("\x02lp\n"));
    ASSERT_EQ(c.byte(), 0);
    auto data = [&](const std::string& name, const std::string& content) {
        if (!c.send(count_line('\x03', content.size(), name))) return -1;
        int a = c.byte();
        if (a != 0) return a;
        if (!c.send(content + '\0')) return -1;
        return c.byte();
    };
    auto name = [](int i) { return "dfA123h" + std::to_string(i); };
    for (int i = 0; i < 99; ++i) ASSERT_EQ(data(name(i), "file " + std::to_string(i)), 0) << i;
    EXPECT_EQ(spool_left().size(), 99u);
    ASSERT_EQ(data(name(7), "again"), 0);
    EXPECT_EQ(spool_left().size(), 99u);

    ASSERT_TRUE(c.send(count_line('\x03', 4, name(99))));
    EXPECT_EQ(c.byte(), 1);
    EXPECT_EQ(c.byte(), -1);  // and closed
    EXPECT_EQ(home.log_matching("LPD065E").size(), 1u) << home.read("messages/messages");
    EXPECT_TRUE(tmp_clean());
    EXPECT_TRUE(records().empty());
}

// A data file sent twice under one name in one job: the second copy is the
// one submitted, and the first copy's spool file is gone as soon as the
// second begins; data files first or the control file first.
TEST_F(Lpdser, ADataFileSentTwiceKeepsTheSecondCopy) {
    use_recorder();
    start();
    const std::string cf = "H127.0.0.2\nPfred\nfdfA123127.0.0.2\nfdfB123127.0.0.2\n";
    for (bool data_first : {true, false}) {
        SCOPED_TRACE(data_first ? "data first" : "control file first");
        clear_records();
        Lpd c;
        ASSERT_TRUE(c.send("\x02lp\n"));
        ASSERT_EQ(c.byte(), 0);
        auto control = [&] {
            if (!c.send(count_line('\x02', cf.size(), "cfA123127.0.0.2"))) return -1;
            int a = c.byte();
            if (a != 0) return a;
            if (!c.send(cf + '\0')) return -1;
            return c.byte();
        };
        auto data = [&](const std::string& n, const std::string& content) {
            if (!c.send(count_line('\x03', content.size(), n))) return -1;
            int a = c.byte();
            if (a != 0) return a;
            if (!c.send(content + '\0')) return -1;
            return c.byte();
        };
        if (!data_first) {
            ASSERT_EQ(control(), 0);
        }
        ASSERT_EQ(data("dfA123127.0.0.2", "the old copy"), 0);
        ASSERT_EQ(spool_left().size(), 1u);
        const std::string old_spool = spool_left()[0];
        ASSERT_EQ(data("dfA123127.0.0.2", "the new copy"), 0);
        auto left = spool_left();
        ASSERT_EQ(left.size(), 1u);
        EXPECT_NE(left[0], old_spool);
        EXPECT_EQ(home.read("tmp/" + left[0]), "the new copy");
        ASSERT_EQ(data("dfB123127.0.0.2", "second file"), 0);
        if (data_first) {
            ASSERT_EQ(control(), 0);
        }

        auto recs = records();
        ASSERT_EQ(recs.size(), 2u);
        EXPECT_EQ(recs[0].data, "the new copy");
        EXPECT_EQ(recs[1].data, "second file");
        EXPECT_TRUE(tmp_clean());
    }
}

// The site's event script, which zellp runs once its request is queued:
// while "hold" exists it says so ("held") and waits for "go"; then, when
// "killzellp" exists, it takes that away and kills zellp.
const char* const kHoldingEventScript =
    "#!/bin/sh\n"
    "if [ -e \"$LPHOME/hold\" ]; then : > \"$LPHOME/held\"; i=0\n"
    "  while [ ! -e \"$LPHOME/go\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
    "fi\n"
    "if [ -e \"$LPHOME/killzellp\" ]; then rm -f \"$LPHOME/killzellp\"; kill -KILL $PPID; fi\n";

class LpdserResend : public Lpdser {
protected:
    void SetUp() override {
        Lpdser::SetUp();
        home.remove("event/spooler.sh");
        home.write("event/spooler.sh", kHoldingEventScript, 0755);
        start();
        daemon = daemon_pid();
    }
    // Sends a job (control file first) whose last acknowledgement the peer
    // never takes: zellp is held until the peer has closed the connection,
    // so the answer meets a connection closed before it was read. Waits for
    // the connection process's end.
    // With `kill_connection` the connection process is killed while its
    // first zellp is held instead: the job's later files are never handed
    // to zellp.
    void send_losing_answer(const std::string& queue, const std::string& cf, const Files& files,
                            const std::string& cf_name, bool kill_zellp = false, bool kill_connection = false) {
        home.write("hold", "");
        if (kill_zellp) home.write("killzellp", "");
        {
            Lpd c;
            ASSERT_TRUE(c.send("\x02" + queue + "\n"));
            ASSERT_EQ(c.byte(), 0);
            ASSERT_TRUE(c.send(count_line('\x02', cf.size(), cf_name)));
            ASSERT_EQ(c.byte(), 0);
            ASSERT_TRUE(c.send(cf + '\0'));
            ASSERT_EQ(c.byte(), 0);
            for (std::size_t i = 0; i < files.size(); ++i) {
                ASSERT_TRUE(c.send(count_line('\x03', files[i].second.size(), files[i].first)));
                ASSERT_EQ(c.byte(), 0);
                ASSERT_TRUE(c.send(files[i].second + '\0'));
                if (i + 1 < files.size()) {
                    ASSERT_EQ(c.byte(), 0);
                }
            }
            ASSERT_TRUE(zeltest::wait_until([&] { return home.exists("held"); })) << home.read("messages/messages");
            if (kill_connection) {
                auto conns = zeltest::children_pids(daemon);
                ASSERT_EQ(conns.size(), 1u);
                ASSERT_EQ(::kill(conns[0], SIGKILL), 0);
            }
        }
        home.write("go", "");
        EXPECT_TRUE(zeltest::wait_until([&] { return zeltest::children_pids(daemon).empty(); }));
        // A killed connection's zellp runs on to its end, and until then a
        // copy sent again is refused for now: the test's copies come after it.
        EXPECT_TRUE(zeltest::wait_until([&] { return !zellp_runs(); }));
        for (const char* f : {"hold", "held", "go", "killzellp"}) fs::remove(home / f);
    }
    // Whether a zellp of this tree runs.
    bool zellp_runs() const {
        const std::string zellp = home / "bin/zellp";
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            auto args = zeltest::process_args(static_cast<pid_t>(std::stol(name)));
            if (!args.empty() && args[0] == zellp) return true;
        }
        return false;
    }
    void fresh_queues() {
        for (const char* d : {"queues", "reports"}) {
            fs::remove_all(home / d);
            fs::create_directories(home / d);
        }
    }
    int daemon = -1;
};

// A job whose last acknowledgement the peer never took (it closed the
// connection before it read it) is queued once however often the peer sends
// it again: the copy is known by the job's note and acknowledged without a
// second request ("LPD750I", naming the job's host and every request of it,
// over as many lines as they need). So it is when zellp was killed after it
// queued the request (by the event script it runs at its end): the queue,
// not zellp's exit, says the job is queued. Between the two copies:
//   a job of the same number with other bytes keeps a note of its own,
//   and the first is still known;
//   the same bytes for another queue are another job, queued there;
//   a request that took the number of the first copy's request later (its
//   queue time outside the first copy's run) is not the job's: the copy
//   sent again is queued anew;
//   a note past its bounds is cut back to the jobs whose requests are still
//   queued, the first among them.
// The copy sent again brings its files in the other order: a job whose
// connection was killed after its first file's request is completed with
// the other file alone.
TEST_F(LpdserResend, ACopySentAgainAfterItsAnswerWasLostIsQueuedOnce) {
    enum class Between { nothing, other_bytes, other_queue, number_reused, note_past_bounds };
    struct Case {
        const char* what;
        Between between;
        int files;
        bool kill_zellp, kill_connection;
        std::size_t requests;  // at the end
        std::size_t copies;    // requests of each file's data at the end
        bool known;            // the copy sent again is known (LPD750I)
    };
    const Case cases[] = {
        {"three files", Between::nothing, 3, false, false, 3, 1, true},
        {"zellp killed after queueing", Between::nothing, 1, true, false, 1, 1, true},
        {"connection killed after its first file", Between::nothing, 2, false, true, 2, 1, false},
        {"a job of the same number with other bytes between", Between::other_bytes, 1, false, false, 2, 1, true},
        {"the same bytes for another queue between", Between::other_queue, 1, false, false, 2, 2, true},
        {"its request number taken by a later request", Between::number_reused, 1, false, false, 2, 2, false},
        {"a note past its bounds", Between::note_past_bounds, 1, false, false, 2, 1, true},
    };
    int number = 300;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fresh_queues();
        const std::string n = std::to_string(++number);
        const std::string host = "127.0.0.2", cf_name = "cfA" + n + host, note_path = "tmp/peerjob." + n + "." + host;
        std::string cf = "H" + host + "\nPfred\nJreport\n";
        Files files;
        for (int f = 0; f < k.files; ++f) {
            const std::string name = "df" + std::string(1, static_cast<char>('A' + f)) + n + host;
            cf += "f" + name + "\n";
            files.push_back({name, "file " + std::to_string(f) + " of " + k.what + "\n"});
        }
        const std::string log_before = home.read("messages/messages");
        ASSERT_NO_FATAL_FAILURE(send_losing_answer("lp", cf, files, cf_name, k.kill_zellp, k.kill_connection));
        auto first = requests();
        ASSERT_EQ(first.size(), k.kill_connection ? 1u : static_cast<std::size_t>(k.files)) << home.read("messages/messages");
        std::vector<std::string> ids;
        for (const auto& e : fs::directory_iterator(home / "queues")) ids.push_back(e.path().filename().string());
        std::sort(ids.begin(), ids.end());

        if (k.between == Between::other_bytes || k.between == Between::note_past_bounds) {
            if (k.between == Between::note_past_bounds) {
                // Jobs whose requests have left the queue, more than a note
                // keeps (a digest of its own each).
                std::string dead;
                for (int j = 0; j < 20; ++j) {
                    char digest[65];
                    std::snprintf(digest, sizeof digest, "%064x", 0xdead00 + j);
                    dead += "@@job "s + digest + "\n@@run 0 1700000000\nRequest id is RID9" + std::to_string(100 + j) +
                            " (destination lp)\n";
                }
                std::ofstream(home / note_path, std::ios::app) << dead;
            }
            Lpd c;
            EXPECT_EQ(send_job(c, "lp", cf, {{files[0].first, "other bytes\n"}}, false, -1, cf_name), 0);
        } else if (k.between == Between::other_queue) {
            Lpd c;
            EXPECT_EQ(send_job(c, "team", cf, files, false, -1, cf_name), 0);
        } else if (k.between == Between::number_reused) {
            const std::string q = home.read("queues/" + ids[0]);
            const std::size_t at = q.find("\nTL ");
            ASSERT_NE(at, std::string::npos) << q;
            const long long tl = std::stoll(q.substr(at + 4, 12));
            char later[32];
            std::snprintf(later, sizeof later, "%012lld", tl + 3600);
            home.write("queues/" + ids[0], q.substr(0, at + 4) + later + q.substr(at + 16));
        }
        {
            Lpd c;
            EXPECT_EQ(send_job(c, "lp", cf, Files(files.rbegin(), files.rend()), true, -1, cf_name), 0);
        }
        const std::string log = home.read("messages/messages").substr(log_before.size());
        auto reqs = requests();
        EXPECT_EQ(reqs.size(), k.requests) << log;
        for (const auto& [name, data] : files) {
            std::size_t copies = 0;
            for (auto& r : reqs) copies += r["DATA"] == data;
            EXPECT_EQ(copies, k.copies) << name << "\n" << log;
        }
        std::vector<std::string> told;
        for (const std::string& l : zel::split_lines(log)) {
            if (l.find("LPD750I") == std::string::npos) continue;
            EXPECT_NE(l.find("LPD750I Job " + n + " from " + host + " queued before as RID"), std::string::npos) << l;
            std::regex rid("RID[0-9]{4}");
            for (std::sregex_iterator m(l.begin(), l.end(), rid), e; m != e; ++m) told.push_back(m->str());
        }
        std::sort(told.begin(), told.end());
        EXPECT_EQ(told, k.known ? ids : std::vector<std::string>{}) << log;
        EXPECT_EQ(zeltest::occurrences(log, "LPD072E"), 0u) << log;
        if (k.between == Between::other_queue) {
            std::size_t team = 0;
            for (auto& r : reqs) team += r["DT"] == "team";
            EXPECT_EQ(team, 1u) << log;
        }
        if (k.between == Between::note_past_bounds) {
            const std::string note = home.read(note_path);
            EXPECT_EQ(note.find("0000dead"), std::string::npos) << note;
            EXPECT_LT(note.size(), 4096u) << note;
            EXPECT_FALSE(home.exists("tmp/.peerjob." + n + "." + host));
        }
        EXPECT_TRUE(tmp_clean());
    }
}

// A job whose last acknowledgement the peer's host took is done: the same
// bytes sent again are a reprint, queued again each time, one after the
// other and sixteen at once (no LPD750I). Copies of one job are queued one
// at a time (each waits for the verdict on the answer of the one before),
// so the last of them waits for all the others.
TEST_F(LpdserResend, AJobSentAgainAfterItsAnswerWasTakenIsQueuedAgain) {
    const std::string cf = "H127.0.0.2\nPfred\nJreport\nfdfA123127.0.0.2\n";
    const Files files{{"dfA123127.0.0.2", "the same bytes each time\n"}};
    for (int i = 0; i < 2; ++i) {
        Lpd c;
        EXPECT_EQ(send_job(c, "lp", cf, files, i == 1), 0);
    }
    ASSERT_EQ(requests().size(), 2u) << home.read("messages/messages");
    constexpr int kAtOnce = 16;
    std::vector<int> answers(kAtOnce, -2);
    {
        std::vector<std::thread> peers;
        for (int i = 0; i < kAtOnce; ++i)
            peers.emplace_back([&, i] {
                Lpd c;
                c.limit = 600s;
                answers[static_cast<std::size_t>(i)] = send_job(c, "lp", cf, files, false);
            });
        for (auto& t : peers) t.join();
    }
    EXPECT_EQ(answers, std::vector<int>(kAtOnce, 0));
    auto reqs = requests();
    EXPECT_EQ(reqs.size(), 2u + kAtOnce) << home.read("messages/messages");
    for (auto& r : reqs) EXPECT_EQ(r["DATA"], files[0].second);
    EXPECT_EQ(zeltest::occurrences(home.read("messages/messages"), "LPD750I"), 0u);
    EXPECT_TRUE(tmp_clean());
}

// A connection process killed after its zellp started and before zellp
// opened the job's data: the daemon reaps it but leaves its spool files
// while that zellp holds them, so the job is queued whole all the same (a
// client that takes a missing answer for success has not lost it), and the
// files go once zellp has ended. zellp waits for its request number while
// the test holds the counter's lock, and is stopped there until its
// connection has been reaped.
TEST_F(LpdserResend, AJobIsNotLostWhenItsConnectionIsKilledDuringItsZellp) {
    zel::Fd counter(::open((home / "constants/number").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(counter);
    ASSERT_EQ(::lockf(counter.get(), F_LOCK, 0), 0);
    const std::string data = "the data of a job whose connection was killed\n";
    Lpd c;
    ASSERT_TRUE(c.send("\x02lp\n"));
    ASSERT_EQ(c.byte(), 0);
    const std::string cf = "H127.0.0.2\nPfred\nfdfA123127.0.0.2\n";
    ASSERT_EQ(send_files(c, cf, {}, false), 0);
    ASSERT_TRUE(c.send(count_line('\x03', data.size(), "dfA123127.0.0.2")));
    ASSERT_EQ(c.byte(), 0);
    ASSERT_TRUE(c.send(data + '\0'));
    pid_t conn = -1, zellp = -1;
    ASSERT_TRUE(zeltest::wait_until([&] {
        for (pid_t p : zeltest::children_pids(daemon))
            for (pid_t z : zeltest::children_pids(p)) {
                auto args = zeltest::process_args(z);
                if (!args.empty() && args[0] == home / "bin/zellp") {
                    conn = p;
                    zellp = z;
                    return true;
                }
            }
        return false;
    }));
    ASSERT_EQ(::kill(zellp, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{zellp};
    const auto spool = spool_left();
    ASSERT_EQ(spool.size(), 1u);
    ASSERT_EQ(::kill(conn, SIGKILL), 0);
    EXPECT_EQ(c.byte(), -1);
    // Reaped by the daemon, its file still there for its zellp.
    ASSERT_TRUE(zeltest::wait_until([&] { return zeltest::children_pids(daemon).empty(); }));
    EXPECT_EQ(spool_left(), spool);
    counter.reset();
    ASSERT_EQ(::kill(zellp, SIGCONT), 0);
    // Its zellp ends (a zombie of whoever took it in, or gone).
    ASSERT_TRUE(zeltest::wait_until([&] {
        std::ifstream in("/proc/" + std::to_string(zellp) + "/stat");
        std::string line;
        std::getline(in, line);
        std::size_t at = line.rfind(')');
        return !in || at == std::string::npos || at + 2 >= line.size() || line[at + 2] == 'Z';
    }));
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u) << home.read("messages/messages");
    EXPECT_EQ(reqs[0]["DATA"], data);
    EXPECT_TRUE(tmp_clean());
}

// A job's spool file is not unlinked once the job is queued: it is emptied
// and kept as tmp/spare.0, and the next job's spool file is that same file
// renamed (the test holds it open, so a file made anew could never have its
// inode). The second job's data is exactly its own.
TEST_F(Lpdser, ASpoolFileIsKeptEmptyAndIsTheNextJobsSpoolFile) {
    start();
    auto job = [&](const std::string& n, const std::string& data) {
        Lpd c;
        const std::string cf = "H127.0.0.2\nPfred\nfdfA" + n + "127.0.0.2\n";
        return send_job(c, "lp", cf, {{"dfA" + n + "127.0.0.2", data}}, false, -1, "cfA" + n + "127.0.0.2");
    };
    ASSERT_EQ(job("101", std::string(20000, 'a') + "\n"), 0);
    ASSERT_TRUE(tmp_clean());
    zel::Fd held(::open((home / "tmp/spare.0").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held) << "no spare after the first job";
    struct stat first {};
    ASSERT_EQ(::fstat(held.get(), &first), 0);
    EXPECT_EQ(first.st_size, 0);
    EXPECT_EQ(first.st_mode & 07777, 0600u);

    ASSERT_EQ(job("102", "second\n"), 0);
    ASSERT_TRUE(tmp_clean());
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0]["DATA"], std::string(20000, 'a') + "\n");
    EXPECT_EQ(reqs[1]["DATA"], "second\n");
    struct stat again {}, now {};
    ASSERT_EQ(::fstat(held.get(), &again), 0);
    ASSERT_EQ(::stat((home / "tmp/spare.0").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, first.st_ino);
    EXPECT_EQ(again.st_nlink, 1u);
    EXPECT_EQ(again.st_size, 0);
    // Each job kept its note; no other spare is made.
    EXPECT_TRUE(home.exists("tmp/peerjob.101.127.0.0.2"));
    EXPECT_TRUE(home.exists("tmp/peerjob.102.127.0.0.2"));
    EXPECT_FALSE(home.exists("tmp/spare.1"));
}

// Spares that are not the server's empty files are never handed to a job:
// one with bytes is emptied first (a short job must not get an old job's
// tail), and a symbolic link, a file of another mode and one with a second
// link are removed without touching what they lead to.
TEST_F(Lpdser, ASpareThatIsNotAnEmptyFileOfTheServersNeverReachesAJob) {
    home.write("tmp/spare.0", "an old job's data, far longer than the new one\n", 0600);
    home.write("victim", "not the server's\n", 0600);
    fs::create_symlink(home / "victim", home / "tmp/spare.1");
    home.write("tmp/spare.2", "mode 0644\n", 0644);
    home.write("linked", "linked elsewhere\n", 0600);
    fs::create_hard_link(home / "linked", home / "tmp/spare.3");
    start();
    {
        Lpd c;
        ASSERT_EQ(send_job(c, "lp", "H127.0.0.2\nPfred\nfdfA201127.0.0.2\n", {{"dfA201127.0.0.2", "new\n"}}, false, -1,
                           "cfA201127.0.0.2"),
                  0);
    }
    ASSERT_TRUE(tmp_clean());
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["DATA"], "new\n");
    EXPECT_EQ(home.read("victim"), "not the server's\n");
    EXPECT_EQ(home.read("linked"), "linked elsewhere\n");
    for (const char* gone : {"tmp/spare.1", "tmp/spare.2", "tmp/spare.3"}) EXPECT_FALSE(fs::exists(fs::symlink_status(home / gone))) << gone;
    struct stat note {};
    ASSERT_EQ(::lstat((home / "tmp/peerjob.201.127.0.0.2").c_str(), &note), 0);
    EXPECT_TRUE(S_ISREG(note.st_mode));
    EXPECT_EQ(note.st_nlink, 1u);
    EXPECT_EQ(note.st_mode & 07777, 0600u);
    EXPECT_EQ(fs::file_size(home / "tmp/spare.0"), 0u);
}

// Once its job is queued and acknowledged the server closes the connection,
// whether or not the client closes first: a client that waits for that
// close gets it (no time-out, no LPD829E) and holds its place no longer.
// Six such clients at once from a host whose cap is two places are all
// served and closed in turn.
TEST_F(Lpdser, AConnectionIsClosedOnceItsJobIsAcknowledged) {
    home.write("constants/peermax", "2\n");
    start();
    constexpr int kClients = 6;
    std::vector<int> answers(kClients, -1);
    std::vector<std::optional<std::string>> after(kClients);
    // Connected one by one (a socket of the other host is made so), then
    // each talks in a thread of its own.
    std::vector<std::unique_ptr<Lpd>> conns;
    for (int i = 0; i < kClients; ++i) {
        conns.push_back(std::make_unique<Lpd>());
        ASSERT_TRUE(conns.back()->ok()) << i;
    }
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            const std::string n = std::to_string(100 + i);
            const std::string cf = "H127.0.0.2\nPfred\nfdfA" + n + "127.0.0.2\n";
            Lpd& c = *conns[static_cast<std::size_t>(i)];
            answers[i] = send_job(c, "lp", cf, {{"dfA" + n + "127.0.0.2", "job " + n + "\n"}}, false, -1,
                                  "cfA" + n + "127.0.0.2");
            // Waits for the server's close, as such a client does.
            after[i] = c.rest(120s);
        });
    for (auto& t : clients) t.join();
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(answers[i], 0) << i << home.read("messages/messages");
        EXPECT_EQ(after[i], std::string()) << i;
    }
    // Each request holds its own job's data, whichever spool file it had.
    std::multiset<std::string> data, sent;
    for (auto& r : requests()) data.insert(r["DATA"]);
    for (int i = 0; i < kClients; ++i) sent.insert("job " + std::to_string(100 + i) + "\n");
    EXPECT_EQ(data, sent);
    EXPECT_TRUE(home.log_matching("LPD829E").empty()) << home.read("messages/messages");
    EXPECT_TRUE(home.log_matching("LPD727E").empty()) << home.read("messages/messages");
}

// Abort, the client's close in the middle of a job and a user without the
// S_DEST right: nothing submitted, nothing left; the connection goes on
// after an abort.
TEST_F(Lpdser, DiscardedJobs) {
    use_recorder();
    auto sec = [&](const std::string& f) { return home / ("security/" + f); };
    ASSERT_EQ(zel::write_user_table(sec("user.U"), {{"fred", "staff"}, {"nobody", "shut"}}), 0);
    // The callers' host maps its users to the local users of their names.
    ASSERT_EQ(zel::write_remote_table(sec("remote.R"), {{"127.0.0.2", "fred", "fred"}, {"127.0.0.2", "nobody", "nobody"}}), 0);
    ASSERT_EQ(zel::write_model(sec("lv0.M"), std::string(zel::kModelSlots, '0')), 0);
    ASSERT_EQ(zel::write_model(sec("lv3.M"), std::string(zel::kModelSlots, '3')), 0);
    ASSERT_EQ(zel::write_group_file(sec("staff.G"), 'n', {{"default", "lv3"}}), 0);
    ASSERT_EQ(zel::write_group_file(sec("shut.G"), 'n', {{"lp", "lv0"}, {"default", "lv3"}}), 0);
    start();
    const std::string cf = "H127.0.0.2\nPfred\nfdfA123127.0.0.2\n";
    {
        Lpd c;
        ASSERT_TRUE(c.send("\x02lp\n"));
        ASSERT_EQ(c.byte(), 0);
        ASSERT_TRUE(c.send(count_line('\x03', 4, "dfA123127.0.0.2")));
        ASSERT_EQ(c.byte(), 0);
        ASSERT_TRUE(c.send("abcd"s + '\0'));
        ASSERT_EQ(c.byte(), 0);
        ASSERT_TRUE(c.send("\x01\n"));
        EXPECT_EQ(c.byte(), 0);
        EXPECT_TRUE(tmp_clean());
        // The next job on the same connection (its job number free again).
        ASSERT_TRUE(c.send(count_line('\x02', cf.size(), "cfA123127.0.0.2")));
        ASSERT_EQ(c.byte(), 0);
        ASSERT_TRUE(c.send(cf + '\0'));
        ASSERT_EQ(c.byte(), 0);
        ASSERT_TRUE(c.send(count_line('\x03', 2, "dfA123127.0.0.2")));
        ASSERT_EQ(c.byte(), 0);
        ASSERT_TRUE(c.send("xy"s + '\0'));
        EXPECT_EQ(c.byte(), 0);
        ASSERT_EQ(records().size(), 1u);
        EXPECT_EQ(records()[0].data, "xy");
    }
    clear_records();
    // Gone after the control file and half a data file; gone after one of
    // two named data files.
    for (int variant : {0, 1}) {
        Lpd c;
        std::string two = cf + "fdfB123127.0.0.2\n";
        ASSERT_TRUE(c.send("\x02lp\n"));
        ASSERT_EQ(c.byte(), 0);
        ASSERT_TRUE(c.send(count_line('\x02', two.size(), "cfA123127.0.0.2")));
        ASSERT_EQ(c.byte(), 0);
        ASSERT_TRUE(c.send(two + '\0'));
        ASSERT_EQ(c.byte(), 0);
        ASSERT_TRUE(c.send(count_line('\x03', 100, "dfA123127.0.0.2")));
        ASSERT_EQ(c.byte(), 0);
        if (variant == 0) {
            ASSERT_TRUE(c.send("half"));
        } else {
            ASSERT_TRUE(c.send(std::string(100, 'a') + '\0'));
            ASSERT_EQ(c.byte(), 0);
        }
        ASSERT_TRUE(zeltest::wait_until([&] { return spool_left().size() == 1; }));
        c.hang_up();
        EXPECT_TRUE(tmp_clean()) << variant;
    }
    EXPECT_TRUE(records().empty());
    // The right: refused after the control file, logged with the queue and
    // the remote host and user.
    Lpd c;
    EXPECT_EQ(send_job(c, "lp", "H127.0.0.2\nPnobody\nfdfA123127.0.0.2\n", {{"dfA123127.0.0.2", "x"}}, true), 1);
    EXPECT_TRUE(records().empty());
    EXPECT_FALSE(home.log_matching("Permission denied: S_DEST for lp by 127.0.0.2:nobody").empty());
    EXPECT_TRUE(tmp_clean());
    // The identity reaches zellp's environment only.
    Lpd ok;
    EXPECT_EQ(send_job(ok, "lp", cf, {{"dfA123127.0.0.2", "x"}}, false), 0);
    ASSERT_EQ(records().size(), 1u);
    auto rec = records()[0];
    EXPECT_EQ(rec.env["TVXRUSER"], "fred");
    EXPECT_EQ(rec.env["TVXRHOST"], "127.0.0.2");
    EXPECT_EQ(rec.env["TVXCALLER"], "zellpdser");
    // Nothing tells zellp the rights were checked: it judges them itself.
    EXPECT_EQ(rec.env.count("TVXSECURED"), 0u);
    // zellp never hands one of these jobs to the host's own lp.
    EXPECT_EQ(rec.env["DONETHAT"], "y");
}

// Forged identities: a host claim that the connection's address does not
// prove is refused and logged with the claimed name and the real address; a
// user of another host is mapped through the remote users table (unmapped:
// the owner zellp gives such users), never taken as root or a local user;
// a local caller may claim only the users the owner of its socket may. Each
// refusal queues nothing and leaves no spool file; the real zellp queues
// what is taken.
TEST_F(Lpdser, ForgedIdentitiesAreRefusedOrMapped) {
    sectest::TestUser ordinary('l');
    ASSERT_TRUE(ordinary.ok());
    ASSERT_EQ(zel::write_remote_table(home / "security/remote.R", {{"127.0.0.2", "alice", "bob"}}), 0);
    start();
    const std::string node = node_name();
    struct Case {
        std::string what;
        const char* source;
        std::string host;       // the H line ("" for none)
        std::string file_host;  // the host in the file names
        std::string user;       // the P line
        uid_t as = 0;           // the client's user id
        std::string refused;    // the log text of a refusal; "" when taken
        std::string owner;      // the request's owner when taken
        std::string origin;     // its HO
    };
    const uid_t u = ordinary.uid();
    const std::string me = ordinary.name();
    const Case cases[] = {
        {"another host naming this host", "127.0.0.2", node, "127.0.0.2", "root", 0,
         "LPD722E Host name " + node + " refused: the connection comes from 127.0.0.2", "", ""},
        {"another host naming localhost", "127.0.0.2", "localhost", "127.0.0.2", "root", 0,
         "LPD722E Host name localhost refused: the connection comes from 127.0.0.2", "", ""},
        {"another host naming a third", "127.0.0.2", "127.0.0.3", "127.0.0.2", "alice", 0,
         "LPD722E Host name 127.0.0.3 refused: the connection comes from 127.0.0.2", "", ""},
        {"this host in the file name", "127.0.0.2", "127.0.0.2", node, "root", 0,
         "LPD722E Host name " + node + " refused: the connection comes from 127.0.0.2", "", ""},
        {"no H line, this host in the file name", "127.0.0.2", "", "localhost", "root", 0,
         "LPD722E Host name localhost refused: the connection comes from 127.0.0.2", "", ""},
        {"remote root unmapped", "127.0.0.2", "127.0.0.2", "127.0.0.2", "root", 0, "", "tovrix", "127.0.0.2!root"},
        {"remote user named as a local one", "127.0.0.2", "127.0.0.2", "127.0.0.2", me, 0, "", "tovrix",
         "127.0.0.2!" + me},
        {"remote user mapped", "127.0.0.2", "127.0.0.2", "127.0.0.2", "alice", 0, "", "bob", "127.0.0.2!alice"},
        {"local user claiming root", "127.0.0.1", "localhost", "localhost", "root", u,
         "LPD723E User root refused: the caller's socket belongs to uid " + std::to_string(u) + " at 127.0.0.1",
         "", ""},
        {"local user claiming another", "127.0.0.1", node, node, "alice", u,
         "LPD723E User alice refused: the caller's socket belongs to uid " + std::to_string(u), "", ""},
        {"local user as itself, any host name of this one", "127.0.0.1", "localhost", node, me, u, "", me,
         node + "!" + me},
        {"local root as anyone", "127.0.0.1", "127.0.0.1", "localhost", "alice", 0, "", "alice", node + "!alice"},
    };
    for (const auto& k : cases) {
        fs::remove_all(home / "queues");
        fs::create_directories(home / "queues");
        std::string cf = (k.host.empty() ? "" : "H" + k.host + "\n") + "P" + k.user + "\nfdfA123" + k.file_host + "\n";
        const Files data{{"dfA123" + k.file_host, "forged\n"}};
        const std::string cf_name = "cfA123" + k.file_host;
        // The job from a child with the case's user id; its exit code is the
        // reply to the control file (9 for a close without one).
        pid_t pid = zeltest::fork_run([&] {
            if (k.as != 0 && !sectest::become(k.as, ordinary.gid(), k.as, ordinary.gid())) return 100;
            Lpd c(k.source);
            if (!c.ok() || !c.send("\x02lp\n") || c.byte() != 0) return 101;
            for (const auto& [name, content] : data)
                if (!c.send(count_line('\x03', content.size(), name)) || c.byte() != 0 || !c.send(content + '\0') ||
                    c.byte() != 0)
                    return 102;
            if (!c.send(count_line('\x02', cf.size(), cf_name)) || c.byte() != 0 || !c.send(cf + '\0')) return 103;
            int r = c.byte();
            return r < 0 ? 9 : r;
        });
        int reply = zeltest::wait_exit(pid);
        auto reqs = requests();
        if (!k.refused.empty()) {
            EXPECT_EQ(reply, 1) << k.what;
            EXPECT_TRUE(reqs.empty()) << k.what;
            EXPECT_FALSE(home.log_matching(k.refused).empty()) << k.what << "\n" << home.read("messages/messages");
        } else {
            EXPECT_EQ(reply, 0) << k.what << "\n" << home.read("messages/messages");
            ASSERT_EQ(reqs.size(), 1u) << k.what;
            EXPECT_EQ(reqs[0]["US"], k.owner) << k.what;
            EXPECT_EQ(reqs[0]["HO"], k.origin) << k.what;
            EXPECT_EQ(reqs[0]["DATA"], "forged\n") << k.what;
        }
        EXPECT_TRUE(tmp_clean()) << k.what;
    }
}

// A real user of a name of the test's choosing.
using NamedUser = sectest::TestUser;

// A local caller names only itself, by its whole name: a user whose name
// begins with another user's name cannot claim that user (by P or by the J
// line's SAPUSER); a user of more than 8 characters, up to the 31 a P line
// holds, queues as itself, whole; a name past 31 characters is refused, not
// cut; root may name anyone. The real zellp queues what is taken.
TEST_F(Lpdser, LocalCallersClaimOnlyTheirWholeName) {
    sectest::TestUser victim('v');
    ASSERT_TRUE(victim.ok());
    NamedUser prefixed(victim.name() + "x");
    std::string long_name = "zq" + victim.name().substr(2) + "longername";
    long_name += std::string(31 - long_name.size(), 'n');
    NamedUser longest(long_name);
    ASSERT_TRUE(prefixed.ok() && longest.ok());
    start();
    const std::string node = node_name();
    struct Case {
        std::string what;
        uid_t uid;
        gid_t gid;
        std::string lines;    // the identity lines of the control file
        std::string refused;  // the log text of a refusal; "" when taken
        std::string owner;    // the request's owner when taken
    };
    const std::string v = victim.name(), x = prefixed.name(), l = longest.name();
    const std::string x_uid = std::to_string(prefixed.uid());
    const Case cases[] = {
        {"a user naming the user its name begins with", prefixed.uid(), prefixed.gid(), "P" + v + "\n",
         "LPD723E User " + v + " refused: the caller's socket belongs to uid " + x_uid, ""},
        {"the same through SAPUSER", prefixed.uid(), prefixed.gid(), "P" + x + "\nJSAPUSER=" + v + ";report\n",
         "LPD723E User " + v + " refused: the caller's socket belongs to uid " + x_uid, ""},
        {"a user of 9 characters as itself", prefixed.uid(), prefixed.gid(), "P" + x + "\n", "", x},
        {"a user of 31 characters as itself", longest.uid(), longest.gid(), "P" + l + "\n", "", l},
        {"that name and one character more", longest.uid(), longest.gid(), "P" + l + "n\n",
         "LPD071E Host localhost job 123: control file refused (line 2)", ""},
        {"a user of 8 characters as itself", victim.uid(), victim.gid(), "P" + v + "\n", "", v},
        {"root naming a user of 9 characters", 0, 0, "P" + x + "\n", "", x},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(home / "queues");
        fs::create_directories(home / "queues");
        const std::string cf = "Hlocalhost\n" + k.lines + "fdfA123localhost\n";
        pid_t pid = zeltest::fork_run([&] {
            if (k.uid != 0 && !sectest::become(k.uid, k.gid, k.uid, k.gid)) return 100;
            Lpd c("127.0.0.1");
            if (!c.ok()) return 101;
            int r = send_job(c, "lp", cf, {{"dfA123localhost", "whole\n"}}, true, -1, "cfA123localhost");
            return r < 0 ? 9 : r;
        });
        int reply = zeltest::wait_exit(pid);
        auto reqs = requests();
        if (!k.refused.empty()) {
            EXPECT_EQ(reply, 1);
            EXPECT_TRUE(reqs.empty());
            EXPECT_FALSE(home.log_matching(k.refused).empty()) << home.read("messages/messages");
        } else {
            EXPECT_EQ(reply, 0) << home.read("messages/messages");
            ASSERT_EQ(reqs.size(), 1u);
            EXPECT_EQ(reqs[0]["US"], k.owner);
            EXPECT_EQ(reqs[0]["HO"], node + "!" + k.owner);
            EXPECT_EQ(reqs[0]["DATA"], "whole\n");
        }
        EXPECT_TRUE(tmp_clean());
    }
}

// Every value of a job is judged by the rights a local zellp of the job's
// user has: a user of another host mapped to a local user whose group
// forbids priority, copies, data type, purge, banner, forms and printer
// control, and an unmapped one (the guest group's rights, forbidding the
// same), get the job refused for each such value, as zellp refuses it
// (its refusal logged, the negative acknowledgement, nothing queued); a
// mapped user whose group allows them queues each value; values that ask for
// what a request gets anyway pass for all; local root gets every value.
TEST_F(Lpdser, JobValuesNeedTheRightsOfALocalZellp) {
    auto sec = [&](const std::string& f) { return home / ("security/" + f); };
    std::string forbid(zel::kModelSlots, '3');
    for (int slot : {zel::S_DATA_TYPE, zel::S_COPIES, zel::S_PRTY, zel::S_FORM, zel::S_PRT_CNTL, zel::S_PURGE,
                     zel::S_BANNER})
        forbid[static_cast<std::size_t>(slot)] = '0';
    ASSERT_EQ(zel::write_model(sec("all.M"), std::string(zel::kModelSlots, '3')), 0);
    ASSERT_EQ(zel::write_model(sec("forbid.M"), forbid), 0);
    ASSERT_EQ(zel::write_group_file(sec("staff.G"), 'n', {{"default", "all"}}), 0);
    ASSERT_EQ(zel::write_group_file(sec("tight.G"), 'n', {{"default", "forbid"}}), 0);
    ASSERT_EQ(zel::write_group_file(sec("guest.G"), 'n', {{"default", "forbid"}}), 0);
    ASSERT_EQ(zel::write_user_table(sec("user.U"), {{"fred", "staff"}, {"tim", "tight"}}), 0);
    ASSERT_EQ(zel::write_remote_table(sec("remote.R"), {{"127.0.0.2", "fred", "fred"}, {"127.0.0.2", "tim", "tim"}}),
              0);
    fs::create_directories(home / "forms/payslip");
    fs::create_directories(home / "prtcntl/special");
    start();
    const std::string f = "fdfA123127.0.0.2\n";
    struct Value {
        std::string what;
        std::string lines;  // the print lines and the value's line
        std::string right;
        std::string key, stored;  // what the request holds when taken (OP: the words begin so)
    } values[] = {
        {"priority", f + "-p1\n", "S_PRTY", "PR", "1"},
        {"copies of a peer line", f + "-N5\n", "S_COPIES", "CR", "005"},
        {"copies as print lines", f + f, "S_COPIES", "CR", "002"},
        {"data type of a peer line", f + "-Sgraphics\n", "S_DATA_TYPE", "FT", "graphics"},
        {"data type of an l line", "ldfA123127.0.0.2\n", "S_DATA_TYPE", "FT", "graphics"},
        {"purge of a U line", f + "UdfA123127.0.0.2\n", "S_PURGE", "OP", "purge"},
        {"banner word", f + "-o  ban   \n", "S_BANNER", "OP", "ban"},
        {"form", f + "-Fpayslip\n", "S_FORM", "FM", "payslip"},
        {"printer control", f + "-Pspecial\n", "S_PRT_CNTL", "PC", "special"},
    };
    struct Caller {
        std::string user;
        bool allowed;
    } callers[] = {{"fred", true}, {"tim", false}, {"stranger", false}};
    // A job from another host (127.0.0.2), or with `local` from this one.
    auto job = [&](std::string cf, bool local = false) {
        fs::remove_all(home / "queues");
        fs::create_directories(home / "queues");
        const std::string host = local ? "localhost" : "127.0.0.2";
        for (std::size_t at = 0; local && (at = cf.find("127.0.0.2", at)) != std::string::npos; at += host.size())
            cf.replace(at, 9, host);
        Lpd c(local ? "127.0.0.1" : "127.0.0.2");
        return send_job(c, "lp", cf, {{"dfA123" + host, "value\n"}}, false, -1, "cfA123" + host);
    };
    for (const auto& who : callers) {
        for (const auto& v : values) {
            SCOPED_TRACE(who.user + ": " + v.what);
            const std::string denied = "Permission denied: " + v.right + " for lp by ";
            const auto before = home.log_matching(denied).size();
            int r = job("H127.0.0.2\nP" + who.user + "\n" + v.lines);
            auto reqs = requests();
            if (who.allowed) {
                EXPECT_EQ(r, 0) << home.read("messages/messages");
                ASSERT_EQ(reqs.size(), 1u);
                if (v.key == "OP") {
                    EXPECT_EQ(reqs[0]["OP"].rfind(v.stored + " ", 0), 0u) << reqs[0]["OP"];
                } else {
                    EXPECT_EQ(reqs[0][v.key], v.stored);
                }
            } else {
                EXPECT_EQ(r, 1);
                EXPECT_TRUE(reqs.empty());
                EXPECT_GT(home.log_matching(denied).size(), before) << home.read("messages/messages");
            }
            EXPECT_TRUE(tmp_clean());
        }
        // What a request gets anyway needs no right: the priority 20, one
        // copy and the printer control "default" that this system's own
        // client sends with every job.
        SCOPED_TRACE(who.user + ": the defaults");
        EXPECT_EQ(job("H127.0.0.2\nP" + who.user + "\n" + f + "-p20\n-N1\n-Pdefault\n"), 0)
            << home.read("messages/messages");
        auto reqs = requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0]["PR"], "20");
        EXPECT_EQ(reqs[0]["CR"], "001");
        EXPECT_EQ(reqs[0]["PC"], "default");
    }
    // Root on this host gets every value at once.
    const std::string all = "-p1\n-N5\n-Sgraphics\n-Fpayslip\n-Pspecial\n-o  ban   \nUdfA123127.0.0.2\n";
    ASSERT_EQ(job("H127.0.0.2\nProot\n" + f + all, true), 0) << home.read("messages/messages");
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["US"], "root");
    EXPECT_EQ(reqs[0]["PR"], "1");
    EXPECT_EQ(reqs[0]["CR"], "005");
    EXPECT_EQ(reqs[0]["FT"], "graphics");
    EXPECT_EQ(reqs[0]["FM"], "payslip");
    EXPECT_EQ(reqs[0]["PC"], "special");
    EXPECT_EQ(reqs[0]["OP"].rfind("purge ban ", 0), 0u) << reqs[0]["OP"];
    EXPECT_TRUE(tmp_clean());
}

// Hostile values in every control line: the job is refused, or the value
// arrives as one argument, literally (cut at its field); nothing runs it.
TEST_F(Lpdser, HostileValuesInEveryControlLine) {
    use_recorder();
    start();
    const std::string hostile[] = {"$(touch CANARY)", "`touch CANARY`", "a;touch CANARY", "a|touch CANARY",
                                   "a&touch CANARY",  "q'\"q",          "a\nb",           "../x",
                                   std::string(300, 'n'), ""};
    struct Line {
        std::string key;
        std::size_t width;
        std::string option;  // the argument it arrives as ("" : not as an argument of its own)
    } lines[] = {
        {"H", 31, ""},  {"P", 31, ""},    {"J", 19, "-t"}, {"T", 14, "-t"},  {"N", 20, ""},   {"-p", 2, "-q"},
        {"-F", 14, "-f"}, {"-N", 4, "-n"}, {"-P", 14, "-p"}, {"-S", 9, "-T"}, {"-T", 14, "-t"}, {"-o", 96, ""},
        {"f", 36, ""},  {"l", 36, ""},   {"U", 36, ""},
    };
    for (const auto& ln : lines) {
        for (const auto& v : hostile) {
            clear_records();
            std::string base = ln.key == "H" ? "" : "H127.0.0.2\n";
            base += ln.key == "P" ? "" : "Pfred\n";
            std::string cf = base + "fdfA123127.0.0.2\n" + ln.key + v + "\n";
            std::string what = ln.key + " '" + v.substr(0, 20) + "'";
            Lpd c;
            int r = send_job(c, "lp", cf, {{"dfA123127.0.0.2", "x"}}, false);
            auto recs = records();
            EXPECT_FALSE(home.exists("CANARY")) << what;
            EXPECT_FALSE(fs::exists("CANARY")) << what;
            if (r != 0) {
                EXPECT_EQ(r, 1) << what;
                EXPECT_TRUE(recs.empty()) << what;
                continue;
            }
            ASSERT_EQ(recs.size(), 1u) << what;
            const auto& args = recs[0].args;
            std::string kept = v.substr(0, std::min(v.find('\n'), ln.width));
            if (ln.key == "P" && !kept.empty()) {
                EXPECT_EQ(recs[0].env["TVXRUSER"], kept) << what;
            }
            if (ln.key == "H" && !kept.empty()) {
                EXPECT_EQ(recs[0].env["TVXRHOST"], kept) << what;
            }
            if (!ln.option.empty() && !kept.empty()) {
                EXPECT_NE(std::find(args.begin(), args.end(), ln.option + kept), args.end()) << what;
            }
            EXPECT_EQ(args.back().find(home / "tmp/lpd"), 0u) << what;
        }
    }
    EXPECT_TRUE(tmp_clean());
}

// The option words of a -o peer line pass zellp's option check in the
// server already, for the job's user, as zellp will store them (zellp
// judges them again): a word that would store a guarded form needs its
// right; a restart page must be a number; the job is refused otherwise,
// before its data files come.
TEST_F(Lpdser, PeerOptionWordsNeedTheirRights) {
    use_recorder();
    std::string model(zel::kModelSlots, '3');
    for (int s : {28, 29, 30, 31, 32, 33, 34}) model[static_cast<std::size_t>(s)] = '0';
    ASSERT_EQ(zel::write_model(home / "security/noopts.M", model), 0);
    ASSERT_EQ(zel::write_group_file(home / "security/guest.G", 'n', {{"default", "noopts"}}), 0);
    home.write("constants/capxref", "0001:big:ban\n");
    start();
    struct Case {
        std::string lines;
        bool runs;
        std::string logged;
    };
    const Case cases[] = {
        {"-o  wpn search noarch   \n", true, ""},
        {"-o  ban   \n", false, "Permission denied: S_BANNER for lp by 127.0.0.2:fred"},
        {"-o  wpn archk   \n", false, "Permission denied: S_ARCHIVE_OPT for archive by 127.0.0.2:fred"},
        {"-o  big   \n", false, "Permission denied: S_BANNER for lp by 127.0.0.2:fred"},
        {"-o  nobody   \n", false, "Permission denied: S_BANNER for lp by 127.0.0.2:fred"},
        {"-o  nopurge   \n", false, "Permission denied: S_PURGE for lp by 127.0.0.2:fred"},
        {"-o  restart=2x   \n", false, "LPD740E Host 127.0.0.2 job 123: option word restart=2x refused"},
        // After the U line's purge zellp skips a later purge word unchecked.
        {"UdfA123127.0.0.2\n-o  nopurge   \n", true, ""},
    };
    for (const auto& c : cases) {
        clear_records();
        Lpd l;
        int r = send_job(l, "lp", "H127.0.0.2\nPfred\nfdfA123127.0.0.2\n" + c.lines, {{"dfA123127.0.0.2", "x"}}, false);
        EXPECT_EQ(r, c.runs ? 0 : 1) << c.lines;
        EXPECT_EQ(records().size(), c.runs ? 1u : 0u) << c.lines;
        if (!c.logged.empty()) {
            EXPECT_FALSE(home.log_matching(c.logged).empty()) << c.lines;
        }
    }
    EXPECT_TRUE(tmp_clean());
}

// The control file cut into two receives at every byte gives the same
// submission.
TEST_F(Lpdser, ControlFileSplitAtEveryByte) {
    use_recorder();
    start();
    const std::string cf = "H127.0.0.2\nPfred\nJSAPUSER=alice;Monthly\nfdfA123127.0.0.2\nfdfA123127.0.0.2\nNsrc\n"
                           "-p10\n-Fpayslip\n-Pdefault\n-Spost\n-o  a b c   \n";
    Lpd whole;
    ASSERT_EQ(send_job(whole, "lp", cf, {{"dfA123127.0.0.2", "x"}}, false), 0);
    auto ref = records();
    ASSERT_EQ(ref.size(), 1u);
    EXPECT_EQ(ref[0].args, (std::vector<std::string>{"-dlp", "-oa,b,c", "-fpayslip", "-q10", "-Tpost", "-n2",
                                                    "-tMonthly", ref[0].args.back()}));
    EXPECT_EQ(ref[0].env["TVXRUSER"], "alice");
    for (std::size_t at = 1; at <= cf.size(); ++at) {
        clear_records();
        Lpd c;
        ASSERT_EQ(send_job(c, "lp", cf, {{"dfA123127.0.0.2", "x"}}, false, static_cast<int>(at)), 0) << at;
        auto recs = records();
        ASSERT_EQ(recs.size(), 1u) << at;
        EXPECT_EQ(std::vector<std::string>(recs[0].args.begin(), recs[0].args.end() - 1),
                  std::vector<std::string>(ref[0].args.begin(), ref[0].args.end() - 1))
            << at;
        EXPECT_EQ(recs[0].env, ref[0].env) << at;
    }
}

// Log lines never hold an empty field: what was not known when a line was
// logged is said so (the job number before any file name came) or given by
// what is known (the peer's address for the host, a job without a J line by
// its number).
TEST_F(Lpdser, LogLinesNameWhatIsKnown) {
    start();
    {
        // A first line longer than any line the server takes.
        Lpd c;
        ASSERT_TRUE(c.send(std::string(2001, 'x')));
        EXPECT_EQ(c.rest(), "");
    }
    {
        // A control file of a name that is not one, before any other file.
        Lpd c;
        ASSERT_TRUE(c.send("\x02lp\n"));
        ASSERT_EQ(c.byte(), 0);
        ASSERT_TRUE(c.send(count_line('\x02', 10, "xfA123127.0.0.2")));
        EXPECT_EQ(c.byte(), 1);
    }
    for (const char* job : {"", "JMonthly\n"}) {
        Lpd c;
        ASSERT_EQ(send_job(c, "lp", "H127.0.0.2\nPfred\n"s + job + "fdfA123127.0.0.2\n", {{"dfA123127.0.0.2", "x"}},
                           false),
                  0);
    }
    // The server logs a queued job once it has acknowledged it, then clears
    // its spool files: with those gone, every line is in.
    ASSERT_TRUE(tmp_clean());
    const std::string log = home.read("messages/messages");
    for (const char* line : {"LPD070E Host 127.0.0.2 job unknown: a line or byte count",
                             "LPD006E Job unknown: a control file name",
                             "LPD015I Job 123 of fred from 127.0.0.2 queued on lp",
                             "LPD015I Job Monthly of fred from 127.0.0.2 queued on lp"})
        EXPECT_EQ(home.log_matching(line).size(), 1u) << line << "\n" << log;
    for (const char* empty : {"Host  job", "Job  ", "job :", " of  from "})
        EXPECT_TRUE(home.log_matching(empty).empty()) << empty << "\n" << log;
}

// Jobs whose data files are all empty have nothing to print: the client's
// job is acknowledged (it arrived whole), the log says nothing was queued,
// and zellp is not run, so no request or file is made. In a job with data
// beside an empty file, the file with data is queued alone.
// Another host holds at most its share of the requests here
// (constants/reqshare), whichever of its users sends: a job over it is not
// acknowledged and leaves nothing, while this host's users still get in; a
// request of that host that goes frees its place.
TEST_F(Lpdser, AnotherHostHoldsAtMostItsShare) {
    home.write("constants/reqshare", "2\n");
    start();
    auto job = [&](const std::string& user) {
        Lpd c;
        return send_job(c, "lp", "H127.0.0.2\nP" + user + "\nfdfA123127.0.0.2\n", {{"dfA123127.0.0.2", user + "\n"}},
                        false);
    };
    EXPECT_EQ(job("fred"), 0);
    EXPECT_EQ(job("jane"), 0);
    // Under yet another name: the host's share is used all the same.
    EXPECT_EQ(job("mike"), 1);
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0]["DATA"] + reqs[1]["DATA"], "fred\njane\n");
    EXPECT_TRUE(tmp_clean());
    EXPECT_FALSE(home.log_matching("Request limit reached: host 127.0.0.2 may hold 2 requests at once").empty())
        << home.read("messages/messages");
    EXPECT_FALSE(home.log_matching("LPD072E").empty());

    // This host's own users are not held back by it.
    auto local = zeltest::run({home / "bin/zellp", "-dlp"}, env, "local\n");
    EXPECT_EQ(local.exit_code, 0) << local.err;

    std::string gone;
    for (const auto& e : fs::directory_iterator(home / "queues"))
        if (home.queue_key(e.path().filename().string(), "HO").starts_with("127.0.0.2!")) gone = e.path().string();
    ASSERT_FALSE(gone.empty());
    fs::remove(gone);
    EXPECT_EQ(job("mike"), 0);
    EXPECT_EQ(requests().size(), 3u);
}

TEST_F(Lpdser, EmptyJobsAreAnsweredAndLoggedTruthfully) {
    start();
    const std::string one = "H127.0.0.2\nPfred\nJempty\nfdfA123127.0.0.2\n";
    const std::string two = one + "fdfB123127.0.0.2\n";
    struct Case {
        std::string what;
        std::string cf;
        Files files;
        bool data_first;
        std::vector<std::string> queued;  // the data of the requests made
    } cases[] = {
        {"one empty file, control file first", one, {{"dfA123127.0.0.2", ""}}, false, {}},
        {"one empty file, data first", one, {{"dfA123127.0.0.2", ""}}, true, {}},
        {"two empty files", two, {{"dfA123127.0.0.2", ""}, {"dfB123127.0.0.2", ""}}, false, {}},
        {"an empty file beside one with data", two, {{"dfA123127.0.0.2", ""}, {"dfB123127.0.0.2", "data\n"}}, true,
         {"data\n"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(home / "queues");
        fs::create_directories(home / "queues");
        const auto queued_before = home.log_matching("LPD015I").size();
        const auto empty_before = home.log_matching("LPD726I").size();
        Lpd c;
        EXPECT_EQ(send_job(c, "lp", k.cf, k.files, k.data_first), 0) << home.read("messages/messages");
        auto reqs = requests();
        ASSERT_EQ(reqs.size(), k.queued.size()) << home.read("messages/messages");
        for (std::size_t i = 0; i < reqs.size(); ++i) EXPECT_EQ(reqs[i]["DATA"], k.queued[i]);
        // A queued job's line follows its acknowledgement, before its spool
        // files go.
        EXPECT_TRUE(tmp_clean());
        if (k.queued.empty()) {
            EXPECT_EQ(home.log_matching("LPD015I").size(), queued_before);
            auto said = home.log_matching("LPD726I Job empty of fred from 127.0.0.2: its data files are empty, "
                                          "nothing queued on lp");
            EXPECT_EQ(said.size(), empty_before + 1);
        } else {
            EXPECT_EQ(home.log_matching("LPD015I").size(), queued_before + 1);
            EXPECT_EQ(home.log_matching("LPD726I").size(), empty_before);
        }
        // zellp was not asked about the empty files: it has nothing to say.
        EXPECT_TRUE(home.log_matching("The request was not accepted").empty());
        EXPECT_TRUE(tmp_clean());
    }
}

// A job's log line names its queue whole, however long the job name and
// the user the client sent: those are shortened, marked "...", instead.
TEST_F(Lpdser, JobLinesKeepTheQueueNameWhole) {
    const std::string queue = "abcdefghijklmn";  // a printer name as long as they go
    ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", queue, "-v/dev/null"}, env).exit_code, 0);
    start();
    const std::string cf = "H127.0.0.2\nP" + std::string(31, 'u') + "\nJa-job-name-of-19-ch\nfdfA123127.0.0.2\n";
    for (const std::string data : {"", "data\n"}) {
        Lpd c;
        EXPECT_EQ(send_job(c, queue, cf, {{"dfA123127.0.0.2", data}}, false), 0) << home.read("messages/messages");
    }
    ASSERT_TRUE(tmp_clean());
    for (const char* message : {"LPD726I Job ", "LPD015I Job "}) {
        auto lines = home.log_matching(message);
        ASSERT_EQ(lines.size(), 1u) << message << "\n" << home.read("messages/messages");
        EXPECT_TRUE(lines[0].ends_with(" on " + queue)) << lines[0];
        EXPECT_NE(lines[0].find("..."), std::string::npos) << lines[0];
        EXPECT_LT(lines[0].size(), 123u) << lines[0];
    }
}

// The host's own lp, as zellp would find it: a program of this test at
// /usr/bin/lp, in the test's own mount namespace (an overlay on /usr/bin
// whose upper layer is a tmpfs of its own), that leaves a mark when run.
class LpdserHostLp : public Lpdser {
protected:
    std::string ran;  // the mark the host's lp leaves

    void SetUp() override {
        Lpdser::SetUp();
        if (HasFatalFailure()) return;
        ran = home / "hostlp.ran";
        std::string ovl = home / "ovl";
        fs::create_directories(ovl);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
        ASSERT_EQ(::mount("tmpfs", ovl.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
        ovl_mounted_ = true;
        fs::create_directories(ovl + "/upper");
        fs::create_directories(ovl + "/work");
        std::string data = "lowerdir=/usr/bin,upperdir=" + ovl + "/upper,workdir=" + ovl + "/work";
        if (::mount("overlay", "/usr/bin", "overlay", 0, data.c_str()) != 0)
            GTEST_SKIP() << "no overlay on /usr/bin here: " << std::strerror(errno);
        mounted_ = true;
        // zellp hands over only to an lp whose size differs from its own:
        // the padding keeps this one apart from any small zellp of a test.
        std::string lp = "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + ran + "'\nexit 0\n#" + std::string(2000, '-') + "\n";
        std::ofstream("/usr/bin/lp") << lp;
        ASSERT_EQ(::chmod("/usr/bin/lp", 0755), 0);
        // The mark is seen: zellp itself, asked for an unknown destination
        // without DONETHAT, does hand the request over.
        home.write("work/in.txt", "data\n");
        zel::Env plain = env;
        zel::env_unset(plain, "DONETHAT");
        zeltest::run({home / "bin/zellp", "-dnosuch", home / "work/in.txt"}, plain);
        ASSERT_TRUE(zeltest::wait_until([&] { return fs::exists(ran); }, 5s)) << "the stand-in lp cannot be detected";
        fs::remove(ran);
        refusals_ = home.log_matching(kZellpRefused).size();
    }
    // The refusals zellp logged since the set-up's own.
    std::size_t zellp_refusals() { return home.log_matching(kZellpRefused).size() - refusals_; }
    void TearDown() override {
        if (mounted_) ::umount2("/usr/bin", MNT_DETACH);
        // The overlay's own tmpfs too: a mount inside the home tree would
        // keep the tree from being removed.
        if (ovl_mounted_) ::umount2((home / "ovl").c_str(), MNT_DETACH);
    }
    void set_status(const std::string& printer, const char* word) {
        zel::FileError e = zel::update_prt_config(home.path(), printer, [&](zel::PrinterConfig& c) {
            c[zel::PrtKey::Status] = word;
            c.present.set(static_cast<std::size_t>(zel::PrtKey::Status));
        });
        ASSERT_FALSE(e) << e.what;
    }
    void add_printer(const std::string& name) {
        ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", name, "-v/dev/null"}, env).exit_code, 0);
    }

private:
    static constexpr const char* kZellpRefused = "The request was not accepted";
    bool mounted_ = false;
    bool ovl_mounted_ = false;
    std::size_t refusals_ = 0;
};

// A job for a queue that is unknown, that refuses requests, or whose state
// cannot be read is refused to its sender with the negative
// acknowledgement and a log line saying why, at the receive-job command or,
// when the queue changes while the files come, at the last file. zellp is
// never run for it, so nothing is queued and the host's own lp never runs.
TEST_F(LpdserHostLp, RefusedQueuesAreNeverHandedToTheHostLp) {
    add_printer("shut");
    set_status("shut", "reject");
    home.write("classes/closed", ".reject\nlp\n");
    fs::create_directories(home / "printers/bare");
    fs::create_directories(home / "printers/lmxnone");
    fs::copy_file(home / "printers/lp/configuration", home / "printers/lmxnone/configuration");
    add_printer("turns");
    home.write("classes/goes", ".accept\nlp\n");
    start();
    const std::string from = "a job from 127.0.0.2 was refused";
    struct Case {
        std::string what;
        std::string queue;
        std::function<void()> meanwhile;  // between the receive-job command and the files
        std::string logged;
    } cases[] = {
        {"unknown queue", "nosuch", nullptr, "LPD060E Queue nosuch is neither a printer nor a class here"},
        {"printer that refuses requests", "shut", nullptr, "LPD724E Queue shut does not accept requests: " + from},
        {"class that refuses requests", "closed", nullptr, "LPD724E Queue closed does not accept requests: " + from},
        {"printer without its configuration", "bare", nullptr, "LPD725E Queue bare cannot be read ("},
        {"directory that is no printer", "lmxnone", nullptr, "LPD060E Queue lmxnone is neither"},
        {"printer that begins to refuse while the files come", "turns", [&] { set_status("turns", "reject"); },
         "LPD724E Queue turns does not accept requests: " + from},
        {"class removed while the files come", "goes", [&] { fs::remove(home / "classes/goes"); },
         "LPD060E Queue goes is neither"},
    };
    const std::string cf = "H127.0.0.2\nPfred\nfdfA123127.0.0.2\n";
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Lpd c;
        ASSERT_TRUE(c.send("\x02" + k.queue + "\n"));
        int r = c.byte();
        if (k.meanwhile) {
            ASSERT_EQ(r, 0);
            k.meanwhile();
            EXPECT_EQ(send_files(c, cf, {{"dfA123127.0.0.2", "data\n"}}, false), 1);
        } else {
            EXPECT_EQ(r, 1);
        }
        EXPECT_EQ(c.byte(), -1);  // and closed
        EXPECT_EQ(home.log_matching(k.logged).size(), 1u) << home.read("messages/messages");
        EXPECT_TRUE(requests().empty());
        EXPECT_TRUE(tmp_clean());
    }
    // zellp never ran (it would have said so), and neither did the host's lp.
    EXPECT_EQ(zellp_refusals(), 0u) << home.read("messages/messages");
    EXPECT_FALSE(fs::exists(ran)) << home.read("hostlp.ran");
}

// The queue passes the server's look but is gone, or refuses, by the time
// zellp looks at it (an administrator's change in between, made here by a
// zellp that changes the queue before it starts the real one): zellp refuses
// the request, the client gets the negative acknowledgement, and the job is
// not handed to the host's own lp.
TEST_F(LpdserHostLp, ZellpNeverHandsOverAQueueThatChangedAfterTheLook) {
    const std::string real = zeltest::stage_dir() + "/bin/zellp";
    add_printer("turns");
    add_printer("gone");
    std::string refusing = home.read("printers/turns/configuration");
    ASSERT_NE(refusing.find("Status: accept"), std::string::npos) << refusing;
    refusing.replace(refusing.find("Status: accept"), 14, "Status: reject");
    home.write("turns.reject", refusing);
    home.write("classes/closes", ".accept\nlp\n");
    start();
    struct Case {
        std::string what;
        std::string queue;
        std::string change;  // shell lines run before the real zellp
    } cases[] = {
        {"printer that begins to refuse", "turns",
         "cp \"$LPHOME/turns.reject\" \"$LPHOME/printers/turns/configuration\"\n"},
        {"printer removed", "gone", "rm -r \"$LPHOME/printers/gone\"\n"},
        {"class that begins to refuse", "closes", "printf '.reject\\nlp\\n' > \"$LPHOME/classes/closes\"\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove(home / "bin/zellp");
        home.write("bin/zellp", "#!/bin/sh\n" + k.change + "exec '" + real + "' \"$@\"\n", 0755);
        const auto refused_before = home.log_matching("LPD072E").size();
        Lpd c;
        EXPECT_EQ(send_job(c, k.queue, "H127.0.0.2\nPfred\nfdfA123127.0.0.2\n", {{"dfA123127.0.0.2", "data\n"}},
                          false),
                  1);
        EXPECT_EQ(home.log_matching("LPD072E").size(), refused_before + 1) << home.read("messages/messages");
        EXPECT_TRUE(requests().empty());
        EXPECT_TRUE(tmp_clean());
        EXPECT_FALSE(fs::exists(ran)) << home.read("hostlp.ran");
    }
    // zellp did look, and refused.
    EXPECT_EQ(zellp_refusals(), 3u) << home.read("messages/messages");
}

// A lister that fails is told as a failure, in the log's style and in the
// log, never as a queue without entries; one that ends well with nothing to
// say still gives "no entries\n".
TEST_F(Lpdser, AFailedListingIsToldAsAFailure) {
    start();
    struct Case {
        const char* name;
        const char* script;  // nullptr: no lister at all
        std::string why;
    } cases[] = {
        {"exit 2", "#!/bin/sh\nexit 2\n", "exit 2"},
        {"rows, then exit 1", "#!/bin/sh\necho 'RID0001 fred'\nexit 1\n", "exit 1"},
        {"killed", "#!/bin/sh\nkill -9 $$\n", "signal 9"},
        {"missing", nullptr, "error " + std::to_string(ENOENT)},
        {"empty, exit 0", "#!/bin/sh\nexit 0\n", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove(home / "bin/lpstat");
        if (k.script != nullptr) home.write("bin/lpstat", k.script, 0755);
        for (std::string cmd : {"\x03lp\n", "\x04lp fred\n"}) {
            Lpd c;
            ASSERT_TRUE(c.send(cmd));
            auto rest = c.rest();
            ASSERT_TRUE(rest.has_value());
            const std::string line = "LPD729E Queue lp could not be listed (" + k.why + ")";
            EXPECT_EQ(*rest, k.why.empty() ? "no entries\n" : line + "\n");
            if (!k.why.empty()) {
                EXPECT_FALSE(home.log_matching(line).empty()) << home.read("messages/messages");
            }
        }
    }
    EXPECT_TRUE(tmp_clean());
}

// The spool file of a connection process killed by a signal (which cannot
// remove it itself) goes when the daemon reaps it; one left by a run that
// ended meanwhile goes at the next start. A file of a process that still
// runs (another copy of the server on another address may share the tree)
// and the trace file stay.
TEST_F(Lpdser, SpoolFilesOfKilledConnectionsGo) {
    start();
    int daemon = daemon_pid();
    // Mid-file: the process is killed, the daemon reaps it.
    auto mid_file = [&](Lpd& c) {
        ASSERT_TRUE(c.send("\x02lp\n"));
        ASSERT_EQ(c.byte(), 0);
        ASSERT_TRUE(c.send(count_line('\x03', 100000, "dfA123127.0.0.2")));
        ASSERT_EQ(c.byte(), 0);
        ASSERT_TRUE(c.send(std::string(50000, 'x')));
        ASSERT_TRUE(zeltest::wait_until([&] { return spool_left().size() == 1; }));
    };
    {
        Lpd c;
        ASSERT_NO_FATAL_FAILURE(mid_file(c));
        auto conns = zeltest::children_pids(daemon);
        ASSERT_EQ(conns.size(), 1u);
        EXPECT_TRUE(spool_left()[0].starts_with("lpd" + std::to_string(conns[0]) + ".")) << spool_left()[0];
        ASSERT_EQ(::kill(conns[0], SIGKILL), 0);
        EXPECT_TRUE(tmp_clean()) << spool_left()[0];
        EXPECT_EQ(c.byte(), -1);
    }
    // The daemon and then its connection killed: nobody reaps it that knows
    // its files, until the server starts again.
    Lpd c;
    ASSERT_NO_FATAL_FAILURE(mid_file(c));
    auto conns = zeltest::children_pids(daemon);
    ASSERT_EQ(conns.size(), 1u);
    ASSERT_EQ(::kill(daemon, SIGKILL), 0);
    ASSERT_EQ(::kill(conns[0], SIGKILL), 0);
    ASSERT_EQ(zeltest::wait_exit(daemon), -1);
    ASSERT_EQ(zeltest::wait_exit(conns[0]), -1);
    const std::string killed = spool_left().at(0);
    // Beside it: an earlier version's name, a live process's file (this
    // test's own pid), the trace file and a file of another program.
    const std::string live = "lpd" + std::to_string(::getpid()) + ".Abc123";
    for (std::string name : {"lpdQx7Z1a"s, live, "lpddebug"s, "RID0001.sent"s}) home.write("tmp/" + name, "x");
    start();
    EXPECT_TRUE(zeltest::wait_until([&] { return !home.exists("tmp/" + killed) && !home.exists("tmp/lpdQx7Z1a"); }));
    for (std::string name : {live, "lpddebug"s, "RID0001.sent"s}) EXPECT_TRUE(home.exists("tmp/" + name)) << name;
}

// ---------------------------------------------------------------------------
// Real LPD clients.

bool lprng_installed() { return ::access("/usr/bin/lpr", X_OK) == 0 && ::access("/etc/lprng/lpd.conf", F_OK) == 0; }
bool rlpr_installed() { return ::access("/usr/bin/rlpr", X_OK) == 0; }

std::string node_name() {
    char buf[256] = {};
    ::gethostname(buf, sizeof buf - 1);
    return std::string(buf).substr(0, 31);
}

// Runs a client program in `dir` and answers its exit code. With
// `lprng_conf`, that file lies over LPRng's /etc/lprng/lpd.conf for this
// child alone (its own mount namespace), so LPRng's lpr sends straight to the
// host named instead of to a local server. With `other_host` the client
// stands for another host: that is its host name (its own UTS namespace), and
// it runs in the other hosts' network namespace, its connections coming from
// 127.0.0.2. The client's output is kept in dir/client.out.
int run_client(const std::vector<std::string>& argv, const std::string& dir, const std::string& lprng_conf = "",
               const std::string& other_host = "") {
    const bool from_other_host = !other_host.empty();
    if (from_other_host && !servertest::give_to_other_host("127.0.0.2")) return 124;
    pid_t pid = zeltest::fork_run([&] {
        if (!lprng_conf.empty() &&
            (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             ::mount(lprng_conf.c_str(), "/etc/lprng/lpd.conf", nullptr, MS_BIND, nullptr) != 0))
            return 120;
        if (from_other_host &&
            (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(other_host.data(), other_host.size()) != 0 ||
             !servertest::enter_other_host()))
            return 122;
        if (::chdir(dir.c_str()) != 0) return 121;
        auto r = zeltest::run(argv, zel::current_env(), {}, 90s);
        std::ofstream(dir + "/client.out") << r.out << r.err;
        return r.exit_code;
    });
    return zeltest::wait_exit(pid);
}

class LpdserClients : public Lpdser {
protected:
    std::string dir;
    const Files files{{"f1", "first file\n"}, {"f2", std::string(70000, 'b') + "\x01\xff\n"}, {"f3", "third\n"}};

    void SetUp() override {
        Lpdser::SetUp();
        dir = home / "client";
        fs::create_directories(dir);
        for (const auto& [name, content] : files) home.write("client/" + name, content);
    }
    std::vector<std::string> names(int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.push_back(files[static_cast<std::size_t>(i)].first);
        return out;
    }
    void fresh_queues() {
        fs::remove_all(home / "queues");
        fs::create_directories(home / "queues");
    }
};

// LPRng's lpr, control file first (its default) and data files first: every
// file's exact data, the user, the copies, and the title (the T line for one
// file, each file's source name for several).
TEST_F(LpdserClients, LprngLpr) {
    if (!lprng_installed()) GTEST_SKIP() << "LPRng's lpr is not installed (apt-get install lprng)";
    // LPRng names its host by a name (an address it would send as
    // "ADDR127.0.0.2"): hostb, which this test's own hosts file (in its own
    // mount namespace, the server's too) resolves to 127.0.0.2.
    {
        std::ifstream in("/etc/hosts");
        std::stringstream hosts;
        hosts << in.rdbuf() << "\n127.0.0.2 hostb\n";
        home.write("client/hosts", hosts.str());
    }
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(::mount((dir + "/hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(zel::write_remote_table(home / "security/remote.R", {{"hostb", "fred", "fred"}}), 0);
    start();
    for (bool remote : {false, true})
    for (bool data_first : {false, true}) {
        // The printcap of the client's own (a fresh host may have none).
        home.write("client/printcap", "");
        home.write("client/lpd.conf", "force_localhost@\nunix_socket_path=off\nmc=99\nprintcap_path="s + dir +
                                          "/printcap\n" +
                                          (data_first ? "send_data_first\n" : ""));
        for (int n : {1, 3}) {
            fresh_queues();
            std::string what = (remote ? "from 127.0.0.2, "s : "local, "s) +
                               (data_first ? "data first, "s : "control first, "s) + std::to_string(n);
            std::vector<std::string> argv{"/usr/bin/lpr", "-Plp@127.0.0.1", "-Ufred", "-JJobname", "-TTitle", "-#2"};
            for (const auto& f : names(n)) argv.push_back(f);
            ASSERT_EQ(run_client(argv, dir, dir + "/lpd.conf", remote ? "hostb" : ""), 0)
                << what << home.read("client/client.out");
            auto reqs = requests();
            ASSERT_EQ(reqs.size(), static_cast<std::size_t>(n)) << what << home.read("messages/messages");
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(reqs[i]["DATA"], files[i].second) << what;
                // A local caller's job is this host's; another host's keeps
                // its name, and its user is mapped (here to fred).
                EXPECT_EQ(reqs[i]["HO"], (remote ? "hostb"s : node_name()) + "!fred") << what;
                EXPECT_EQ(reqs[i]["US"], "fred") << what;
                EXPECT_EQ(reqs[i]["CR"], "002") << what;
                EXPECT_EQ(reqs[i]["DT"], "lp") << what;
                EXPECT_EQ(reqs[i]["TT"], n == 1 ? "Title" : files[i].first) << what;
            }
            EXPECT_TRUE(tmp_clean()) << what;
        }
    }
}

// LPRng's lpq, in its short and its long form, sees the two requests
// waiting on the queue, as this system's lister shows them.
TEST_F(LpdserClients, LprngLpqSeesTheWaitingRequests) {
    if (!lprng_installed()) GTEST_SKIP() << "LPRng's lpq is not installed (apt-get install lprng)";
    start();
    Lpd a, b;
    ASSERT_EQ(send_job(a, "lp", "H127.0.0.2\nPfred\nTReport\nfdfA123127.0.0.2\n", {{"dfA123127.0.0.2", "12345"}}, false), 0);
    ASSERT_EQ(send_job(b, "lp", "H127.0.0.2\nPann\nTLetter\nfdfA123127.0.0.2\n", {{"dfA123127.0.0.2", "678"}}, false), 0);
    auto rids = queued_rids(home);
    ASSERT_EQ(rids.size(), 2u);
    home.write("client/printcap", "");
    home.write("client/lpd.conf", "force_localhost@\nunix_socket_path=off\nprintcap_path="s + dir + "/printcap\n");
    for (std::vector<std::string> form : {std::vector<std::string>{}, {"-l"}, {"-L"}}) {
        std::vector<std::string> argv{"/usr/bin/lpq", "-Plp@127.0.0.1"};
        argv.insert(argv.end(), form.begin(), form.end());
        std::string what = form.empty() ? "short" : form[0];
        EXPECT_EQ(run_client(argv, dir, dir + "/lpd.conf"), 0) << what << home.read("client/client.out");
        std::string out = home.read("client/client.out");
        EXPECT_NE(out.find("Requests on queue lp: 2"), std::string::npos) << what << out;
        EXPECT_NE(out.find(rids[0] + "  tovrix   127.0.0.2        ready  001             5  Report"), std::string::npos)
            << what << out;
        EXPECT_NE(out.find(rids[1] + "  tovrix   127.0.0.2        ready  001             3  Letter"), std::string::npos)
            << what << out;
    }
}

// Forty requests wait on printer lp, disabled while the scheduler runs:
// twenty at priority 30 queued first (titles T0 to T19), then twenty at
// priority 10 (T20 to T39). They print in the order of the scheduler's
// dispatcher: the priority-10 ones first, then the others, each oldest
// first.
class LpdserForty : public LpdserClients {
protected:
    std::vector<std::string> rids;         // in the order queued: title Tn is rids[n]
    std::vector<std::string> print_order;  // the same ids in the order they print

    void SetUp() override {
        LpdserClients::SetUp();
        zel::env_unset(env, "TVXNOTUP");
        ASSERT_EQ(zeltest::run({home / "bin/zeldisable", "-dlp"}, env).exit_code, 0);
        ASSERT_EQ(zeltest::start_scheduler(home, env), "");
        for (int i = 0; i < 40; ++i) {
            auto r = zeltest::run({home / "bin/zellp", "-dlp", i < 20 ? "-q30" : "-q10", "-tT" + std::to_string(i),
                                   dir + "/f1"},
                                  env);
            ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        }
        rids = queued_rids(home);
        ASSERT_EQ(rids.size(), 40u);
        print_order.assign(rids.begin() + 20, rids.end());
        print_order.insert(print_order.end(), rids.begin(), rids.begin() + 20);
        start();
    }

    // A queue-state reply of this system's lister read back: its rows (each
    // checked whole: its title is its own request's) and the count its last
    // line gives of the rows left out (-1 without that line).
    struct Listing {
        std::vector<std::string> rows;
        std::vector<std::string> shown;  // the rows' request ids
        long left_out = -1;
    };
    Listing read_listing(const std::string& reply) {
        Listing out;
        std::istringstream in(reply);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        EXPECT_GE(lines.size(), 3u) << reply;
        if (lines.size() < 3) return out;
        EXPECT_EQ(lines[0], "Requests on queue lp: 40") << reply;
        EXPECT_TRUE(lines[1].starts_with("Request  Owner ")) << reply;
        static const std::regex row(R"(^(RID\d{4})  .* +\d+  T(\d+)$)");
        static const std::regex note(R"(^\.\.\. and (\d+) more requests not shown \(a reply holds at most 2000 bytes\)$)");
        for (std::size_t i = 2; i < lines.size(); ++i) {
            std::smatch m;
            if (i + 1 == lines.size() && std::regex_match(lines[i], m, note)) {
                out.left_out = std::stol(m[1]);
            } else if (std::regex_match(lines[i], m, row)) {
                std::size_t title = std::stoul(m[2]);
                EXPECT_TRUE(title < rids.size() && rids[title] == m[1].str()) << "a row cut or mixed: " << lines[i];
                out.rows.push_back(lines[i]);
                out.shown.push_back(m[1]);
            } else {
                ADD_FAILURE() << "not a whole row: \"" << lines[i] << "\"\n" << reply;
            }
        }
        return out;
    }
    std::string ask(const std::string& cmd) {
        Lpd q;
        EXPECT_TRUE(q.send(cmd));
        return q.rest().value_or("<no reply>");
    }
};

// The short and the long queue state of forty requests, read raw, with
// LPRng's lpq and with zelnetstat: at most 2000 bytes, every row whole, the
// last line counting the rows left out, so that shown and left out make
// forty; a queue that is no printer or class here is said to be unknown.
TEST_F(LpdserForty, ALongQueueEndsOnAWholeRowWithTheCountLeftOut) {
    std::string long_reply;
    for (std::string cmd : {"\x03lp\n", "\x04lp\n"}) {
        std::string reply = ask(cmd);
        EXPECT_LE(reply.size(), 2000u);
        EXPECT_TRUE(reply.ends_with("\n")) << reply;
        Listing l = read_listing(reply);
        EXPECT_GE(l.rows.size(), 15u) << reply;
        EXPECT_EQ(static_cast<long>(l.rows.size()) + l.left_out, 40) << reply;
        std::vector<std::string> ids = l.shown;
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << reply;
        long_reply = reply;
    }
    const std::string unknown = "No printer or class \"nosuchq\" on this host\n";
    EXPECT_EQ(ask("\x04nosuchq\n"), unknown);

    if (lprng_installed()) {
        home.write("client/printcap", "");
        home.write("client/lpd.conf", "force_localhost@\nunix_socket_path=off\nprintcap_path="s + dir + "/printcap\n");
        const Listing l = read_listing(long_reply);
        for (std::vector<std::string> form : {std::vector<std::string>{}, {"-l"}}) {
            std::vector<std::string> argv{"/usr/bin/lpq", "-Plp@127.0.0.1"};
            argv.insert(argv.end(), form.begin(), form.end());
            std::string what = form.empty() ? "lpq" : "lpq -l";
            EXPECT_EQ(run_client(argv, dir, dir + "/lpd.conf"), 0) << what << home.read("client/client.out");
            std::string out = home.read("client/client.out");
            EXPECT_NE(out.find("Requests on queue lp: 40\n"), std::string::npos) << what << out;
            for (const auto& row : l.rows) EXPECT_NE(out.find(row + "\n"), std::string::npos) << what << row << out;
            EXPECT_NE(out.find("... and " + std::to_string(l.left_out) + " more requests not shown"), std::string::npos)
                << what << out;
        }
        EXPECT_EQ(run_client({"/usr/bin/lpq", "-Pnosuchq@127.0.0.1"}, dir, dir + "/lpd.conf"), 0);
        EXPECT_NE(home.read("client/client.out").find(unknown), std::string::npos) << home.read("client/client.out");
    }

    // zelnetstat shows the long state as it came.
    home.write("printers/far/configuration", "Mode: system\nDevice: 127.0.0.1!lp\n");
    home.write("printers/gone/configuration", "Mode: system\nDevice: 127.0.0.1!nosuchq\n");
    auto r = zeltest::run({home / "bin/zelnetstat", "far"}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "\nfar:\n   " + long_reply + "\n\n");
    r = zeltest::run({home / "bin/zelnetstat", "gone"}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "\ngone:\n   " + unknown + "\n\n");
}

// The rows shown are the requests that print next, in the order they print.
// DISABLED: the lister lpstat lists in the order of the request table
// (newest first while the scheduler runs); it lists in print order once
// zel::select_requests (lib/requests/zelqlist.cpp) sorts its rows so.
TEST_F(LpdserForty, TheRowsShownAreTheNextToPrintInPrintOrder) {
    for (std::string cmd : {"\x03lp\n", "\x04lp\n"}) {
        Listing l = read_listing(ask(cmd));
        ASSERT_FALSE(l.shown.empty());
        EXPECT_EQ(l.shown, std::vector<std::string>(print_order.begin(), print_order.begin() + l.shown.size()));
    }
}

// rlpr sends one job per file on one connection, control file first or,
// with --send-data-first, data first.
TEST_F(LpdserClients, Rlpr) {
    if (!rlpr_installed()) GTEST_SKIP() << "rlpr is not installed (apt-get install rlpr)";
    start();
    for (bool remote : {false, true})
    for (std::string order : {"", "--send-data-first"}) {
        for (int n : {1, 3}) {
            fresh_queues();
            std::string what = (remote ? "from 127.0.0.2 "s : "local "s) + order + " " + std::to_string(n);
            std::vector<std::string> argv{"/usr/bin/rlpr", "-H127.0.0.1", "-Plp", "-Ufred", "-JJobname",
                                          "-TTitle", "-#3"};
            if (!order.empty()) argv.push_back(order);
            for (const auto& f : names(n)) argv.push_back(f);
            ASSERT_EQ(run_client(argv, dir, "", remote ? "127.0.0.2" : ""), 0) << what << home.read("client/client.out");
            auto reqs = requests();
            ASSERT_EQ(reqs.size(), static_cast<std::size_t>(n)) << what << home.read("messages/messages");
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(reqs[i]["DATA"], files[i].second) << what;
                // A local caller (root) may name any user; from another host
                // the user is unmapped: the owner zellp gives such users.
                EXPECT_EQ(reqs[i]["HO"], (remote ? "127.0.0.2"s : node_name()) + "!fred") << what;
                EXPECT_EQ(reqs[i]["US"], remote ? "tovrix" : "fred") << what;
                EXPECT_EQ(reqs[i]["CR"], "003") << what;
                EXPECT_EQ(reqs[i]["TT"], "Title") << what;
            }
            EXPECT_TRUE(tmp_clean()) << what;
        }
    }
}

// Another host's share (2) against what it already has here, sent by rlpr
// from that host: requests that printed, were sent on or were cancelled, with
// purge in their options, hold no place (a busy peer is never refused with
// an empty queue); held ones, ones needing attention, and finished ones kept
// on purpose (nopurge) do, and the job is then refused (LPD072E).
TEST_F(LpdserClients, AnotherHostsDoneRequestsHoldNoPlace) {
    if (!rlpr_installed()) GTEST_SKIP() << "rlpr is not installed (apt-get install rlpr)";
    home.write("constants/reqshare", "2\n");
    start();
    struct Case {
        const char* what;
        const char* st;
        const char* op;
        const char* hd;
        bool accepted;
    } cases[] = {
        {"printed", "1", "purge ", "resume", true},
        {"sent on", "8", "purge ", "resume", true},
        {"cancelled", "5", "purge", "release", true},
        {"held", "0", "purge ", "hold", false},
        {"needing attention", "2", "purge ", "resume", false},
        {"printed, kept on purpose", "1", "nopurge ", "resume", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_queues();
        for (const char* rid : {"RID0101", "RID0102"})
            home.write_queue_file(rid, {"DT lp", std::string("ST ") + c.st, "EX 0", "TL 001700000000",
                                        std::string("FL ") + rid, "HO 127.0.0.2!fred", "HD " + std::string(c.hd),
                                        std::string("OP ") + c.op, "TT Title", "US tovrix", "TE 001700000100"});
        const std::size_t refusals = home.log_matching("LPD072E").size();
        int rc = run_client({"/usr/bin/rlpr", "-H127.0.0.1", "-Plp", "-Ufred", "f1"}, dir, "", "127.0.0.2");
        if (c.accepted) {
            EXPECT_EQ(rc, 0) << home.read("client/client.out") << home.read("messages/messages");
            EXPECT_EQ(requests().size(), 3u);
        } else {
            EXPECT_NE(rc, 0) << home.read("client/client.out");
            EXPECT_EQ(requests().size(), 2u);
            EXPECT_EQ(home.log_matching("LPD072E").size(), refusals + 1) << home.read("messages/messages");
        }
        EXPECT_TRUE(tmp_clean());
    }
    EXPECT_EQ(home.log_matching("Request limit reached: host 127.0.0.2 may hold 2 requests at once").size(), 3u)
        << home.read("messages/messages");
}

// Our own LPD client back-end sending to a peer of this system: its peer
// lines arrive as the request's priority, form, printer control, data type,
// copies and options.
TEST_F(LpdserClients, ZellpdcliPeerLinesArriveAsOptions) {
    home.write("printers/peer/configuration", "Mode: Tovrix\nDevice: 127.0.0.1!lp\nTerminfo: dumb\n");
    home.write("printers/peer/lock", "0", 0600);
    home.write("reports/RID0123", "peer data\n");
    home.write_queue_file("RID0123", {"US ann", "PR 10", "PC special"});
    fs::create_directories(home / "forms/payslip");
    fs::create_directories(home / "prtcntl/special");
    start();
    zel::Env cli = env;
    zel::env_set(cli, "DEVICE", "127.0.0.1!lp");
    zel::env_set(cli, "EXIT_FILE", home / "exitfile");
    zel::env_set(cli, "DATATYPE", "post");
    zel::env_set(cli, "OPTION_LIST", "\" banner nofilebreak \" ");
    zel::env_set(cli, "FILEBREAK", "no");
    zel::env_set(cli, "COPYBREAK", "no");
    auto r = zeltest::run({home / "bin/zellpdcli", "0", node_name() + "!ann", "peer", home.path(), "66", "1", "1",
                           "RID0123", "payslip", "peer", home / "tmp/banner", "n", "Payroll", "3"},
                          cli);
    EXPECT_EQ(r.exit_code, 12) << r.err << home.read("messages/messages");
    fs::remove(home / "queues/RID0123");
    auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u) << home.read("messages/messages");
    auto& q = reqs[0];
    EXPECT_EQ(q["DATA"], "peer data\n");
    EXPECT_EQ(q["US"], "ann");
    EXPECT_EQ(q["PR"], "10");
    EXPECT_EQ(q["FM"], "payslip");
    EXPECT_EQ(q["PC"], "special");
    EXPECT_EQ(q["FT"], "post");
    EXPECT_EQ(q["CR"], "003");
    // zellp keeps option words by their short codes.
    EXPECT_EQ(q["OP"].substr(0, 9), "ban nofb ") << q["OP"];
    EXPECT_TRUE(tmp_clean());
}

// The children of a process, as the kernel lists them (quicker than a look
// at every process, so that a connection process is caught at its start).
std::vector<pid_t> kernel_children(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> out;
    for (pid_t p; in >> p;) out.push_back(p);
    return out;
}

// Whether a process is stopped (its state in /proc is T).
bool is_stopped(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::size_t at = line.rfind(')');
    return at != std::string::npos && at + 2 < line.size() && line[at + 2] == 'T';
}

// A signal to the connection process at each moment of a job that LPRng's
// lpr sends (lpr sends a job again when its last file gets no
// acknowledgement): the job is queued exactly once, lpr ends well, and no
// spool file stays. Mid-file the job is dropped and lpr's next try queues
// it; while zellp waits for its request number, and after zellp queued the
// request (while the site's event script holds zellp), a stop signal waits
// for the job's acknowledgement, then ends the process. SIGHUP changes
// nothing. A SIGKILL then cannot wait: lpr sends the job again, and the
// copy is known by the job's note (it waits for the first copy's zellp to
// end) and acknowledged without a second request. A zellp killed after it
// queued the request (by the event script it runs at its end) has queued
// it all the same: the job is acknowledged, not sent again.
TEST_F(LpdserClients, ASignalToTheConnectionNeverQueuesAJobTwice) {
    if (!lprng_installed()) GTEST_SKIP() << "LPRng's lpr is not installed (apt-get install lprng)";
    enum class Moment { MidFile, ZellpWaitsForItsNumber, ZellpQueuedIt, ZellpKilledAfterQueueing };
    struct Case {
        Moment moment;
        int sig;
    };
    const Case cases[] = {
        {Moment::MidFile, SIGTERM},
        {Moment::MidFile, SIGINT},
        {Moment::MidFile, SIGKILL},
        {Moment::ZellpWaitsForItsNumber, SIGTERM},
        {Moment::ZellpWaitsForItsNumber, SIGQUIT},
        {Moment::ZellpWaitsForItsNumber, SIGHUP},
        {Moment::ZellpQueuedIt, SIGTERM},
        {Moment::ZellpQueuedIt, SIGINT},
        {Moment::ZellpQueuedIt, SIGHUP},
        {Moment::ZellpQueuedIt, SIGKILL},
        {Moment::ZellpKilledAfterQueueing, 0},
    };
    const char* const moment_names[] = {"mid-file", "zellp waits for its number", "zellp queued it",
                                        "zellp killed after queueing"};
    // The site's event script, which zellp runs once its request is queued:
    // while "hold" exists it says so and waits for "go"; "killzellp" has it
    // kill zellp once.
    home.remove("event/spooler.sh");
    home.write("event/spooler.sh",
               "#!/bin/sh\nif [ -e \"$LPHOME/killzellp\" ]; then rm -f \"$LPHOME/killzellp\"; kill -KILL $PPID; exit 0; fi\n"
               "[ -e \"$LPHOME/hold\" ] || exit 0\n: > \"$LPHOME/held\"\ni=0\n"
               "while [ ! -e \"$LPHOME/go\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n",
               0755);
    // A file large enough to be caught while it comes.
    const std::string data = [] {
        std::string d;
        for (int i = 0; d.size() < 8u << 20; ++i) d += "line " + std::to_string(i) + "\n";
        return d;
    }();
    home.write("client/big", data);
    home.write("client/printcap", "");
    home.write("client/lpd.conf", "force_localhost@\nunix_socket_path=off\nconnect_interval=1\nprintcap_path="s + dir +
                                      "/printcap\n");
    start();
    const int daemon = daemon_pid();
    // The connection process, found (and stopped, when `stop`) as soon as
    // it is there.
    auto connection = [&](bool stop) -> pid_t {
        for (int i = 0; i < 100000; ++i) {
            auto kids = kernel_children(daemon);
            if (kids.size() == 1) {
                if (stop) ::kill(kids[0], SIGSTOP);
                return kids[0];
            }
            ::usleep(200);
        }
        return -1;
    };
    for (const Case& k : cases) {
        const std::string what = std::string(moment_names[static_cast<int>(k.moment)]) + ", " + strsignal(k.sig);
        SCOPED_TRACE(what);
        // A file that came whole before the connection was caught in it makes
        // no mid-file case: that job ends as it will and the case begins again.
        for (int attempt = 1;; ++attempt) {
            fresh_queues();
            fs::remove_all(home / "reports");
            fs::create_directories(home / "reports");
            const std::string log_before = home.read("messages/messages");
            // zellp waits for its number while the test holds the counter's lock.
            zel::Fd counter;
            if (k.moment == Moment::ZellpWaitsForItsNumber) {
                counter = zel::Fd(::open((home / "constants/number").c_str(), O_RDWR | O_CLOEXEC));
                ASSERT_TRUE(counter);
                ASSERT_EQ(::lockf(counter.get(), F_LOCK, 0), 0);
            }
            if (k.moment == Moment::ZellpQueuedIt) home.write("hold", "");
            if (k.moment == Moment::ZellpKilledAfterQueueing) home.write("killzellp", "");
            const pid_t lpr = zeltest::fork_run([&] {
                return run_client({"/usr/bin/lpr", "-Plp@127.0.0.1", "-Ufred", "-TTitle", "big"}, dir, dir + "/lpd.conf");
            });
            const pid_t conn = connection(k.moment == Moment::MidFile);
            ASSERT_GT(conn, 0);
            if (k.moment == Moment::MidFile) {
                // Stopped and let go in small steps until its spool file is
                // part-written.
                bool caught = false;
                for (int i = 0; i < 100000 && !caught; ++i) {
                    ASSERT_EQ(::kill(conn, SIGSTOP), 0);
                    for (int w = 0; w < 100000 && !is_stopped(conn); ++w) ::usleep(50);
                    ASSERT_TRUE(is_stopped(conn));
                    auto left = spool_left();
                    std::error_code ec;
                    auto size = left.size() == 1 ? fs::file_size(home / ("tmp/" + left[0]), ec) : 0;
                    if (size >= data.size()) break;
                    caught = size > 0 && !ec;
                    if (!caught) {
                        ASSERT_EQ(::kill(conn, SIGCONT), 0);
                        ::usleep(100);
                    }
                }
                if (!caught && attempt < 5) {
                    ASSERT_EQ(::kill(conn, SIGCONT), 0);
                    EXPECT_EQ(zeltest::wait_exit(lpr), 0);
                    EXPECT_TRUE(zeltest::wait_until([&] { return zeltest::children_pids(daemon).empty(); }));
                    continue;
                }
                ASSERT_TRUE(caught) << "the file came whole before it was caught, " << attempt << " times";
                ASSERT_EQ(::kill(conn, k.sig), 0);
                // A process killed while stopped may be reaped already.
                ASSERT_TRUE(::kill(conn, SIGCONT) == 0 || (k.sig == SIGKILL && errno == ESRCH)) << std::strerror(errno);
            } else if (k.moment == Moment::ZellpWaitsForItsNumber) {
                ASSERT_TRUE(zeltest::wait_until([&] {
                    for (pid_t z : zeltest::children_pids(conn)) {
                        auto args = zeltest::process_args(z);
                        if (!args.empty() && args[0] == home / "bin/zellp") return true;
                    }
                    return false;
                }));
                ASSERT_EQ(::kill(conn, k.sig), 0);
                ::usleep(100000);
                counter.reset();
            } else if (k.moment == Moment::ZellpQueuedIt) {
                ASSERT_TRUE(zeltest::wait_until([&] { return home.exists("held"); }));
                EXPECT_EQ(requests().size(), 1u);
                ASSERT_EQ(::kill(conn, k.sig), 0);
                ::usleep(100000);
                home.write("go", "");
            }
            EXPECT_EQ(zeltest::wait_exit(lpr), 0) << home.read("client/client.out");
            for (const char* f : {"hold", "held", "go", "killzellp"}) fs::remove(home / f);
            // The connection's last line follows the answer lpr took: it is
            // read once the connection has ended.
            EXPECT_TRUE(zeltest::wait_until([&] { return zeltest::children_pids(daemon).empty(); }));
            const std::string log = home.read("messages/messages").substr(log_before.size());
            auto reqs = requests();
            ASSERT_EQ(reqs.size(), 1u) << log;
            EXPECT_EQ(reqs[0]["DATA"], data);
            // Queued by the first copy, or (a SIGKILL after zellp had queued
            // it) known again when lpr sent it anew.
            const bool sent_again = k.moment == Moment::ZellpQueuedIt && k.sig == SIGKILL;
            EXPECT_EQ(zeltest::occurrences(log, "LPD015I"), sent_again ? 0u : 1u) << log;
            EXPECT_EQ(zeltest::occurrences(log, "LPD750I"), sent_again ? 1u : 0u) << log;
            EXPECT_EQ(zeltest::occurrences(log, "LPD072E"), 0u) << log;
            // The signal did end the process it was sent to (but SIGHUP).
            const std::string ended = "LPD042I LPD connection ended with code " + std::to_string(k.sig);
            EXPECT_EQ(zeltest::occurrences(log, ended), k.sig == 0 || k.sig == SIGKILL || k.sig == SIGHUP ? 0u : 1u) << log;
            EXPECT_TRUE(tmp_clean()) << spool_left()[0];
            EXPECT_TRUE(zeltest::wait_until([&] { return zeltest::children_pids(daemon).empty(); }));
            break;
        }
    }
}

}  // namespace
