// Test support for zelprint: home tree, printer, request, start and receiver.
#include "zelprint_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/msg.h>
#include <sys/wait.h>

namespace zpt {

std::vector<std::string> JobArgs::argv(const std::string& home) const {
    return {home + "/bin/zelprint", number, printer, report, copies, rid, owner, options, title,
            control, form, charset, sleep, filter, mode, reserved, queued, size, filter2, filter3,
            datatype, device, lf_crlf, filebreak, copybreak, term, stty, hostuser, pages, pcap};
}

PrintEnv::PrintEnv() : env(home.env()) {
    qid = ::msgget(home.key(), IPC_CREAT | 0666);
    if (qid < 0) throw std::runtime_error("msgget failed");
}

void PrintEnv::printer(const std::string& name, const std::string& script) const {
    std::filesystem::create_directories(home / ("printers/" + name));
    home.write("printers/" + name + "/lock", "0");
    home.write("interfaces/" + name, script, 0755);
}

void PrintEnv::request(const std::string& rid, const std::string& data) const {
    home.write("reports/" + rid, data, 0400);
    home.write_queue_file(rid, {"DT p1", "ST 4", "TT report", "US alice", "LP 60", "FE none"});
}

pid_t PrintEnv::start(const JobArgs& a, int drop_args) const {
    auto argv = a.argv(home.path());
    argv.resize(argv.size() - static_cast<std::size_t>(drop_args));
    zel::SpawnOptions so;
    so.stderr_fd = 2;
    pid_t pid = zel::spawn(argv, env, so);
    if (pid < 0) throw std::runtime_error("cannot start zelprint");
    return pid;
}

std::optional<zel::sched_msg> PrintEnv::command1(std::chrono::milliseconds limit) const {
    zel::SchedMsgBuf m{};
    bool got = zeltest::wait_until(
        [&] { return ::msgrcv(qid, &m, zel::kSchedMsgSize, 1, IPC_NOWAIT) == zel::kSchedMsgSize; }, limit);
    if (!got) return std::nullopt;
    return m.body;
}

void PrintEnv::send(long type, int code, const std::string& rid, const std::string& name) const {
    zel::SchedMsgBuf m{};
    m.mtype = type;
    m.body.code = code;
    std::strncpy(m.body.rid, rid.c_str(), sizeof m.body.rid - 1);
    std::strncpy(m.body.name, name.c_str(), sizeof m.body.name - 1);
    ::msgsnd(qid, &m, zel::kSchedMsgSize, 0);
}

namespace {

// State and process group of a process, from /proc; nullopt when it is gone.
std::optional<std::pair<char, pid_t>> state_of(pid_t pid) {
    // Read with one call: a process that ends meanwhile fails the read.
    std::string stat;
    int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    stat.assign(buf, static_cast<std::size_t>(n));
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) return std::nullopt;
    return std::pair{state, static_cast<pid_t>(pgrp)};
}

}  // namespace

bool alive(pid_t pid) {
    auto s = state_of(pid);
    return s && s->first != 'Z' && s->first != 'X';
}

std::vector<pid_t> group_members(pid_t group) {
    std::vector<pid_t> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = std::stoi(name);
        if (pid == group) continue;
        auto s = state_of(pid);
        // A task sharing the leader's memory is the leader itself at its
        // exit (the sanitizers' leak check runs in such a task).
        if (s && s->second == group && s->first != 'Z' && s->first != 'X' &&
            ::syscall(SYS_kcmp, group, pid, KCMP_VM, 0, 0) != 0)
            out.push_back(pid);
    }
    return out;
}

std::vector<std::string> exit_files(const zeltest::HomeTree& home) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(home / "tmp"))
        if (e.path().filename().string().rfind("exit.", 0) == 0) out.push_back(e.path().filename());
    return out;
}

zel::sched_msg run_job(PrintEnv& pe, const JobArgs& a, std::chrono::milliseconds limit) {
    pid_t pid = pe.start(a);
    auto m = pe.command1(limit);
    int code = zeltest::wait_exit(pid);
    EXPECT_EQ(code, 0) << "zelprint exit";
    if (!m) {
        ADD_FAILURE() << "no command 1";
        return zel::sched_msg{};
    }
    return *m;
}

}  // namespace zpt
