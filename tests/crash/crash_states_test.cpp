// Every crash state of a request's life, recovered by the scheduler's start.
//
// One request goes its whole way (submission, dispatch, print, end, and the
// scheduler's own start and stop around it) with every file-system call of
// every process recorded by strace. The tree is snapshot before the run;
// the calls are then replayed over the snapshot, and after each call the
// tree a crash would leave is rebuilt under four models of the disk:
//   ordered      every call up to the crash, in order;
//   synced-only  only the data and the folder entries that were synced;
//   names-kept   every name change up to the crash, the data of each file
//                as of its last sync (never synced: empty);
//   size-kept    as names-kept, but every file written since its last sync
//                has its new size, the bytes not synced read back as zeros
//                (an in-place rewrite whose size reached the journal before
//                its data: what a power cut leaves on ext4).
// Each distinct state (the tree with what the world had seen by then: the
// submission's exit status 0, the device opened) is written into the home
// tree, its files dated an hour back (the machine comes back some time after
// the cut), the scheduler is started on it and stopped once it has settled, and
// the outcome must hold:
//   lost      a request whose zellp ended with 0 is still there, its data whole;
//   told      so is one whose id zellp had printed before the crash;
//   torn      its queue file holds only whole lines of its keys, each once;
//   twice     a request whose device was opened before the crash is not printed again;
//   corrupt   no "corrupt" and nothing under save/ for a state the system wrote itself;
//   stray     no hidden temporary left in the request folders;
//   stray-mark  no temporary of a hand-over mark left in tmp/;
//   disabled  the printer is still enabled;
//   stuck     no request left being spooled, started or printing;
//   partner   no request without its report (or, indexed, its page index),
//             no report or page index without its request;
//   lost-printer  a printer the start could not load takes no request
//             (zellp refuses it rather than queue it for nobody).
// A life that keeps the directory printer's folder in its states (every
// other life leaves it out, as the world outside) has two checks more:
//   file      a request printed (ST 1) has its file whole under its name
//             in the folder;
//   hidden    no hidden file of a job is left in the folder.
// Five lives: a directory printer; the same with page indexing on; the same
// with the banner word given at submission (the end then written in place,
// not replaced whole); the same with its folder kept in the states; a
// remote LPD printer (a recording receiver stands for the remote host),
// whose hand-over mark is part of the life.
// Two lives of commands, each acknowledged by its exit status 0, with a
// running scheduler:
//   cancel    zelcancel of a request queued for a disabled printer: once
//             acknowledged, the request is cancelled (ST 5) in every state,
//             never back in the queue (undone: an acknowledged cancel undone);
//   define    lpadmin defining a directory printer: a printer whose
//             configuration is there is whole (its interface script the
//             model's bytes, its accessories and lock file there), and one
//             acknowledged is there (half: a half-defined printer; gone: an
//             acknowledged printer lost).
// And three lives of the guards' commands, which the scheduler carries out
// in its own file writes: zeldisable of an enabled printer, zelreject of a
// printer and zelaccept of a class that refused requests. Once
// acknowledged the change is there in every state (undone), and the file
// is one the start loads whole in every state (torn).
//
// Bound: each state costs a start and a stop of the scheduler, so when a
// life has more distinct states than kStateBudget, an evenly spaced,
// deterministic choice of them is run (ZEL_CRASH_ALL_STATES=1 runs all; the
// life that keeps the folder runs all of its own).
#include "zellpdcli_support.h"
#include "crash_fs.h"
#include "lpd_client.h"
#include "zeldaemon.h"
#include "zelfiles.h"
#include "zelstrace.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using crashfs::Model;

namespace {

constexpr std::size_t kStateBudget = 80;

struct Life {
    const char* name;
    bool indexed;
    bool remote;
    const char* options = "";  // zellp's -o (none when empty)
    // The printer's folder (output/) is part of the states, its job's file
    // checked, instead of being emptied before each start.
    bool folder_kept = false;
};

bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' && std::string(v) != "0";
}

// Folders of the home tree left out of the states: those no request's life
// changes; messages/ (the logs are appended without a sync, and each start
// begins with an empty log, read for its own lines); constants/ (zellp's
// request number, which no start reads); output/, the printer's device, which
// stands for the world outside and is emptied before each start; work/, the
// test's own files.
const std::set<std::string> kSkip = {"bin", "cgi-bin", "www", "help", "model", "messages", "constants",
                                     "output", "work", "interfaces", "forms", "security", "tran",
                                     "shells", "event", "pcap", "ffe", "ffeconfig", "prtcntl", "attach"};

// One state to recover: the tree, what the world had seen, and every
// (model, call) that leads to it.
struct State {
    crashfs::Tree tree;
    bool acknowledged = false;
    bool told = false;  // zellp had printed the request's id
    bool device_opened = false;
    std::vector<std::pair<Model, long>> origins;  // call index, -1: before the first
};

std::string key_of(const crashfs::Tree& t, bool ack, bool told, bool dev) {
    std::string k = std::string(ack ? "A" : "a") + (told ? "T" : "t") + (dev ? "D" : "d");
    for (const auto& [p, e] : t) {
        k += p;
        k += '\0';
        k += e.dir ? 'd' : 'f';
        k += std::to_string(e.mode);
        k += '\0';
        k += std::to_string(e.data.size());
        k += '\0';
        k += e.data;
    }
    return k;
}

std::string value_of(const std::string& text, const std::string& key) {
    for (const std::string& l : zel::split_lines(text))
        if (l.starts_with(key + " ")) return l.substr(key.size() + 1);
    return {};
}

class CrashStates : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed (package strace)";
        home.use();
        env = home.env();
        // The sanitizers' leak check cannot run under a tracer.
        const char* asan = std::getenv("ASAN_OPTIONS");
        zel::env_set(env, "ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
        ::mkdir((home / "output").c_str(), 0755);
        ::mkdir((home / "work").c_str(), 0755);
    }
    // A scheduler left running by a failed step is stopped (the namespaces
    // end whatever else is left).
    void TearDown() override { zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 30s); }

    void run_life(const Life& life);
    enum class Command { cancel, define, disable, reject, accept_class };
    void run_command_life(Command what);
    void run_lpd_life();

    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env;
};

// The traced run: the scheduler started, one request submitted and waited
// for to its end, the scheduler stopped; every process under one tracer.
const char* kDriver = R"(H=$1; IN=$2; DEST=$3; OUT=$4; OPTS=$5
"$H/bin/zelsched" >/dev/null 2>&1 || exit 10
n=0
until grep -q "Print scheduler started" "$H/messages/messages" 2>/dev/null; do
  n=$((n+1)); [ $n -gt 1200 ] && exit 11; sleep 0.05
done
if [ -n "$OPTS" ]; then "$H/bin/zellp" -d "$DEST" -o "$OPTS" "$IN" >"$OUT" 2>&1
else "$H/bin/zellp" -d "$DEST" "$IN" >"$OUT" 2>&1; fi
echo "exit $?" >>"$OUT"
n=0
until grep -qs '^ST [1258]$' "$H"/queues/RID*; do
  n=$((n+1)); [ $n -gt 1200 ] && break; sleep 0.05
done
"$H/bin/zelshut" >/dev/null 2>&1
)";

void CrashStates::run_life(const Life& life) {
    const std::string dest = life.remote ? "remote" : "office";
    std::set<std::string> skip = kSkip;
    if (life.folder_kept) skip.erase("output");
    std::vector<std::string> define;
    if (life.remote)
        define = {home / "bin/lpadmin", "-p", dest, "-v127.0.0.1!q1", "-mlpsystem", "-omode=system", "-onobanner",
                  "-osleep=0", "-onofilebreak"};
    else
        define = {home / "bin/lpadmin", "-p", dest, "-v" + (home / "output"), "-omode=directory", "-onobanner", "-osleep=0"};
    // A printed request stays for a day: the states of a long life, run on a
    // busy machine, start more than the default purge time after its end,
    // and a purge is no loss.
    define.push_back("-opurgetime=86400");
    auto r = zeltest::run(define, env);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-d" + dest}, env).exit_code, 0);
    if (life.indexed) home.write("constants/index", "y\n");
    // A long input name: the request's record is long, as a rewrite that
    // tears shows best.
    const std::string input = home / "work/quarterly-statement-of-accounts-for-the-northern-region.txt";
    std::string data;
    for (int i = 0; i < 90; ++i) data += "line " + std::to_string(i) + " of the statement\n";
    data += "\f";
    for (int i = 0; i < 20; ++i) data += "page two line " + std::to_string(i) + "\n";
    {
        std::string rel = input.substr(home.path().size() + 1);
        home.write(rel, data);
    }
    const std::string conf_before = home.read("printers/" + dest + "/configuration");
    ASSERT_NE(conf_before.find("Enabled: y"), std::string::npos) << conf_before;

    // The snapshot, then the traced life.
    crashfs::Tree snapshot = crashfs::read_tree(home.path(), skip);
    std::set<std::string> hidden_before;
    for (const auto& [p, e] : snapshot)
        if (fs::path(p).filename().string().starts_with(".")) hidden_before.insert(p);
    home.write("work/driver.sh", kDriver, 0755);
    const std::string log = home / "work/trace.log";
    std::unique_ptr<zlt::TempDir> peer_dir;
    std::unique_ptr<zlt::Recorder> peer;
    if (life.remote) {
        peer_dir = std::make_unique<zlt::TempDir>();
        peer = std::make_unique<zlt::Recorder>(peer_dir->path(), zlt::Plan{});
    }
    r = zeltest::run({"/usr/bin/strace", "-f", "-y", "-qq", "-s", "1000000", "-o", log, "-e",
                      "trace=openat,open,creat,write,pwrite64,writev,pwritev,pwritev2,ftruncate,truncate,rename,renameat,"
                      "renameat2,link,linkat,unlink,unlinkat,mkdir,mkdirat,rmdir,fsync,fdatasync,syncfs,sync,lseek,"
                      "close,dup,dup2,dup3,fchmod,chmod,fchmodat,connect,exit_group,execve,clone,clone3,fork,vfork",
                      "/bin/sh", home / "work/driver.sh", home.path(), input, dest, home / "work/zellp.out",
                      life.options},
                     env, {}, 180s);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string said = home.read("work/zellp.out");
    ASSERT_NE(said.find("exit 0"), std::string::npos) << said;
    std::size_t at = said.find("RID");
    ASSERT_NE(at, std::string::npos) << said;
    const std::string rid = said.substr(at, 7);
    const std::string end_state = home.queue_key(rid, "ST");
    ASSERT_TRUE(end_state == "1" || end_state == "8") << "the traced life did not end printed: ST " << end_state << "\n"
                                                      << home.read("messages/messages");
    if (life.remote) {
        ASSERT_NE(peer->stream().find("statement"), std::string::npos);
    }
    if (life.indexed) {
        ASSERT_TRUE(home.exists("indices/" + rid));
    }
    // The job's file as the printed job left it.
    const std::string printed_file = home.read("output/" + rid);
    if (life.folder_kept) {
        ASSERT_EQ(end_state, "1") << home.read("messages/messages");
        ASSERT_NE(printed_file.find("statement"), std::string::npos) << printed_file;
    }
    peer.reset();

    std::string trace_text;
    ASSERT_EQ(zel::read_file(log, trace_text, 512 << 20), 0);
    std::vector<zeltest::TraceCall> calls = zeltest::read_trace(trace_text);
    ASSERT_GT(calls.size(), 100u);

    // The replay: after every call that changed the tree, its disk or what
    // the world has seen, the state each model leaves.
    crashfs::Replay replay(home.path(), snapshot, skip);
    std::vector<std::string> keys;
    std::unordered_map<std::string, std::size_t> index_of;
    std::vector<State> states;
    std::vector<std::string> described(calls.size());
    bool acked = false, told = false, opened = false;
    long zellp_pid = -1;
    auto record = [&](long call) {
        for (Model m : crashfs::kModels) {
            crashfs::Tree t = replay.crash_state(m);
            std::string k = key_of(t, acked, told, opened);
            auto it = index_of.find(k);
            if (it == index_of.end()) {
                index_of.emplace(k, states.size());
                states.push_back(State{std::move(t), acked, told, opened, {{m, call}}});
            } else {
                states[it->second].origins.emplace_back(m, call);
            }
        }
    };
    record(-1);
    const std::string out_dir = home / "output/";
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const zeltest::TraceCall& c = calls[i];
        bool changed = replay.apply(c);
        std::string prog = replay.program_of(c.pid);
        described[i] = prog + ": " + c.call.substr(0, 220);
        // The submission is zellp's own process (not a child it forked).
        if (c.name == "execve" && prog == "zellp" && c.result == "0") zellp_pid = c.pid;
        if (c.name == "exit_group" && c.pid == zellp_pid && c.args.size() == 1 && c.args[0] == "0") {
            acked = true;
            changed = true;
        }
        // Told: the id printed on zellp's output (not its log line).
        if (c.pid == zellp_pid && c.name == "write" && !told && c.call.find("Request id is") != std::string::npos &&
            !zeltest::trace_fd_path(c.args.empty() ? "" : c.args[0]).starts_with(home / "messages/")) {
            told = true;
            changed = true;
        }
        bool device = life.remote
                          ? c.name == "connect" && c.call.find("htons(515)") != std::string::npos &&
                                (c.result == "0" || c.result.find("EINPROGRESS") != std::string::npos)
                          : c.name == "openat" && zeltest::trace_fd_path(c.result).starts_with(out_dir);
        if (device && !opened) {
            opened = true;
            changed = true;
        }
        if (changed) record(static_cast<long>(i));
    }
    ASSERT_TRUE(replay.problems().empty()) << replay.problems().front();
    ASSERT_TRUE(acked) << "no exit 0 of zellp in the trace";
    ASSERT_TRUE(opened) << "no opening of the device in the trace";

    // Which states run. A life that keeps the folder runs every one: the
    // few states between a sync of the job's file and the next can be all
    // that tell a missing sync, and an even choice may pass them by.
    std::vector<std::size_t> chosen;
    if (states.size() <= kStateBudget || life.folder_kept || env_on("ZEL_CRASH_ALL_STATES")) {
        for (std::size_t i = 0; i < states.size(); ++i) chosen.push_back(i);
    } else {
        for (std::size_t k = 0; k < kStateBudget; ++k) chosen.push_back(k * (states.size() - 1) / (kStateBudget - 1));
        chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    }
    std::cout << life.name << ": " << calls.size() << " calls, " << states.size() << " distinct crash states, "
              << chosen.size() << " recovered\n";

    // Recovery of each chosen state.
    std::vector<std::string> failures;
    for (std::size_t s : chosen) {
        const State& st = states[s];
        crashfs::write_tree(home.path(), st.tree, skip, 3600);
        if (!life.folder_kept)
            for (const auto& e : fs::directory_iterator(home / "output")) fs::remove_all(e.path());
        home.write("messages/messages", "");
        std::unique_ptr<zlt::TempDir> receiver_dir;
        std::unique_ptr<zlt::Recorder> receiver;
        if (life.remote) {
            receiver_dir = std::make_unique<zlt::TempDir>();
            receiver = std::make_unique<zlt::Recorder>(receiver_dir->path(), zlt::Plan{});
        }

        std::map<std::string, std::string> wrong;  // by check
        std::string started = zeltest::start_scheduler(home, env);
        if (!started.empty()) {
            wrong["stuck"] = "the scheduler did not start: " + started;
        } else {
            // Settled: nothing being started or printing, nothing ready for
            // an enabled printer.
            zeltest::wait_until(
                [&] {
                    std::string q = home.read("queues/" + rid);
                    std::string stv = value_of(q, "ST");
                    if (stv == "3" || stv == "4") return false;
                    bool enabled = home.read("printers/" + dest + "/configuration").find("Enabled: y") != std::string::npos;
                    return !(stv == "0" && enabled);
                },
                30s);
            auto shut = zeltest::run({home / "bin/zelshut"}, env, {}, 60s);
            if (shut.exit_code != 0) wrong["stuck"] = "zelshut ended with " + std::to_string(shut.exit_code) + shut.err;
        }
        // The recovery's log, without the counters of the stop.
        std::string log_text;
        for (const std::string& l : zel::split_lines(home.read("messages/messages")))
            if (l.find("Scheduler command") == std::string::npos && l.find("cache") == std::string::npos)
                log_text += "    " + l + "\n";
        std::string queue = home.read("queues/" + rid);
        std::string stv = value_of(queue, "ST");

        // An acknowledged request (exit 0) is kept whole; so is one whose
        // id zellp had already printed.
        if (st.acknowledged || st.told) {
            std::string lost;
            if (!home.exists("queues/" + rid)) lost = "its queue file is gone";
            else if (home.read("reports/" + rid) != data)
                lost = "its data is " + std::string(home.exists("reports/" + rid) ? "not whole" : "gone") + " (ST " + stv + ")";
            else if (stv == "5" || stv == "9" || stv.empty())
                lost = "it ends at ST " + stv;
            if (!lost.empty() && st.acknowledged) wrong["lost"] = "acknowledged (exit 0), " + lost;
            else if (!lost.empty()) wrong["told"] = "its id was printed (zellp still running), " + lost;
        }
        // A record the system wrote is whole: every line a key, no key twice
        // (a line of blanks or NULs, padding, is no line of the record).
        if (!queue.empty()) {
            std::set<std::string> keys;
            for (const std::string& l : zel::split_lines(queue)) {
                if (l.find_first_not_of(std::string(" \t\r\0", 4)) == std::string::npos) continue;
                bool key = l.size() >= 3 && std::isupper(static_cast<unsigned char>(l[0])) != 0 &&
                           std::isupper(static_cast<unsigned char>(l[1])) != 0 && l[2] == ' ';
                if (!key || !keys.insert(l.substr(0, 2)).second) wrong["torn"] += "line \"" + l + "\" ";
            }
        }
        bool printed_again = life.remote ? !receiver->stream().empty() : !fs::is_empty(home / "output");
        if (life.folder_kept) {
            // Printed again: a file in the folder that the crash did not
            // leave there as it is now.
            printed_again = false;
            for (const auto& e : fs::directory_iterator(home / "output")) {
                const std::string rel = "output/" + e.path().filename().string();
                auto was = st.tree.find(rel);
                printed_again = printed_again || was == st.tree.end() || was->second.data != home.read(rel);
            }
            if (stv == "1" && !home.exists("output/" + rid))
                wrong["file"] = "the request is printed (ST 1), and its file is not in the folder";
            else if (stv == "1" && home.read("output/" + rid) != printed_file)
                wrong["file"] = "the request is printed (ST 1), and its file is not the one printed (" +
                                std::to_string(home.read("output/" + rid).size()) + " bytes, not its " +
                                std::to_string(printed_file.size()) + ")";
            std::string hidden;
            for (const auto& e : fs::directory_iterator(home / "output"))
                if (e.path().filename().string().starts_with(".")) hidden += e.path().filename().string() + " ";
            if (!hidden.empty()) wrong["hidden"] = "left in the printer's folder: " + hidden;
        }
        if (st.device_opened && printed_again) wrong["twice"] = "its device was opened before the crash, and again after";
        std::string corrupt_lines;
        for (const std::string& l : zel::split_lines(log_text))
            if (l.find("corrupt") != std::string::npos) corrupt_lines += l.substr(4) + "\n";
        bool saved = false;
        for (const auto& e : fs::directory_iterator(home / "save")) saved = saved || !e.path().filename().string().empty();
        if (!corrupt_lines.empty() || saved) wrong["corrupt"] = corrupt_lines + (saved ? "(a copy under save/)" : "");
        // Temporaries: hidden ones in the request folders, and the one a
        // hand-over mark is written in (tmp/RIDnnnn.sent.XXXXXX). tmp/.gone
        // is no stray: what the start puts aside waits there for its
        // background unlink, which a stop may interrupt (the next start
        // goes on with it).
        std::string strays, mark_temps;
        for (const char* dir : {"queues", "reports", "indices", "tmp", "save"}) {
            if (!fs::exists(home / dir)) continue;
            for (const auto& e : fs::directory_iterator(home / dir)) {
                std::string name = e.path().filename().string();
                std::string rel = std::string(dir) + "/" + name;
                if (name.starts_with(".") && !hidden_before.contains(rel) && rel != "tmp/.gone" &&
                    !(e.is_directory() && fs::is_empty(e.path())))
                    strays += rel + " ";
                if (name.starts_with("RID") && name.find(".sent.") != std::string::npos) mark_temps += rel + " ";
            }
        }
        if (!strays.empty()) wrong["stray"] = strays;
        if (!mark_temps.empty()) wrong["stray-mark"] = mark_temps;
        if (home.read("printers/" + dest + "/configuration").find("Enabled: y") == std::string::npos)
            wrong["disabled"] = "the printer is disabled";
        if (stv == "9" || stv == "3" || stv == "4") wrong["stuck"] = "the request is left at ST " + stv;
        {
            const bool q = home.exists("queues/" + rid), rep = home.exists("reports/" + rid),
                       idx = home.exists("indices/" + rid);
            std::string partner;
            if (rep && !q) partner += "a report without its request; ";
            if (idx && !q) partner += "a page index without its request; ";
            if (q && !rep && stv != "5") partner += "a request (ST " + stv + ") without its report; ";
            if (life.indexed && q && rep && !idx && stv != "5") partner += "a request (ST " + stv + ") without its page index; ";
            if (!partner.empty()) wrong["partner"] = partner;
        }
        if (log_text.find("Cannot load the configuration of printer " + dest) != std::string::npos) {
            // The printer is out of the scheduler's table: a request for it
            // would wait for good, so the submission must refuse it.
            auto lp = zeltest::run({home / "bin/zellp", "-d", dest, input}, env, {}, 30s);
            if (lp.exit_code == 0) wrong["lost-printer"] = "the start could not load the printer, and zellp took a request for it: " + lp.out;
            for (const auto& e : fs::directory_iterator(home / "queues"))
                if (e.path().filename().string() != rid) fs::remove(e.path());
            for (const char* dir : {"reports", "indices"})
                for (const auto& e : fs::directory_iterator(home / dir))
                    if (e.path().filename().string().find(rid.substr(3)) == std::string::npos) fs::remove(e.path());
        }
        receiver.reset();

        for (const auto& [check, what] : wrong) {
            std::ostringstream where;
            for (const auto& [m, call] : st.origins)
                where << "\n    " << crashfs::model_name(m) << ", after call " << call << ": "
                      << (call < 0 ? std::string("(before the first call)") : described[static_cast<std::size_t>(call)]);
            failures.push_back(std::string(life.name) + " [" + check + "] " + what + where.str() +
                               "\n  the start's log:\n" + log_text);
        }
    }
    for (const std::string& f : failures) ADD_FAILURE() << f;
}

// The traced run of a command: the scheduler started, the command run (its
// exit status after it on the output file), the scheduler stopped.
const char* kCommandDriver = R"(H=$1; OUT=$2; shift 2
"$H/bin/zelsched" >/dev/null 2>&1 || exit 10
n=0
until grep -q "Print scheduler started" "$H/messages/messages" 2>/dev/null; do
  n=$((n+1)); [ $n -gt 1200 ] && exit 11; sleep 0.05
done
"$@" >"$OUT" 2>&1
echo "exit $?" >>"$OUT"
"$H/bin/zelshut" >/dev/null 2>&1
)";

void CrashStates::run_command_life(Command what) {
    const bool cancel = what == Command::cancel;
    const bool define = what == Command::define;
    // A guard's command: the change is the scheduler's write of a printer's
    // or a class's file.
    const bool guard = !cancel && !define;
    const char* life_name = cancel ? "Cancel"
                            : define ? "Define"
                            : what == Command::disable ? "Disable"
                            : what == Command::reject ? "Reject"
                                                      : "AcceptClass";
    const std::string program = cancel ? "zelcancel"
                                : define ? "lpadmin"
                                : what == Command::disable ? "zeldisable"
                                : what == Command::reject ? "zelreject"
                                                          : "zelaccept";
    // interfaces/ belongs to a definition's life.
    std::set<std::string> skip = kSkip;
    if (define) skip.erase("interfaces");

    std::string rid;
    std::vector<std::string> command;
    if (guard) {
        auto r = zeltest::run({home / "bin/lpadmin", "-p", "office", "-v" + (home / "output"), "-omode=directory",
                               "-onobanner", "-osleep=0"},
                              env);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        if (what == Command::disable) {
            ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-doffice"}, env).exit_code, 0);
        }
        if (what == Command::accept_class) home.write("classes/grp", ".reject\noffice\n");
        command = {home / ("bin/" + program), what == Command::accept_class ? "-dgrp" : "-doffice"};
    } else if (cancel) {
        // A printer left disabled (as lpadmin makes it): the request waits.
        auto r = zeltest::run({home / "bin/lpadmin", "-p", "office", "-v" + (home / "output"), "-omode=directory",
                               "-onobanner", "-osleep=0"},
                              env);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        home.write("work/letter.txt", "a letter to cancel\n");
        r = zeltest::run({home / "bin/zellp", "-d", "office", home / "work/letter.txt"}, env);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        std::size_t at = r.out.find("RID");
        ASSERT_NE(at, std::string::npos) << r.out;
        rid = r.out.substr(at, 7);
        ASSERT_EQ(home.queue_key(rid, "ST"), "0");
        command = {home / "bin/zelcancel", "-i" + rid};
    } else {
        command = {home / "bin/lpadmin", "-p", "office", "-v" + (home / "output"), "-omode=directory", "-onobanner",
                   "-osleep=0"};
    }
    const std::string model = home.read("model/lpstandard");
    ASSERT_FALSE(model.empty());

    crashfs::Tree snapshot = crashfs::read_tree(home.path(), skip);
    home.write("work/driver.sh", kCommandDriver, 0755);
    const std::string log = home / "work/trace.log";
    std::vector<std::string> traced{"/usr/bin/strace", "-f", "-y", "-qq", "-s", "1000000", "-o", log, "-e",
                                    "trace=openat,open,creat,write,pwrite64,writev,pwritev,pwritev2,ftruncate,truncate,"
                                    "rename,renameat,renameat2,link,linkat,unlink,unlinkat,mkdir,mkdirat,rmdir,fsync,"
                                    "fdatasync,syncfs,sync,lseek,close,dup,dup2,dup3,fchmod,chmod,fchmodat,exit_group,"
                                    "execve,clone,clone3,fork,vfork",
                                    "/bin/sh", home / "work/driver.sh", home.path(), home / "work/command.out"};
    // Each fsync (the folder syncs) starts a second late, as on a busy
    // machine: a sync the scheduler makes after the change shows, in its
    // own time, comes after the command's answer, and only a sync the
    // command waits for comes before it.
    if (!define) traced.insert(traced.begin() + 1, {"-e", "inject=fsync:delay_enter=1000000"});
    traced.insert(traced.end(), command.begin(), command.end());
    auto r = zeltest::run(traced, env, {}, 180s);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string said = home.read("work/command.out");
    ASSERT_NE(said.find("exit 0"), std::string::npos) << said;
    // The state each life's command makes (a guard's: the printer's or the
    // class's line; "" when the file cannot be read or holds no such line).
    auto guard_state = [&]() -> std::string {
        if (what == Command::accept_class) {
            std::vector<std::string> l = zel::split_lines(home.read("classes/grp"));
            return l == std::vector<std::string>{".accept", "office"}   ? "accept"
                   : l == std::vector<std::string>{".reject", "office"} ? "reject"
                                                                        : "";
        }
        const std::string key = what == Command::disable ? "Enabled: " : "Status: ";
        for (const std::string& l : zel::split_lines(home.read("printers/office/configuration")))
            if (l.starts_with(key)) return l.substr(key.size());
        return "";
    };
    const std::string wanted = what == Command::disable ? "n" : what == Command::reject ? "reject" : "accept";
    if (cancel) ASSERT_EQ(home.queue_key(rid, "ST"), "5") << home.read("messages/messages");
    else if (define) ASSERT_TRUE(home.exists("printers/office/configuration"));
    else ASSERT_EQ(guard_state(), wanted) << home.read("messages/messages");

    std::string trace_text;
    ASSERT_EQ(zel::read_file(log, trace_text, 512 << 20), 0);
    std::vector<zeltest::TraceCall> calls = zeltest::read_trace(trace_text);
    ASSERT_GT(calls.size(), 50u);

    // The states, each with whether the command had ended with 0 by then.
    crashfs::Replay replay(home.path(), snapshot, skip);
    std::unordered_map<std::string, std::size_t> index_of;
    std::vector<State> states;
    std::vector<std::string> described(calls.size());
    bool acked = false;
    long command_pid = -1;
    auto record = [&](long call) {
        for (Model m : crashfs::kModels) {
            crashfs::Tree t = replay.crash_state(m);
            std::string k = key_of(t, acked, false, false);
            auto it = index_of.find(k);
            if (it == index_of.end()) {
                index_of.emplace(k, states.size());
                states.push_back(State{std::move(t), acked, false, false, {{m, call}}});
            } else {
                states[it->second].origins.emplace_back(m, call);
            }
        }
    };
    record(-1);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const zeltest::TraceCall& c = calls[i];
        bool changed = replay.apply(c);
        std::string prog = replay.program_of(c.pid);
        described[i] = prog + ": " + c.call.substr(0, 220);
        if (c.name == "execve" && prog == program && c.result == "0" && command_pid < 0) command_pid = c.pid;
        if (c.name == "exit_group" && c.pid == command_pid && c.args.size() == 1 && c.args[0] == "0") {
            acked = true;
            changed = true;
        }
        if (changed) record(static_cast<long>(i));
    }
    ASSERT_TRUE(replay.problems().empty()) << replay.problems().front();
    ASSERT_TRUE(acked) << "no exit 0 of " << program << " in the trace";

    std::vector<std::size_t> chosen;
    if (states.size() <= kStateBudget || env_on("ZEL_CRASH_ALL_STATES")) {
        for (std::size_t i = 0; i < states.size(); ++i) chosen.push_back(i);
    } else {
        for (std::size_t k = 0; k < kStateBudget; ++k) chosen.push_back(k * (states.size() - 1) / (kStateBudget - 1));
        chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    }
    std::cout << life_name << ": " << calls.size() << " calls, " << states.size() << " distinct crash states, "
              << chosen.size() << " recovered\n";

    std::vector<std::string> failures;
    for (std::size_t s : chosen) {
        const State& st = states[s];
        crashfs::write_tree(home.path(), st.tree, skip, 3600);
        for (const auto& e : fs::directory_iterator(home / "output")) fs::remove_all(e.path());
        home.write("messages/messages", "");
        std::map<std::string, std::string> wrong;
        std::string started = zeltest::start_scheduler(home, env);
        if (!started.empty()) {
            wrong["stuck"] = "the scheduler did not start: " + started;
        } else {
            auto shut = zeltest::run({home / "bin/zelshut"}, env, {}, 60s);
            if (shut.exit_code != 0) wrong["stuck"] = "zelshut ended with " + std::to_string(shut.exit_code) + shut.err;
        }
        std::string log_text;
        for (const std::string& l : zel::split_lines(home.read("messages/messages")))
            if (l.find("Scheduler command") == std::string::npos && l.find("cache") == std::string::npos)
                log_text += "    " + l + "\n";
        if (guard) {
            const std::string now = guard_state();
            if (now.empty() || log_text.find("Cannot load the configuration of printer office") != std::string::npos)
                wrong["torn"] = "the file of " + std::string(what == Command::accept_class ? "the class" : "the printer") +
                                " is not whole: " + (what == Command::accept_class ? home.read("classes/grp")
                                                                                     : home.read("printers/office/configuration"));
            else if (st.acknowledged && now != wanted)
                wrong["undone"] = program + " was acknowledged (exit 0), and the file says " + now;
        } else if (cancel) {
            std::string stv = home.exists("queues/" + rid) ? home.queue_key(rid, "ST") : "";
            if (st.acknowledged && stv != "5")
                wrong["undone"] = "the cancel was acknowledged (exit 0), and the request is at ST " + stv;
            else if (stv != "0" && stv != "5")
                wrong["state"] = "the request is at ST \"" + stv + "\"";
            if (!fs::is_empty(home / "output")) wrong["printed"] = "the request printed";
        } else {
            const bool conf = home.exists("printers/office/configuration");
            std::string half;
            if (conf) {
                if (!home.exists("interfaces/office")) half += "no interface script; ";
                else if (home.read("interfaces/office") != model) half += "an interface script that is not the model's; ";
                if (!home.exists("printers/office/accessories")) half += "no accessories; ";
                if (!home.exists("printers/office/lock")) half += "no lock file; ";
                if (log_text.find("Cannot load the configuration of printer office") != std::string::npos)
                    half += "a configuration the start could not load; ";
            }
            if (!half.empty()) wrong["half"] = "a printer with its configuration and " + half;
            if (st.acknowledged && !conf) wrong["gone"] = "lpadmin acknowledged (exit 0), and the printer is gone";
        }
        for (const auto& [check, what] : wrong) {
            std::ostringstream where;
            for (const auto& [m, call] : st.origins)
                where << "\n    " << crashfs::model_name(m) << ", after call " << call << ": "
                      << (call < 0 ? std::string("(before the first call)") : described[static_cast<std::size_t>(call)]);
            failures.push_back(std::string(life_name) + " [" + check + "] " + what + where.str() +
                               "\n  the start's log:\n" + log_text);
        }
    }
    for (const std::string& f : failures) ADD_FAILURE() << f;
}

// ---------------------------------------------------------------------------
// The LPD server's life: a peer's job received, queued by zellp and
// acknowledged, the peer taking the answer; every call of the server and its
// zellp recorded. In each state a crash can leave, the server is started
// again and the peer sends the same job once more, taking the answer:
//   twice     a state after the answer was sent (or the job's note was
//             synced after zellp) and before the answer was known taken: the
//             copy is one sent again (the peer may never have had the
//             answer), and must not be queued a second time;
//   reprint   a state after the connection process ended (the peer had
//             taken the answer, and the mark that says so is synced before
//             that end): the copy is a reprint, and is queued again (between
//             the mark's writing and that end either is right);
//   lost      in no state is the job gone after the copy was sent (before
//             the note's sync a crash may have the copy queued twice: the
//             moment between zellp's request reaching the disk and the
//             note's sync).

// The traced run: the server started, and stopped once the test's client
// has sent its job and the connection has ended (work/done).
const char* kLpdDriver = R"(H=$1
"$H/bin/zellpdser" localhost >/dev/null 2>&1 || exit 10
n=0
until [ -e "$H/work/done" ]; do
  n=$((n+1)); [ $n -gt 2400 ] && exit 11; sleep 0.05
done
"$H/bin/zellpdshut" >/dev/null 2>&1
)";

// Sends one job from 127.0.0.2 (another host) to the queue, taking every
// answer: the answer to its last file, -1 when the connection failed.
int send_lpd_job(const std::string& queue, const std::string& data) {
    lpdtest::Lpd c("127.0.0.2");
    if (!c.ok()) return -1;
    const std::string cf = "H127.0.0.2\nPfred\nJledger\nfdfA321127.0.0.2\n";
    auto step = [&](const std::string& line, const std::string& body) {
        if (!c.send(line) || c.byte() != 0) return false;
        return c.send(body + '\0');
    };
    if (!c.send("\x02" + queue + "\n") || c.byte() != 0) return -1;
    if (!step(lpdtest::count_line('\x02', cf.size(), "cfA321127.0.0.2"), cf) || c.byte() != 0) return -1;
    if (!step(lpdtest::count_line('\x03', data.size(), "dfA321127.0.0.2"), data)) return -1;
    return c.byte();
}

void CrashStates::run_lpd_life() {
    // The server's zellp queues without a scheduler to tell.
    zel::env_set(env, "TVXNOTUP", "1");
    auto r = zeltest::run({home / "bin/lpadmin", "-p", "office", "-v" + (home / "output"), "-omode=directory",
                           "-onobanner", "-osleep=0"},
                          env);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string data;
    for (int i = 0; i < 40; ++i) data += "ledger line " + std::to_string(i) + "\n";
    auto copies = [&] {
        std::size_t n = 0;
        if (!fs::exists(home / "reports")) return n;
        for (const auto& e : fs::directory_iterator(home / "reports"))
            n += home.read("reports/" + e.path().filename().string()) == data &&
                 home.exists("queues/" + e.path().filename().string());
        return n;
    };
    auto stop_server = [&] {
        zeltest::run({home / "bin/zellpdshut", "-i"}, env, {}, 30s);
        zeltest::wait_until([] { return zel::islpdup() != 1; }, 30s);
    };

    crashfs::Tree snapshot = crashfs::read_tree(home.path(), kSkip);
    home.write("work/driver.sh", kLpdDriver, 0755);
    const std::string log = home / "work/trace.log";
    int answer = -2;
    std::thread peer([&] {
        if (!zeltest::wait_until([] { return zel::islpdup() == 1; }, 60s)) {
            home.write("work/done", "");
            return;
        }
        answer = send_lpd_job("office", data);
        // The connection's end (its note marked) before the server's stop.
        const int daemon = zel::lock_holder(zel::kLpdLockFile);
        zeltest::wait_until([&] { return daemon > 0 && zeltest::children_pids(daemon).empty(); }, 60s);
        home.write("work/done", "");
    });
    r = zeltest::run({"/usr/bin/strace", "-f", "-y", "-qq", "-s", "1000000", "-o", log, "-e",
                      "trace=openat,open,creat,write,pwrite64,writev,pwritev,pwritev2,ftruncate,truncate,rename,renameat,"
                      "renameat2,link,linkat,unlink,unlinkat,mkdir,mkdirat,rmdir,fsync,fdatasync,syncfs,sync,lseek,"
                      "close,dup,dup2,dup3,fchmod,chmod,fchmodat,sendto,exit_group,execve,clone,clone3,fork,vfork",
                      "/bin/sh", home / "work/driver.sh", home.path()},
                     env, {}, 180s);
    peer.join();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_EQ(answer, 0) << home.read("messages/messages");
    ASSERT_EQ(copies(), 1u) << home.read("messages/messages");

    std::string trace_text;
    ASSERT_EQ(zel::read_file(log, trace_text, 512 << 20), 0);
    std::vector<zeltest::TraceCall> calls = zeltest::read_trace(trace_text);
    ASSERT_GT(calls.size(), 50u);

    // The flags of a state: noted (the note synced after zellp), answered
    // (the last answer sent), mark_written (the mark that it was taken),
    // ended (the connection process that answered has ended).
    crashfs::Replay replay(home.path(), snapshot, kSkip);
    std::unordered_map<std::string, std::size_t> index_of;
    struct LpdState {
        crashfs::Tree tree;
        bool noted, answered, mark_written, ended;
        std::vector<std::pair<Model, long>> origins;
    };
    std::vector<LpdState> states;
    std::vector<std::string> described(calls.size());
    bool zellp_ended = false, noted = false, answered = false, mark_written = false, ended = false;
    std::set<long> zellps;
    long answerer = -1;
    auto record = [&](long call) {
        for (Model m : crashfs::kModels) {
            crashfs::Tree t = replay.crash_state(m);
            std::string k = key_of(t, noted, answered, ended) + (mark_written ? "W" : "w");
            auto it = index_of.find(k);
            if (it == index_of.end()) {
                index_of.emplace(k, states.size());
                states.push_back(LpdState{std::move(t), noted, answered, mark_written, ended, {{m, call}}});
            } else {
                states[it->second].origins.emplace_back(m, call);
            }
        }
    };
    auto on_note = [&](const zeltest::TraceCall& c) {
        return !c.args.empty() && zeltest::trace_fd_path(c.args[0]).starts_with(home / "tmp/peerjob.");
    };
    record(-1);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const zeltest::TraceCall& c = calls[i];
        bool changed = replay.apply(c);
        std::string prog = replay.program_of(c.pid);
        described[i] = prog + ": " + c.call.substr(0, 220);
        if (c.name == "execve" && prog == "zellp" && c.result == "0") zellps.insert(c.pid);
        if (c.name == "exit_group" && zellps.contains(c.pid)) zellp_ended = true;
        const bool sync = c.name == "fsync" || c.name == "fdatasync";
        if (prog == "zellpdser" && zellp_ended && !answered && sync && on_note(c) && !noted) {
            noted = true;
            changed = true;
        }
        if (prog == "zellpdser" && zellp_ended && c.name == "sendto" && !answered) {
            answered = true;
            answerer = c.pid;
            changed = true;
        }
        if (answered && c.name == "write" && on_note(c) && c.call.find("@@ack ") != std::string::npos) {
            mark_written = true;
            changed = true;
        }
        if (answered && c.name == "exit_group" && c.pid == answerer && !ended) {
            ended = true;
            changed = true;
        }
        if (changed) record(static_cast<long>(i));
    }
    ASSERT_TRUE(replay.problems().empty()) << replay.problems().front();
    ASSERT_TRUE(answered) << "no answer after zellp in the trace";
    ASSERT_TRUE(ended) << "no end of the connection process in the trace";

    std::vector<std::size_t> chosen;
    if (states.size() <= kStateBudget || env_on("ZEL_CRASH_ALL_STATES")) {
        for (std::size_t i = 0; i < states.size(); ++i) chosen.push_back(i);
    } else {
        for (std::size_t k = 0; k < kStateBudget; ++k) chosen.push_back(k * (states.size() - 1) / (kStateBudget - 1));
        chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    }
    std::cout << "LpdResend: " << calls.size() << " calls, " << states.size() << " distinct crash states, "
              << chosen.size() << " recovered\n";

    std::vector<std::string> failures;
    for (std::size_t s : chosen) {
        const LpdState& st = states[s];
        crashfs::write_tree(home.path(), st.tree, kSkip, 3600);
        home.write("messages/messages", "");
        std::map<std::string, std::string> wrong;
        std::string before;
        for (const auto& [p, e] : st.tree)
            if (p.starts_with("tmp/peerjob") || p.starts_with("queues/")) before += p + ":\n" + e.data + "\n";
        auto started = zeltest::run({home / "bin/zellpdser", "localhost"}, env, {}, 30s);
        if (started.exit_code != 0 || !zeltest::wait_until([] { return zel::islpdup() == 1; }, 30s)) {
            wrong["stuck"] = "the server did not start: " + started.err;
        } else {
            const int again = send_lpd_job("office", data);
            const std::size_t n = copies();
            if (again != 0) wrong["refused"] = "the copy sent after the crash got " + std::to_string(again);
            if (n == 0) wrong["lost"] = "no request holds the job";
            if ((st.noted || st.answered) && !st.mark_written && n != 1)
                wrong["twice"] = std::string(st.answered ? "the answer was sent" : "the job's note was synced") +
                                 " before the crash, and the copy sent again made " + std::to_string(n) + " requests";
            if (st.ended && n != 2)
                wrong["reprint"] = "the connection that answered had ended before the crash, and the reprint made " +
                                   std::to_string(n) + " requests in all";
            if (n > 2) wrong["thrice"] = std::to_string(n) + " requests";
        }
        stop_server();
        std::string log_text;
        for (const std::string& l : zel::split_lines(home.read("messages/messages"))) log_text += "    " + l + "\n";
        for (const auto& [check, what] : wrong) {
            std::ostringstream where;
            for (const auto& [m, call] : st.origins)
                where << "\n    " << crashfs::model_name(m) << ", after call " << call << ": "
                      << (call < 0 ? std::string("(before the first call)") : described[static_cast<std::size_t>(call)]);
            failures.push_back("LpdResend [" + check + "] " + what + where.str() + "\n  the server's log:\n" + log_text + "  the notes and queue files of the state:\n" + before);
        }
    }
    for (const std::string& f : failures) ADD_FAILURE() << f;
}

TEST_F(CrashStates, DirectoryPrinter) { run_life({"DirectoryPrinter", false, false}); }
TEST_F(CrashStates, DirectoryPrinterIndexed) { run_life({"DirectoryPrinterIndexed", true, false}); }
// The banner word given at submission: the dispatcher adds none, so the
// job's end keeps every line's length and is written in place.
TEST_F(CrashStates, DirectoryPrinterEndInPlace) { run_life({"DirectoryPrinterEndInPlace", false, false, "nobanner"}); }
// The folder is part of the states: once printed, the job's file is whole
// under its name, and no unfinished file of the job is left behind.
TEST_F(CrashStates, DirectoryPrinterFolder) {
    run_life({"DirectoryPrinterFolder", false, false, "", true});
}
TEST_F(CrashStates, RemotePrinterHandOver) { run_life({"RemotePrinterHandOver", false, true}); }
TEST_F(CrashStates, CancelAcknowledged) { run_command_life(Command::cancel); }
TEST_F(CrashStates, PrinterDefinition) { run_command_life(Command::define); }
TEST_F(CrashStates, DisableAcknowledged) { run_command_life(Command::disable); }
TEST_F(CrashStates, RejectAcknowledged) { run_command_life(Command::reject); }
TEST_F(CrashStates, ClassAcceptAcknowledged) { run_command_life(Command::accept_class); }
// A peer's LPD job: a copy sent again after a crash is queued once while its
// answer may have been lost, and again once the answer was known taken.
TEST_F(CrashStates, LpdResend) { run_lpd_life(); }

}  // namespace
