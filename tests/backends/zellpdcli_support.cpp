// Test support for zellpdcli: home tree, arguments, the recording LPD server
// and LPRng's lpd.
#include "zellpdcli_support.h"

#include "zelspawn.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zlt {

// A file that is missing or unreadable gives an empty string, not an error; peer_port() relies on
// this to tell that no client has connected yet.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {

// Opens and closes the file for each piece, so the parent process can read what has arrived while
// the server child is still running. A failed open drops the piece silently.
void append_file(const std::string& path, const char* data, std::size_t len) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    (void)!::write(fd, data, len);
    ::close(fd);
}

void write_text(const std::string& path, const std::string& text, mode_t mode = 0644) {
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the mode changes. The chmod sets the exact mode whatever the umask, also on a file that
    // already existed.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

// `rcvbuf` above 0 fixes the receive buffer of the connections (no growth):
// a slow receiver then holds the sender back instead of taking megabytes
// into its buffer.
int listen_on(int port, int rcvbuf = 0) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Set before listen(), because accepted connections take their buffer size from the listening
    // socket.
    if (rcvbuf > 0) ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 5) != 0)
        throw std::runtime_error(std::string("recording server cannot listen: ") + std::strerror(errno));
    return s;
}

// The server side of one connection, run in the child.
int serve(int listener, const std::string& dir, const Plan& plan) {
    // Takes a single connection. The result is 1 only when accept() fails; a job refused, broken
    // off or complete ends with 0, so tests must look at the recorded stream to tell these apart.
    int c = ::accept(listener, nullptr, nullptr);
    if (c < 0) return 1;
    struct sockaddr_in peer {};
    socklen_t len = sizeof peer;
    ::getpeername(c, reinterpret_cast<sockaddr*>(&peer), &len);
    // Written before the first read, so the port is known even if the client sends nothing.
    write_text(dir + "/port", std::to_string(ntohs(peer.sin_port)));
    const std::string stream = dir + "/stream";

    // Appends exactly n bytes to `got`, or returns false at end of connection or on an error; what
    // came before that is already recorded. No read asks for more than is still due, so the next
    // command stays in the socket: for n = 5001 the reads ask for at most 4096 bytes, then for the
    // rest.
    auto read_n = [&](std::string& got, std::size_t n, int pause_ms = 0) {
        char buf[4096];
        while (n > 0) {
            ssize_t r = ::read(c, buf, std::min(n, sizeof buf));
            if (r <= 0) return false;
            append_file(stream, buf, static_cast<std::size_t>(r));
            got.append(buf, static_cast<std::size_t>(r));
            n -= static_cast<std::size_t>(r);
            if (pause_ms > 0) ::usleep(static_cast<useconds_t>(pause_ms) * 1000);
        }
        return true;
    };
    // Reads byte by byte so as not to run past the newline into file data. The newline stays in
    // `line`.
    auto read_line = [&](std::string& line) {
        line.clear();
        for (;;) {
            std::string one;
            if (!read_n(one, 1)) return false;
            line += one;
            if (one == "\n") return true;
        }
    };
    // Records whatever still comes until the client closes, keeping nothing in memory. Its 0
    // serves as the result of serve().
    auto drain = [&] {
        std::string rest;
        while (read_n(rest, 1)) rest.clear();
        return 0;
    };
    // Returns true only if the job is to go on; on false serve() ends. Steps count from 1, so the
    // 0 defaults of close_at and hang_up_after match none, and step 1 is answered with acks[0].
    // close_at is tested first and so wins over silent.
    auto answer = [&](int step) {
        if (plan.close_at == step) {
            ::close(c);
            return false;
        }
        if (plan.silent) {
            drain();
            return false;
        }
        char ack = plan.acks[static_cast<std::size_t>(step - 1)];
        (void)!::write(c, &ack, 1);
        // Any byte but zero is a refusal. The connection stays open for reading, so anything the
        // client sends after being refused shows up in the stream.
        if (ack != 0) {
            drain();
            return false;
        }
        if (plan.hang_up_after == step) {
            ::close(c);
            return false;
        }
        return true;
    };

    // The steps run in a fixed order, data file before control file. The command bytes are
    // recorded but not checked; a test finds a wrong one by comparing the stream.
    std::string line, body;
    if (!read_line(line) || !answer(1)) return 0;
    if (!read_line(line) || !answer(2)) return 0;
    // Skips the command byte and stops at the blank: "\x035 dfA123alpha\n" gives 5. Then 6 bytes
    // are read, the file and the zero byte that ends it.
    std::size_t size = std::strtoull(line.c_str() + 1, nullptr, 10);
    if (!read_n(body, size + 1, plan.pause_ms) || !answer(3)) return 0;
    if (!read_line(line) || !answer(4)) return 0;
    size = std::strtoull(line.c_str() + 1, nullptr, 10);
    // read_n() appends, so the data file has to go first. The control file is read without the
    // pause.
    body.clear();
    if (!read_n(body, size + 1) || !answer(5)) return 0;
    return drain();
}

}  // namespace

Recorder::Recorder(const std::string& dir, Plan plan) : dir_(dir) {
    // Listening starts before the fork, so a client may connect at once and waits in the backlog
    // until the child accepts. The parent then closes its copy; otherwise the port would stay open
    // after the child's end.
    int listener = listen_on(515, plan.pause_ms > 0 ? 65536 : 0);
    pid_ = zeltest::fork_run([&] { return serve(listener, dir_, plan); });
    ::close(listener);
}

Recorder::~Recorder() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string Recorder::stream() const { return read_text(dir_ + "/stream"); }

int Recorder::peer_port() const {
    std::string p = read_text(dir_ + "/port");
    return p.empty() ? -1 : std::atoi(p.c_str());
}

// Gives the child's exit code, -1 if a signal ended it, or -2 if it is still running at the limit.
// After -2 pid_ is kept, so the destructor still kills and reaps the child; once reaped, pid_ is
// -1 and the destructor leaves it alone.
int Recorder::wait(std::chrono::milliseconds limit) {
    int status = 0;
    bool done = zeltest::wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!done) return -2;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CliEnv::CliEnv() {
    struct utsname un {};
    ::uname(&un);
    local_host = std::string(un.nodename).substr(0, 31);
    mode("system");
    qid = ::msgget(home.key(), IPC_CREAT | 0666);
    if (qid < 0) throw std::runtime_error("msgget failed");
    // Neither '0' nor '1', the values tests look for in the lock byte, so an untouched lock can be
    // told from a released one.
    home.write("printers/lp1/lock", "x\n", 0644);
    home.write("constants/lpdtimeout", "30\n");
    env = home.env();
    zel::env_set(env, "DEVICE", "127.0.0.1!queue1");
    zel::env_set(env, "EXIT_FILE", home / "exitfile");
    zel::env_set(env, "DATATYPE", "simple");
    zel::env_set(env, "COPYBREAK", "no");
    zel::env_set(env, "FILEBREAK", "no");
    // Absent at the start of each test, whatever home.env() holds; a test that needs one calls
    // set().
    for (const char* v : {"TERM", "FILTER2", "FFEFILE", "BANNER", "RAW", "PURGE", "OPTION_LIST", "PT"})
        zel::env_unset(env, v);
}

std::vector<zel::sched_msg> CliEnv::messages() const {
    std::vector<zel::sched_msg> out;
    zel::SchedMsgBuf m{};
    while (::msgrcv(qid, &m, zel::kSchedMsgSize, 0, IPC_NOWAIT) == zel::kSchedMsgSize) out.push_back(m.body);
    return out;
}

void CliEnv::mode(const std::string& m) const {
    home.write("printers/lp1/configuration", "Mode: " + m + "\nDevice: srv!queue1\nTerminfo: dumb\n");
}

std::vector<std::string> CliEnv::argv(const CliArgs& a) const {
    std::vector<std::string> v{home / "bin/zellpdcli", a.delay, a.host_user, a.printer,
                               a.home.empty() ? home.path() : a.home, a.lines, a.number, a.restart, a.rid,
                               a.form, a.control, a.banner.empty() ? home / "tmp/banner" : a.banner,
                               a.lf, a.title, a.copies};
    // Left out when empty, not passed as an empty string, so the program gets fourteen arguments
    // by default.
    if (!a.extra.empty()) v.push_back(a.extra);
    return v;
}

zeltest::RunResult CliEnv::run(const CliArgs& a, std::chrono::milliseconds limit) const {
    return zeltest::run(argv(a), env, {}, limit);
}

void CliEnv::set(const std::string& name, const char* value) {
    if (value == nullptr)
        zel::env_unset(env, name);
    else
        zel::env_set(env, name, value);
}

std::string CliEnv::exit_file() const { return home.read("exitfile"); }

void CliEnv::record_event(const std::string& name) const {
    // The script writes under a temporary name and renames it, so once the .out file exists its
    // content is complete and a test may read it.
    home.write("event/" + name,
               "#!/bin/sh\nenv > \"$LPHOME/event/" + name + ".tmp\"\nmv \"$LPHOME/event/" + name +
                   ".tmp\" \"$LPHOME/event/" + name + ".out\"\n",
               0755);
}

std::string job_stream(const std::string& queue, const std::string& data, const std::string& control,
                       const std::string& host) {
    std::string s = "\x02" + queue + "\n";
    s += "\x03" + std::to_string(data.size()) + " dfA123" + host + "\n";
    s += data;
    // Added as a char: a "\0" literal would append nothing. The announced size leaves this byte
    // out, so "data\n" is announced as 5 and takes 6 bytes.
    s += '\0';
    s += "\x02" + std::to_string(control.size()) + " cfA123" + host + "\n";
    s += control;
    s += '\0';
    return s;
}

std::string plain_control(const std::string& host, const std::string& user, const std::string& job_name,
                          bool raw) {
    // The name after f or l must equal the data file name in job_stream(): host alpha gives
    // "fdfA123alpha", or "ldfA123alpha" when raw.
    return "H" + host + "\nP" + user + "\nJ" + job_name + "\n" + (raw ? "l" : "f") + "dfA123" + host + "\nN" +
           job_name + "\nC" + host + "\n";
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/zlt.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    ::chmod(path_.c_str(), 0777);
}

TempDir::~TempDir() {
    // With an error code remove_all() does not throw on a failed removal, which in a destructor
    // would end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

bool Lprng::installed() { return ::access("/usr/sbin/lpd", X_OK) == 0 && ::access("/etc/lprng/lpd.conf", F_OK) == 0; }

Lprng::Lprng(const std::string& dir) : dir_(dir) {
    fs::create_directories(dir_ + "/spool/q1");
    ::chmod((dir_ + "/spool").c_str(), 0777);
    ::chmod((dir_ + "/spool/q1").c_str(), 0777);
    // Created beforehand and writable by all, like the spool directories, so that lpd can write
    // under another user id.
    write_text(dir_ + "/out", "", 0666);
    write_text(dir_ + "/lpd.conf",
               "printcap_path=" + dir_ + "/printcap\nlpd_printcap_path=" + dir_ + "/printcap\nlockfile=" + dir_ +
                   "/lpd.lock\nperms_path=" + dir_ + "/lpd.perms\nunix_socket_path=off\nlpd_listen_port=515\n");
    write_text(dir_ + "/lpd.perms", "DEFAULT ACCEPT\n");
    write_text(dir_ + "/printcap", "q1|localhost:sd=" + dir_ + "/spool/q1:lp=" + dir_ + "/out:sh:mx=0\n");
    const std::string conf = dir_ + "/lpd.conf", perms = dir_ + "/lpd.perms", log = dir_ + "/lpd.log";
    // The child leaves only through exec or _exit, so it never runs the test's own code or
    // destructors: 120 means the mounts failed, 127 that lpd could not be started.
    pid_ = ::fork();
    if (pid_ == 0) {
        // Our configuration over the host's, seen by this process alone.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(conf.c_str(), "/etc/lprng/lpd.conf", nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(perms.c_str(), "/etc/lprng/lpd.perms", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(120);
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execl("/usr/sbin/lpd", "lpd", "-F", "-P", "off", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Polls until port 515 accepts a connection, then closes it without sending anything. A failed
    // start does not throw: ready() stays false after 15 seconds.
    ready_ = zeltest::wait_until(
        [] {
            int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            struct sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(515);
            bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(s);
            return ok;
        },
        std::chrono::seconds(15));
}

Lprng::~Lprng() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // The poll also reaps lpd. If it is still there after 5 seconds, the right side kills it
        // and waits, so no process is left holding the port.
        zeltest::wait_until([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, std::chrono::seconds(5)) ||
            (::kill(pid_, SIGKILL), ::waitpid(pid_, nullptr, 0), true);
    }
}

std::string Lprng::output() const { return read_text(dir_ + "/out"); }

}  // namespace zlt
