// Test support for zelfilter: home tree, environment, start and observers.
#include "zelfilter_support.h"

#include "zelchkpag.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zft {

// env is built from home, which works because home is declared before env in the class and members
// are constructed in that order.
FilterEnv::FilterEnv() : env(home.env()) {
    qid = ::msgget(home.key(), IPC_CREAT | 0666);
    if (qid < 0) throw std::runtime_error("msgget failed");
    home.write("printers/p1/lock", "0");
    home.write("constants/mail", "n\n");
    home.write("constants/acctlog", "y\n");
    attach("\xff");
    zel::env_set(env, "EXIT_FILE", home / "tmp/exit");
    zel::env_set(env, "REQUEST_ID", "RID0001");
    zel::env_set(env, "TITLE", "report");
    zel::env_set(env, "FORM_NAME", "standard");
    zel::env_set(env, "DATATYPE", "simple");
    zel::env_set(env, "LF_TO_CRLF", "no");
    zel::env_set(env, "TVXRGROUP", "staff");
    // Unset so that a test starts without them whatever home.env() held. A test that needs one
    // sets it itself.
    for (const char* v : {"CONTROL_NAME", "TRANTABLE", "TVXFREE", "ERRNO", "INDEX"}) zel::env_unset(env, v);
}

void FilterEnv::attach(const std::string& table) const {
    home.write("attach/attachfile", "p1 " + alert.path() + " " + table + " \xff ");
}

// Gives nine strings: the program's path and then the eight arguments in the order zelfilter takes
// them.
std::vector<std::string> FilterEnv::argv(const FilterArgs& a) const {
    return {home / "bin/zelfilter", a.delay,   a.user,    a.printer,
            a.home.empty() ? home.path() : a.home, a.lines, a.number, a.restart, a.rid};
}

// The caller keeps its own in_fd and out_fd and must close them, and must reap the child, usually
// through wait_code.
pid_t FilterEnv::start(const std::vector<std::string>& argv, int in_fd, int out_fd) const {
    // These arrays point into the strings of argv and env without copying them. They are built
    // before the fork, so the child has little left to do but system calls.
    std::vector<char*> av, ev;
    for (const auto& s : argv) av.push_back(const_cast<char*>(s.c_str()));
    av.push_back(nullptr);
    for (const auto& s : env) ev.push_back(const_cast<char*>(s.c_str()));
    ev.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Move both descriptors out of the way first, so neither overwrites the other.
        int in = in_fd >= 0 ? ::fcntl(in_fd, F_DUPFD, 10) : in_fd;
        int out = out_fd >= 0 ? ::fcntl(out_fd, F_DUPFD, 10) : out_fd;
        if (in >= 0) ::dup2(in, 0);
        if (out >= 0) ::dup2(out, 1);
        // A descriptor of -1 is neither moved nor closed, so the child then keeps the test's own 0
        // or 1.
        if (in == kClosed) ::close(0);
        if (out == kClosed) ::close(1);
        ::close_range(3, ~0U, 0);
        // Ignored signals and the signal mask survive exec, so both are reset. Otherwise settings
        // of the test program could keep a signal from ending the copy.
        for (int sig : {SIGPIPE, SIGUSR1, SIGUSR2, SIGHUP, SIGTERM}) ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(av[0], av.data(), ev.data());
        ::_exit(127);
    }
    return pid;
}

int FilterEnv::run_to_file(const FilterArgs& a, const std::string& data, const std::string& out) const {
    home.write("reports/RID0001", data, 0644);
    int in = ::open((home / "reports/RID0001").c_str(), O_RDONLY | O_CLOEXEC);
    int o = ::open((home / out).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || o < 0) throw std::runtime_error("cannot open the test files");
    pid_t pid = start(argv(a), in, o);
    ::close(in);
    ::close(o);
    return wait_code(pid);
}

std::vector<zel::sched_msg> FilterEnv::messages() const {
    std::vector<zel::sched_msg> out;
    zel::SchedMsgBuf m{};
    while (::msgrcv(qid, &m, zel::kSchedMsgSize, 0, IPC_NOWAIT) == zel::kSchedMsgSize) out.push_back(m.body);
    return out;
}

std::vector<int> FilterEnv::codes(const std::vector<zel::sched_msg>& msgs) const {
    std::vector<int> c;
    for (const auto& m : msgs) c.push_back(m.code);
    return c;
}

// No log file gives no rows. An empty field at the very end of a line is not returned, as getline
// finds nothing after the last comma.
std::vector<std::vector<std::string>> FilterEnv::acct() const {
    std::vector<std::vector<std::string>> rows;
    if (!home.exists("messages/acctlog")) return rows;
    std::istringstream in(home.read("messages/acctlog"));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::string field;
        std::istringstream fs(line);
        while (std::getline(fs, field, ',')) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

int wait_code(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    bool done = zeltest::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    // The kill is followed by a waiting waitpid, so no zombie is left behind.
    if (!done) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string text_lines(int count) {
    std::string s;
    char buf[32];
    for (int i = 1; i <= count; ++i) {
        // The width is a minimum: a line is 9 bytes up to number 999, 10 from 1000 and 11 from
        // 10000.
        std::snprintf(buf, sizeof buf, "line %03d\n", i);
        s += buf;
    }
    return s;
}

std::string crlf(const std::string& s) {
    std::string o;
    for (char c : s) {
        // A CR already in front of the line feed is not looked for, so CR LF would become CR CR
        // LF.
        if (c == '\n') o += '\r';
        o += c;
    }
    return o;
}

std::string tran_table(const std::vector<std::pair<unsigned char, unsigned char>>& changes) {
    std::string t(256, '\0');
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<char>(i);
    // The index is unsigned, so bytes from 128 up land in the upper half. If a byte is listed
    // twice, the later change wins.
    for (auto [from, to] : changes) t[from] = static_cast<char>(to);
    return t;
}

void write_index(const zeltest::HomeTree& home, const std::string& rid, const std::string& data,
                 const std::string& datatype, int lines) {
    // The counter runs inside the test process, so the tree and INDEX are set here and INDEX is
    // removed again afterwards.
    home.use();
    ::setenv("INDEX", "y", 1);
    zel::PageCounter pc;
    // page_check takes a span of writable bytes, so it works on a copy and the caller's data stays
    // as it was.
    std::string copy = data;
    pc.page_check(rid, std::span<char>(copy.data(), copy.size()), nullptr, lines, 0, datatype);
    pc.close_index();
    ::unsetenv("INDEX");
}

bool sleeping(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The command name stands in parentheses and may itself hold spaces or a parenthesis, so the
    // search is for the last one. In "12 (zelfilter) S" the state is two characters further on.
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

int pipe_bytes(int fd) {
    int n = 0;
    // A failure gives -1 and so cannot be taken for an empty pipe.
    if (::ioctl(fd, FIONREAD, &n) != 0) return -1;
    return n;
}

}  // namespace zft
