// What several submission tests share: one key's value in a queue file's
// text, and a fixture whose scheduler is the test itself (it holds the
// scheduler's lock, so zellp counts it as running, and reads its queue).
#pragma once

#include "zeltest.h"

#include "zelfiles.h"
#include "zeltypes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/msg.h>
#include <unistd.h>

namespace submittest {

// The value of the first line of the text with the key, else "NotFound".
inline std::string value_in(const std::string& text, const std::string& key) {
    for (const auto& line : zel::split_lines(text))
        if (line.starts_with(key + " ")) return line.substr(3);
    return "NotFound";
}

// The tree's environment for zellp without any of the variables it takes
// from its caller; DONETHAT is set, so the host's own lp is never reached
// unless a test asks for it.
inline zel::Env lp_env(const zeltest::HomeTree& h) {
    zel::Env e = h.env();
    for (const char* v : {"LPDEST", "SILENT", "INDEX", "PRNTCNTL", "WHEN", "DATATYPE", "TVXARCHIVE",
                          "FILEBREAK", "COPYBREAK", "TVXNOTUP", "TVXOREPL", "DONETHAT", "TVXSECURED",
                          "TVXRUSER", "TVXCALLER", "TVXRHOST"})
        zel::env_unset(e, v);
    zel::env_set(e, "DONETHAT", "y");
    return e;
}

// An option list "nopurge" and blank-separated words of exactly n characters
// (no purge default is appended after a purge word), as the record holds it.
inline std::string option_list(std::size_t n) {
    std::string op = "nopurge ";
    while (n - op.size() > 11) op += std::string(9, 'x') + " ";
    op += std::string(n - op.size() - 1, 'y') + " ";
    return op;
}

// The same list as -o takes it: the words with commas between.
inline std::string option_arg(std::size_t n) {
    std::string arg = option_list(n);
    arg.pop_back();
    for (char& c : arg)
        if (c == ' ') c = ',';
    return arg;
}

// The room an option list has in a refused request, from message 577.
inline std::size_t stated_room(const std::string& out) {
    const std::string stem = "this request holds at most ";
    std::size_t at = out.find(stem);
    if (at == std::string::npos) return 0;
    return static_cast<std::size_t>(std::atoi(out.c_str() + at + stem.size()));
}

// The message the scheduler's queue holds next, if any.
inline bool receive_from(int q, zel::sched_msg& m) {
    zel::SchedMsgBuf buf{};
    if (::msgrcv(q, &buf, zel::kSchedMsgSize, 1, IPC_NOWAIT) != static_cast<ssize_t>(zel::kSchedMsgSize))
        return false;
    m = buf.body;
    return true;
}

// A home tree in private namespaces whose scheduler is a stand-in: after
// scheduler_up the test holds the scheduler's lock and takes the messages
// sent to its queue with receive.
class SchedStandIn : public ::testing::Test {
protected:
    void TearDown() override {
        if (q >= 0) ::msgctl(q, IPC_RMID, nullptr);
        if (lock_fd >= 0) ::close(lock_fd);
    }

    // The scheduler counts as running while a process of ours holds its lock.
    void scheduler_up() {
        lock_fd = ::open((h / "system/lock").c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(lock_fd, 0);
        ASSERT_EQ(::lockf(lock_fd, F_LOCK, 0), 0);
        q = ::msgget(h.key(), IPC_CREAT | 0666);
        ASSERT_GE(q, 0);
    }
    bool receive(zel::sched_msg& m) { return receive_from(q, m); }

    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree h;
    int lock_fd = -1;
    int q = -1;
};

}  // namespace submittest
