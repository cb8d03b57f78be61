// The tmux harness of the curses tests (see tmux_pane.h).
#include "tmux_pane.h"

#include "zeltest.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace zeltest {
namespace {

// Goes into each pane's socket name, so that two panes in one process get separate servers;
// atomic, so that constructors in different threads draw different numbers.
std::atomic<int> g_servers{0};

// The tmux program, found on PATH (programs are started by path).
const std::string& tmux_program() {
    // Searched once, at the first call; a later change of PATH has no effect.
    static const std::string path = [] {
        const char* env = std::getenv("PATH");
        std::string dirs = env ? env : "/usr/bin:/bin";
        // The pieces lie between colons: "/a:/b" is tried as 0 to 2, then 3 to 5, and p = 6 ends
        // the loop.
        for (std::size_t p = 0; p <= dirs.size();) {
            std::size_t q = dirs.find(':', p);
            if (q == std::string::npos) q = dirs.size();
            std::string candidate = dirs.substr(p, q - p) + "/tmux";
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            p = q + 1;
        }
        return std::string("/usr/bin/tmux");
    }();
    return path;
}

}  // namespace

TmuxPane::TmuxPane(const std::vector<std::string>& argv, const zel::Env& env, int cols, int lines) : env_(env) {
    // The clock is added because process ids come round again, and a socket left by an earlier run
    // must not be met under the same name.
    socket_ = "zelct-" + std::to_string(::getpid()) + "-" + std::to_string(g_servers++) + "-" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    zel::env_unset(env_, "TMUX");
    zel::env_set(env_, "TERM", "screen");
    // tmux takes each ";" argument as the end of a command, so the options hold before the session
    // starts the program. Without remain-on-exit a program that ends at once would take its last
    // screen with it.
    std::vector<std::string> args = {"start-server", ";",
                                     "set", "-g", "status", "off", ";",
                                     "set", "-g", "remain-on-exit", "on", ";",
                                     "set", "-g", "default-terminal", "screen", ";",
                                     "new-session", "-d", "-s", "t", "-x", std::to_string(cols), "-y",
                                     std::to_string(lines), "--"};
    args.insert(args.end(), argv.begin(), argv.end());
    // Calls run directly because tmux() hands back only the output, and the exit code is needed
    // here.
    RunResult r = run([&] {
        std::vector<std::string> full = {tmux_program(), "-L", socket_, "-f", "/dev/null"};
        full.insert(full.end(), args.begin(), args.end());
        return full;
    }(), env_, {}, std::chrono::seconds(20));
    // A constructor that throws gets no destructor call, so a half-started server has to be ended
    // here.
    if (r.exit_code != 0) {
        tmux({"kill-server"});
        throw std::runtime_error("tmux did not start: " + r.err);
    }
    // tmux picks the socket's directory, so the server is asked for the full path while it still
    // runs; the destructor needs it for unlink.
    socket_path_ = tmux({"display-message", "-p", "#{socket_path}"});
    while (!socket_path_.empty() && socket_path_.back() == '\n') socket_path_.pop_back();
}

// The server leaves its socket behind when killed.
TmuxPane::~TmuxPane() {
    tmux({"kill-server"});
    if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
}

// Names the pane's own socket and an empty configuration, which keeps the user's sessions and
// settings out of the test. A failed command shows only in its output.
std::string TmuxPane::tmux(std::vector<std::string> args) const {
    std::vector<std::string> full = {tmux_program(), "-L", socket_, "-f", "/dev/null"};
    full.insert(full.end(), args.begin(), args.end());
    return run(full, env_, {}, std::chrono::seconds(20)).out;
}

std::string TmuxPane::screen(bool with_attrs) const {
    if (with_attrs) return tmux({"capture-pane", "-p", "-J", "-e", "-t", "t"});
    return tmux({"capture-pane", "-p", "-J", "-t", "t"});
}

std::string TmuxPane::tty() const {
    std::string t = tmux({"display-message", "-p", "-t", "t", "#{pane_tty}"});
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
}

void TmuxPane::keys(const std::vector<std::string>& names) const {
    for (const std::string& k : names) tmux({"send-keys", "-t", "t", k});
}

void TmuxPane::resize(int cols, int lines) const {
    tmux({"resize-window", "-t", "t", "-x", std::to_string(cols), "-y", std::to_string(lines)});
}

// With -l a text such as "Enter" is typed as letters and not pressed as a key; "--" lets the text
// begin with a dash.
void TmuxPane::type(std::string_view text) const { tmux({"send-keys", "-t", "t", "-l", "--", std::string(text)}); }

::testing::AssertionResult TmuxPane::wait_for(std::string_view text, bool present,
                                              std::chrono::milliseconds limit) const {
    std::string last;
    // Each poll leaves its capture in `last`, so a failure prints the very screen that was judged.
    // With `present` false a text that has not appeared yet passes at once, so wait for it to show
    // first.
    bool ok = wait_until(
        [&] {
            last = screen();
            return (last.find(text) != std::string::npos) == present;
        },
        limit);
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the pane " << (present ? "never showed" : "still shows") << " \""
                                         << text << "\"; it shows:\n"
                                         << last;
}

}  // namespace zeltest
