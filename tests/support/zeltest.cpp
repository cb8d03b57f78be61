// Test support: private home trees, running programs, namespaces.
#include "zeltest.h"

#include "zelfd.h"
#include "zelfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <arpa/inet.h>
#include <cstdint>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zeltest {

namespace {
// An install run by a test adds the status server's service to no services
// file unless the test names a copy of its own (the machine's /etc/services
// stays as it is).
[[maybe_unused]] const int g_no_services_file = ::setenv("ZEL_SERVICES_FILE", "", 0);
}  // namespace

std::string build_dir() { return ZEL_BUILD_DIR; }
std::string cmake_command() { return ZEL_CMAKE_COMMAND; }

std::string stage_dir() {
    std::string stage = ZEL_STAGE_DIR;
    // The message catalog serves as the mark of a finished install.
    if (fs::exists(stage + "/messages/ZELmsgfile2")) return stage;
    // Not installed yet (a test program run outside ctest): install under a
    // lock so that parallel test programs do it once.
    std::string lock = build_dir() + "/stage.lock";
    zel::Fd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (fd) ::flock(fd.get(), LOCK_EX);
    // Looked at again under the lock, since another test program may have installed the stage
    // while this one waited. A failed install is reported as a test failure, and the path is
    // returned all the same.
    if (!fs::exists(stage + "/messages/ZELmsgfile2")) {
        RunResult r = run({cmake_command(), "--install", build_dir(), "--prefix", stage}, zel::current_env());
        if (r.exit_code != 0) ADD_FAILURE() << "cmake --install failed: " << r.out << r.err;
    }
    return stage;
}

namespace {

void copy_tree(const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

int next_key() {
    static int counter = 0;
    // Process 1234 gets 112340 for its first tree and 112341 for its second. The last digit wraps,
    // so the eleventh tree of a process has the key of its first.
    return 100000 + (static_cast<int>(::getpid()) % 100000) * 10 + (counter++ % 10);
}

}  // namespace

HomeTree::HomeTree() {
    std::string base = fs::temp_directory_path().string() + "/zelhome.XXXXXX";
    // mkdtemp fills in the X's in place and makes the folder for its owner alone; the chmod that
    // follows lets other users enter and read it.
    if (::mkdtemp(base.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    ::chmod(base.c_str(), 0755);
    path_ = base;
    // Remembered so that a forked child that destroys its copy of the object does not report the
    // lock waits a second time.
    owner_ = ::getpid();
    // Programs are linked, not copied (they are large under the sanitizers);
    // a test may still replace one in its own bin/ with a stand-in.
    for (const auto& entry : fs::directory_iterator(stage_dir())) {
        fs::path dest = fs::path(path_) / entry.path().filename();
        if (entry.path().filename() == "bin") {
            fs::create_directory(dest);
            // Hard links, not symbolic links: root runs a program only
            // when its path holds no link (see program_refusal). A stage
            // on another file system falls back to copies.
            for (const auto& prog : fs::directory_iterator(entry.path())) {
                std::error_code ec;
                fs::create_hard_link(prog.path(), dest / prog.path().filename(), ec);
                if (ec) fs::copy_file(prog.path(), dest / prog.path().filename());
            }
        } else {
            copy_tree(entry.path(), dest);
        }
    }
    // The installed constants that name a directory of the tree (the
    // archive's) name the stage's; this copy's own take their place.
    const std::string stage = stage_dir();
    for (const auto& entry : fs::directory_iterator(path_ + "/constants")) {
        std::string text;
        if (!entry.is_regular_file() || zel::read_file(entry.path(), text, 4096) != 0) continue;
        if (text.find(stage) == std::string::npos) continue;
        // The search goes on behind the path just put in, so a tree path that contained the
        // stage's would not be replaced again without end.
        for (std::size_t at = text.find(stage); at != std::string::npos; at = text.find(stage, at + path_.size()))
            text.replace(at, stage.size(), path_);
        // write() makes a new file, so the mode of the old one is fetched first and passed on.
        struct stat st {};
        ::stat(entry.path().c_str(), &st);
        write("constants/" + entry.path().filename().string(), text, st.st_mode & 07777);
    }
    key_ = next_key();
    // Written after the stage's constants are in place, so this tree's own key replaces an
    // installed one and trees do not share a message queue key by copying it.
    write("constants/msgqnumb", std::to_string(key_) + "\n");
}

HomeTree::~HomeTree() {
    if (::getpid() == owner_ && give_ups_expected_.empty()) {
        std::vector<std::string> given_up = lock_give_ups();
        if (!given_up.empty()) {
            std::string lines;
            for (const auto& l : given_up) lines += "  " + l + "\n";
            ADD_FAILURE() << "the system log of " << path_ << " tells of " << given_up.size()
                          << " lock wait(s) given up, which this test did not cause on purpose"
                             " (HomeTree::expect_lock_give_ups):\n"
                          << lines;
        }
    }
    // The variable's presence is what counts; even an empty value keeps the tree.
    if (std::getenv("ZEL_KEEP_HOME") != nullptr) {
        std::fprintf(stderr, "home tree kept: %s\n", path_.c_str());
        return;
    }
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void HomeTree::use() const { ::setenv("LPHOME", path_.c_str(), 1); }

zel::Env HomeTree::env() const {
    zel::Env e = zel::current_env();
    zel::env_set(e, "LPHOME", path_);
    return e;
}

// The old name is unlinked before the file is created. The programs in bin/ can be hard links to
// the stage's, and writing into one in place would change it for every other tree. It also lets a
// read-only file be replaced. The fchmod at the end sets the exact mode, which the umask may have
// cut down at open.
void HomeTree::write(std::string_view rel, std::string_view content, mode_t mode) const {
    std::string p = *this / rel;
    fs::create_directories(fs::path(p).parent_path());
    ::unlink(p.c_str());
    zel::Fd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd || zel::write_all(fd.get(), content) != 0) throw std::runtime_error("cannot write " + p);
    ::fchmod(fd.get(), mode);
}

std::string HomeTree::read(std::string_view rel) const {
    std::string out;
    // A file that cannot be read gives the same empty text as an empty one; exists() tells a
    // missing file apart.
    if (zel::read_file(*this / rel, out, 64 << 20) != 0) return {};
    return out;
}

std::string HomeTree::queue_key(std::string_view rid, std::string_view key) const {
    // The blank is part of the prefix, so a key does not match a longer one that begins with it.
    // The first matching line wins.
    std::string prefix = std::string(key) + " ";
    for (const auto& l : zel::split_lines(read("queues/" + std::string(rid))))
        if (l.starts_with(prefix)) return l.substr(prefix.size());
    return "";
}

bool HomeTree::exists(std::string_view rel) const {
    struct stat st;
    // lstat does not follow links, so a symbolic link whose target is gone still exists here.
    return ::lstat((*this / rel).c_str(), &st) == 0;
}

void HomeTree::remove(std::string_view rel) const {
    std::error_code ec;
    fs::remove_all(*this / rel, ec);
}

std::vector<std::string> HomeTree::log_lines() const { return zel::split_lines(read("messages/messages")); }

namespace {

// The literal parts of a catalog text between its "%s" and "%d" fields.
std::vector<std::string> literal_parts(const std::string& text) {
    std::vector<std::string> parts;
    std::string cur;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "File %s stayed locked for %d seconds: giving up" yields "File ", " stayed locked for "
        // and " seconds: giving up". Any other use of '%' stays in the literal text.
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'd')) {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
            ++i;
        } else {
            cur += text[i];
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// Whether `line` holds the parts in their order.
bool holds_in_order(std::string_view line, const std::vector<std::string>& parts) {
    std::size_t at = 0;
    for (const auto& p : parts) {
        at = line.find(p, at);
        if (at == std::string_view::npos) return false;
        // The next part is looked for behind this one, so parts cannot overlap or match out of
        // order.
        at += p.size();
    }
    // With no parts the loop above checks nothing; answering true would match every line.
    return !parts.empty();
}

}  // namespace

std::vector<std::string> HomeTree::lock_give_ups() const {
    // The text as the tree's own catalog holds it; the installed text when
    // a test has put a catalog of its own in place.
    constexpr int kGiveUp = 653;
    constexpr const char* kInstalled = "File %s stayed locked for %d seconds: giving up";
    std::vector<std::string> texts = read_catalog_texts(*this / "messages/ZELmsgfile2");
    std::vector<std::vector<std::string>> forms{literal_parts(kInstalled)};
    // Messages are numbered from 1, so number 653 is at index 652. The catalog's own wording is
    // added only when it differs and has literal text to look for; a line matching either form
    // counts.
    if (texts.size() >= kGiveUp && texts[kGiveUp - 1] != kInstalled && !literal_parts(texts[kGiveUp - 1]).empty())
        forms.push_back(literal_parts(texts[kGiveUp - 1]));
    std::vector<std::string> out;
    for (auto& l : log_lines())
        if (std::any_of(forms.begin(), forms.end(), [&](const auto& f) { return holds_in_order(l, f); }))
            out.push_back(l);
    return out;
}

void HomeTree::expect_lock_give_ups(std::string_view why) {
    give_ups_expected_ = why.empty() ? std::string("(no reason given)") : std::string(why);
}

std::vector<std::string> HomeTree::log_matching(std::string_view text) const {
    std::vector<std::string> out;
    for (auto& l : log_lines())
        if (l.size() > 25 && l.find(text, 25) != std::string::npos) out.push_back(l);
    return out;
}

void HomeTree::write_queue_file(std::string_view rid, const std::vector<std::string>& lines) const {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    // The file is made read-only, yet a second call for the same request works because write()
    // unlinks the old one.
    write("queues/" + std::string(rid), text, 0444);
}

void write_catalog(const std::string& path, const std::map<int, RawRecord>& records) {
    // Records are 100 bytes long and numbered from 1, and the highest number sets the file's size.
    // Records 1 and 3 make 300 bytes: the third begins at 200 and the second stays all null. A key
    // below 1 would point before the buffer.
    int last = records.empty() ? 0 : records.rbegin()->first;
    std::string data(static_cast<std::size_t>(last) * 100, '\0');
    for (const auto& [n, r] : records) {
        char* rec = data.data() + static_cast<std::size_t>(n - 1) * 100;
        std::memcpy(rec, r.text.data(), std::min<std::size_t>(r.text.size(), 80));
        rec[97] = static_cast<char>(r.attr1);
        rec[98] = static_cast<char>(r.attr2);
        // A negative length means the text's own, at most 80. Any other value is stored as given,
        // so a test can write a record whose length disagrees with its text.
        rec[99] = static_cast<char>(r.length < 0 ? std::min<std::size_t>(r.text.size(), 80) : r.length);
    }
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::vector<std::string> read_catalog_texts(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> texts;
    // A text that fills all 80 bytes has no null behind it, hence the bounded strnlen. Record n
    // lands at index n - 1, and an incomplete record at the end is ignored.
    for (std::size_t at = 0; at + 100 <= data.size(); at += 100) texts.emplace_back(data.data() + at, ::strnlen(data.data() + at, 80));
    return texts;
}

std::vector<std::vector<std::string>> read_help_topics(const std::string& path) {
    std::vector<std::vector<std::string>> topics;
    std::vector<std::string> lines;
    for (std::string& text : read_catalog_texts(path)) {
        // The "ffff" record closes a topic and is not part of it. Two in a row give an empty
        // topic, and lines after the last one are not returned.
        if (text.starts_with("ffff")) {
            topics.push_back(std::move(lines));
            lines.clear();
        } else {
            lines.push_back(std::move(text));
        }
    }
    return topics;
}

RunResult run(const std::vector<std::string>& argv, const zel::Env& env, std::string_view input,
              std::chrono::milliseconds timeout) {
    RunResult res;
    int in[2], out[2], err[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. A child that inherited the
    // write end of its own input would never read an end there.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
        res.err = "pipe failed";
        return res;
    }
    zel::SpawnOptions opts;
    opts.stdin_fd = in[0];
    opts.stdout_fd = out[1];
    opts.stderr_fd = err[1];
    pid_t pid = zel::spawn(argv, env, opts);
    // errno is saved before the closes can change it. The child's ends must be closed in the
    // parent, or the reads below would never see the end of the output.
    int spawn_errno = errno;
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        res.err = "spawn failed: " + std::string(std::strerror(spawn_errno));
        return res;
    }
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    int infd = in[1];
    // With nothing to send, the child's input ends at once.
    if (input.empty()) {
        ::close(infd);
        infd = -1;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool out_open = true, err_open = true;
    // Both outputs are polled together; reading one to its end first could leave the child blocked
    // on a full pipe for the other. The loop ends when both are closed, not when the program
    // exits, so a background process that keeps them open holds it until the timeout.
    while (out_open || err_open) {
        struct pollfd p[3];
        int n = 0;
        int iout = -1, ierr = -1, iin = -1;
        if (out_open) { p[n] = {out[0], POLLIN, 0}; iout = n++; }
        if (err_open) { p[n] = {err[0], POLLIN, 0}; ierr = n++; }
        if (infd >= 0) { p[n] = {infd, POLLOUT, 0}; iin = n++; }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            res.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        int rc = ::poll(p, n, static_cast<int>(std::min<long>(left.count(), 1000)));
        if (rc < 0 && errno != EINTR) break;
        char buf[8192];
        auto drain = [&](int idx, int fd, std::string& into, bool& open) {
            // A hang-up is read as well: read first returns what is left in the pipe and then 0,
            // which marks the stream closed. An index of -1 means the stream was not polled in
            // this round.
            if (idx < 0 || !(p[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t r = ::read(fd, buf, sizeof buf);
            if (r > 0) into.append(buf, static_cast<std::size_t>(r));
            else if (r == 0 || errno != EINTR) open = false;
        };
        drain(iout, out[0], res.out, out_open);
        drain(ierr, err[0], res.err, err_open);
        if (iin >= 0 && (p[iin].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = ::write(infd, input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
            // A child that closes its input early makes the write fail, SIGPIPE being ignored, and
            // that ends the feeding without failing the run.
            if (w < 0 || written == input.size()) {
                ::close(infd);
                infd = -1;
            }
        }
    }
    if (infd >= 0) ::close(infd);
    ::close(out[0]);
    ::close(err[0]);
    // The child is reaped on every way out of the loop. After a timeout `signal` reports the
    // SIGKILL, unless the child had already ended by itself.
    int status = zel::wait_child(pid);
    if (WIFEXITED(status)) res.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) res.signal = WTERMSIG(status);
    return res;
}

PrivateNamespaces::PrivateNamespaces() {
    if (::unshare(CLONE_NEWIPC | CLONE_NEWNET) != 0)
        throw std::runtime_error(std::string("unshare(ipc, net) failed (tests need root): ") + std::strerror(errno));
    // Loopback starts down in a new network namespace; a test that went on
    // without it would see every connection fail for a reason of its own.
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) throw std::runtime_error(std::string("socket for loopback set-up failed: ") + std::strerror(errno));
    struct ifreq ifr {};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    if (up) {
        ifr.ifr_flags |= IFF_UP;
        // The flags read before are kept and IFF_UP is added, then they are read back to confirm
        // that the interface is really up.
        up = ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_UP);
    }
    int err = errno;
    ::close(s);
    if (!up) throw std::runtime_error(std::string("loopback could not be brought up: ") + std::strerror(err));
    // Detached daemons become our children, so we can stop them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

PrivateNamespaces::~PrivateNamespaces() { kill_children(); }

std::vector<std::string> process_args(pid_t pid) {
    std::string cmd;
    std::vector<std::string> args;
    if (zel::read_file("/proc/" + std::to_string(pid) + "/cmdline", cmd) != 0) return args;
    // Each argument in cmdline ends with a null byte, so "a\0b\0" gives "a" and "b", and an empty
    // argument is kept. A process that is gone gives an empty list.
    for (std::size_t at = 0, nul; (nul = cmd.find('\0', at)) != std::string::npos; at = nul + 1)
        args.push_back(cmd.substr(at, nul - at));
    return args;
}

std::vector<pid_t> processes_running(const std::string& program, std::size_t at, const std::string& arg) {
    std::vector<pid_t> pids;
    DIR* d = ::opendir("/proc");
    if (d == nullptr) return pids;
    while (dirent* e = ::readdir(d)) {
        pid_t pid = std::atoi(e->d_name);
        // Entries of /proc that are not process folders turn into 0 here.
        if (pid <= 0) continue;
        auto args = process_args(pid);
        if (args.empty() || args[0] != program) continue;
        // `at` counts the program's name as 0. An empty `arg` accepts whatever arguments there
        // are.
        if (!arg.empty() && (args.size() <= at || args[at] != arg)) continue;
        pids.push_back(pid);
    }
    ::closedir(d);
    return pids;
}

pid_t file_lock_holder(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return 0;
    struct flock fl {};
    // Asking for a write lock finds a holder of either a read or a write lock. A process's own
    // locks never conflict with its request, and closing the descriptor drops those it has on the
    // file, so ask from a process that holds none there.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    int rc = ::fcntl(fd, F_GETLK, &fl);
    ::close(fd);
    return rc == 0 && fl.l_type != F_UNLCK ? fl.l_pid : 0;
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    // The mode is that of a link itself, not its target. A missing file gives 0, as does one with
    // no permission bits.
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

std::vector<pid_t> children_pids(pid_t parent) {
    std::vector<pid_t> kids;
    const std::string want = std::to_string(parent);
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // The command name stands in parentheses and may hold blanks or a ')', so the fields are
        // counted from the last one: "12 (a) b) S 7" leaves "S 7", whose second word is the
        // parent.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == want) kids.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return kids;
}

int children_of(int parent) { return static_cast<int>(children_pids(parent).size()); }

void kill_children() {
    // Killing a child can hand its own children to this process when it is their subreaper, so the
    // list is read afresh until it is empty, for at most 100 rounds.
    for (int round = 0; round < 100; ++round) {
        std::vector<pid_t> kids = children_pids(::getpid());
        if (kids.empty()) return;
        for (pid_t k : kids) ::kill(k, SIGKILL);
        for (pid_t k : kids) ::waitpid(k, nullptr, 0);
    }
}

pid_t fork_call(int (*fn)(void*), void* arg) {
    // Flushed before the fork, so that buffered text is not written a second time by a child that
    // flushes.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    // _exit skips the destructors and exit handlers copied from the parent, so a HomeTree living
    // there is not removed by the child.
    if (pid == 0) ::_exit(fn(arg));
    return pid;
}

int wait_exit(pid_t pid) {
    int status = zel::wait_child(pid);
    // A process ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Door::Door(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 5) == 0;
}

Door::~Door() {
    if (fd_ >= 0) ::close(fd_);
}

bool Door::knocked() const {
    struct pollfd p {fd_, POLLIN, 0};
    // A waiting connection makes a listening socket readable. It is not accepted here, so the
    // answer stays true on later calls.
    return ::poll(&p, 1, 0) == 1;
}

void StoppedChild::end() {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // Forgetting the id makes a second call harmless and keeps it from signalling a later process
    // with the same number. SIGKILL ends a stopped process without waking it first.
    pid = -1;
}

bool StoppedChild::stopped() const {
    return wait_until([&] {
        int status = 0;
        // WUNTRACED makes waitpid report a stop, and WNOHANG lets wait_until try again. Each stop
        // is reported once, so a second call needs a new one.
        return ::waitpid(pid, &status, WUNTRACED | WNOHANG) == pid && WIFSTOPPED(status);
    });
}

std::size_t occurrences(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    // An empty text would be found at the same place forever, since the search advances by its
    // length. Matches do not overlap: "aa" occurs once in "aaa".
    if (what.empty()) return 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

std::string start_scheduler(const HomeTree& home, const zel::Env& env) {
    // Start lines already in the log are counted first, so a restart in the same tree waits for a
    // new one instead of accepting the old.
    std::size_t before = home.log_matching("Print scheduler started").size();
    RunResult r = run({home / "bin/zelsched"}, env);
    if (r.exit_code != 0) return "zelsched exited with " + std::to_string(r.exit_code) + ": " + r.out + r.err;
    if (!wait_until([&] { return home.log_matching("Print scheduler started").size() > before; }))
        return "no start line in the log:\n" + home.read("messages/messages");
    return "";
}

}  // namespace zeltest
