// Fixture of the monitor's remote host tests: private namespaces, the
// monitor's own home tree and a second one served by the real zelbkst on a
// second loopback address, whose action commands are replaced by a
// recorder; zelstat run in tmux at 24 x 80.
#pragma once

#include "dispatch_support.h"
#include "tmux_pane.h"
#include "zelbkcli.h"
#include "zelstatq.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace remote_test {

using namespace std::chrono_literals;
using namespace std::string_literals;

inline const char* const kServer = "127.0.0.2";

// The outside commands the server runs for actions: one file per run in
// rec/ with the command's name and arguments, one a line.
inline const char* const kRecorder =
    "#!/bin/sh\n"
    "d=\"$LPHOME/rec\"; mkdir -p \"$d\"\n"
    "{ printf '%s\\n' \"${0##*/}\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$d/.$$\" && mv \"$d/.$$\" "
    "\"$d/$$\"\n";

// Line n of a pane's text.
inline std::string line_of(const std::string& screen, int n) {
    std::size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; ++i) {
        at = screen.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return {};
    return screen.substr(at, screen.find('\n', at) - at);
}

// A socket that takes connections into its backlog and never answers.
class SilentPeer {
public:
    explicit SilentPeer(const char* address) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(zel::bk_service_port()));
        ::inet_pton(AF_INET, address, &a.sin_addr);
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0;
    }
    ~SilentPeer() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

class RemoteScreen : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree local, remote;
    bool served = false;

    void SetUp() override {
        local.use();
        for (const char* c : {"zellp", "zelcancel", "zelsuspend", "zelenable", "zeldisable"}) {
            std::filesystem::remove(remote / ("bin/"s + c));
            remote.write("bin/"s + c, kRecorder, 0755);
        }
    }
    void TearDown() override { stop_server(); }

    void start_server() {
        auto r = zeltest::run({remote / "bin/zelbkst", kServer}, remote.env());
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        served = true;
        ASSERT_TRUE(zeltest::wait_until([&] {
            return remote.exists("system/bkstprocess") && !remote.read("system/bkstprocess").empty();
        })) << remote.read("messages/messages");
    }
    void stop_server() {
        if (served) zeltest::run({remote / "bin/zelbkstshut"}, remote.env(), {}, 30s);
        served = false;
    }
    // A request of the given home tree, its number and destination.
    static void request(const zeltest::HomeTree& home, int n, const std::string& dest,
                        std::map<std::string, std::string> with = {}) {
        char rid[8], tl[16];
        std::snprintf(rid, sizeof rid, "RID%04d", n);
        std::snprintf(tl, sizeof tl, "%012d", 1000 + n);
        with.emplace("DT", dest);
        with.emplace("TL", tl);
        with.emplace("TT", "Title" + std::to_string(n));
        home.write_queue_file(rid, dispatch_test::record(rid, with));
    }
    static void printer(const zeltest::HomeTree& home, const std::string& name) {
        home.write("printers/" + name + "/configuration", dispatch_test::config({{"Enabled", "n"}}));
    }
    // The recorded runs of the remote host's commands, each as its lines.
    std::vector<std::string> runs() const {
        std::vector<std::string> out;
        if (!remote.exists("rec")) return out;
        for (const auto& e : std::filesystem::directory_iterator(remote / "rec"))
            if (!e.path().filename().string().starts_with(".")) out.push_back(remote.read("rec/" + e.path().filename().string()));
        return out;
    }
    std::unique_ptr<zeltest::TmuxPane> monitor(const std::vector<std::string>& run_as = {},
                                               const std::vector<std::string>& args = {},
                                               const std::map<std::string, std::string>& vars = {}) {
        zel::Env env = local.env();
        for (const char* v : {"TVXATTR", "TVXAUTO", "TVXAUTOMODE", "TVXCONFIRM"}) zel::env_unset(env, v);
        for (const auto& [k, v] : vars) zel::env_set(env, k, v);
        std::vector<std::string> argv{ZCT_RUN};
        argv.insert(argv.end(), run_as.begin(), run_as.end());
        argv.push_back(local / "bin/zelstat");
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<zeltest::TmuxPane>(argv, env);
    }
    // The Select menu's remote host entry, then the host chosen in the
    // picker (the first one).
    static void choose_remote(const zeltest::TmuxPane& pane) {
        pane.keys({"3"});
        ASSERT_TRUE(pane.wait_for(zelstat::stext(StatusText::remote_host)));
        pane.keys({"r"});
        ASSERT_TRUE(zeltest::wait_until([&] {
            return pane.screen(true).find("7m" + zelstat::stext(StatusText::remote_host)) != std::string::npos;
        })) << pane.screen(true);
        pane.keys({"Enter"});
    }
};

}  // namespace remote_test
