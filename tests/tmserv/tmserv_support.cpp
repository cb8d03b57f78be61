// Test support for zeltmserv: listener, home tree, arguments and start.
#include "tmserv_support.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zts {

namespace {
// Binds with port 0, so the kernel picks a free port; getsockname then reads the choice back into
// `port`. The caller owns the returned descriptor and must close it.
int bound_socket(int rcvbuf, int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Set before listen, because accepted connections take their buffer size from the listening
    // socket. With 0 the system default stays.
    if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind failed");
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}
}  // namespace

Listener::Listener(std::size_t stop_after, int rcvbuf) : stop_after_(stop_after) {
    fd_ = bound_socket(rcvbuf, port_);
    if (::listen(fd_, 8) != 0) throw std::runtime_error("listen failed");
    // Started last, when the socket already listens and port_ is set. A client may connect as soon
    // as the constructor returns; the backlog holds it until serve() accepts.
    thread_ = std::thread([this] { serve(); });
}

Listener::~Listener() {
    stop_ = true;
    // The join comes before the close, so serve() never polls a closed descriptor. Its polls time
    // out after 50 ms, which lets it notice stop_ soon.
    thread_.join();
    ::close(fd_);
}

// Serves one connection at a time: the inner loop stays with it until it ends or the listener
// stops. A second client waits in the backlog meanwhile and isn't counted in connections_ yet.
void Listener::serve() {
    std::vector<int> conns;
    while (!stop_) {
        struct pollfd p {fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) == 1) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++connections_;
            {
                std::lock_guard<std::mutex> lk(mu_);
                accepted_ = last_ = Clock::now();
            }
            conns.push_back(c);
            char buf[65536];
            while (!stop_) {
                // At the limit the connection stays open but unread, so the kernel's buffers fill
                // and the sender blocks. The peer's close goes unseen too, so closed() stays false
                // from here on.
                if (size() >= stop_after_) {
                    struct timespec ts {0, 20 * 1000 * 1000};
                    ::nanosleep(&ts, nullptr);
                    continue;
                }
                struct pollfd q {c, POLLIN, 0};
                if (::poll(&q, 1, 50) != 1) continue;
                // Keeps data_ from passing the limit: with stop_after_ 100000 and 65536 bytes
                // held, at most 34464 are asked for. The check above keeps `want` above 0, since a
                // read of 0 bytes would look like the peer's close.
                std::size_t want = std::min(sizeof buf, stop_after_ - size());
                ssize_t n = ::read(c, buf, want);
                if (n <= 0) {
                    closed_ = true;
                    break;
                }
                std::lock_guard<std::mutex> lk(mu_);
                data_.append(buf, static_cast<std::size_t>(n));
                last_ = Clock::now();
            }
        }
    }
    // Held open until the thread ends, so the sender doesn't see a close from this side while the
    // test runs.
    for (int c : conns) ::close(c);
}

std::string Listener::data() const {
    std::lock_guard<std::mutex> lk(mu_);
    return data_;
}

std::size_t Listener::size() const {
    std::lock_guard<std::mutex> lk(mu_);
    return data_.size();
}

// 0 when a connection came but no byte did, as accept sets both times alike. A later connection
// restarts the span, while data_ keeps growing.
double Listener::receive_span() const {
    std::lock_guard<std::mutex> lk(mu_);
    return std::chrono::duration<double>(last_ - accepted_).count();
}

// The socket is bound but never listens, and is closed again, so a connect is refused as long as
// nobody else takes the port.
int closed_port() {
    int port = 0;
    int fd = bound_socket(0, port);
    ::close(fd);
    return port;
}

TmEnv::TmEnv() : env(home.env()) {
    qid = ::msgget(home.key(), IPC_CREAT | 0666);
    if (qid < 0) throw std::runtime_error("msgget failed");
    home.write("printers/p1/lock", "0");
    home.write("constants/mail", "n\n");
    home.write("constants/acctlog", "y\n");
    home.write("attach/attachfile", "p1 " + alert.path() + " \xff \xff ");
    zel::env_set(env, "EXIT_FILE", home / "tmp/exit");
    zel::env_set(env, "REQUEST_ID", "RID0001");
    zel::env_set(env, "TITLE", "report");
    zel::env_set(env, "FORM_NAME", "standard");
    zel::env_set(env, "DATATYPE", "simple");
    zel::env_set(env, "FILEBREAK", "no");
    zel::env_set(env, "COPYBREAK", "no");
    zel::env_set(env, "SLEEP", "0");
    zel::env_set(env, "FILTER2", "none");
    zel::env_set(env, "TERM", "dumb");
    zel::env_set(env, "TVXRGROUP", "staff");
    // These could come in from the test's own environment, which home.env() passes on; a test that
    // wants one sets it in env itself.
    for (const char* v : {"FFEFILE", "TRANTABLE", "TVXFREE", "ERRNO", "LPD_ERROR_NUMBER", "TERMINFO"})
        zel::env_unset(env, v);
}

void TmEnv::device(int port, const std::string& holding) {
    device_ = "127.0.0.1!" + std::to_string(port);
    zel::env_set(env, "DEVICE", device_);
    home.write(holding_rel(), holding);
}

std::string TmEnv::holding_rel() const { return "tmp/" + device_; }

void TmEnv::report(const std::string& data) const { home.write("reports/RID0001", data, 0644); }

void TmEnv::event_recorder(const std::string& script, const std::string& out) const {
    // The script writes a .part file and renames it, so a test waiting for `out` to exist never
    // reads it half written.
    home.write("event/" + script, "#!/bin/sh\necho \"$ERRNO $LPD_ERROR_NUMBER\" > " + (home / out) + ".part\nmv " +
                                      (home / out) + ".part " + (home / out) + "\n",
               0755);
}

std::vector<std::string> TmEnv::argv(const Args& a) const {
    return {home / "bin/zeltmserv", a.delay, a.user, a.printer, a.home.empty() ? home.path() : a.home,
            a.lines, a.number, a.restart, a.rid, a.form, a.control, a.banner, a.lf, a.title, a.copies};
}

pid_t TmEnv::start(const std::vector<std::string>& argv) const {
    zel::SpawnOptions so;
    so.stderr_fd = 2;
    pid_t pid = zel::spawn(argv, env, so);
    if (pid < 0) throw std::runtime_error("cannot start zeltmserv");
    return pid;
}

int TmEnv::run(const Args& a) const { return wait_code(start(argv(a))); }

// Takes the messages off the queue in order of arrival, so a second call returns only later ones.
std::vector<zel::sched_msg> TmEnv::messages() const {
    std::vector<zel::sched_msg> out;
    zel::SchedMsgBuf m{};
    while (::msgrcv(qid, &m, zel::kSchedMsgSize, 0, IPC_NOWAIT) == zel::kSchedMsgSize) out.push_back(m.body);
    return out;
}

std::vector<std::vector<std::string>> TmEnv::acct() const {
    std::vector<std::vector<std::string>> rows;
    if (!home.exists("messages/acctlog")) return rows;
    std::istringstream in(home.read("messages/acctlog"));
    std::string line;
    while (std::getline(in, line)) {
        // An empty field inside a line is kept, but one after a final comma is not: "a,,b" gives
        // three fields, "a," gives one.
        std::vector<std::string> fields;
        std::string field;
        std::istringstream fs(line);
        while (std::getline(fs, field, ',')) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

// Reaps the child in either case, so call it once for each pid.
int wait_code(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    bool done = zeltest::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!done) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The result holds NUL bytes, so compare it as a std::string, not as a C string: "a\n" becomes 4
// bytes.
std::string cr_nul_lf(const std::string& s) {
    std::string o;
    for (char c : s) {
        if (c == '\n') {
            o += '\r';
            o += '\0';
        }
        o += c;
    }
    return o;
}

std::string text_lines(int count) {
    std::string s;
    char buf[32];
    for (int i = 1; i <= count; ++i) {
        // Each line is 11 bytes up to number 99999, so text_lines(1000) gives 11000 bytes.
        std::snprintf(buf, sizeof buf, "line %05d\n", i);
        s += buf;
    }
    return s;
}

}  // namespace zts
