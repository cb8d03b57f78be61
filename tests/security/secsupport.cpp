// Throw-away users and identity changes for the security tests.
#include "secsupport.h"

#include "zeltest.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

namespace sectest {
namespace {

void pause_briefly() {
    struct timespec ts {0, 100 * 1000 * 1000};
    nanosleep(&ts, nullptr);
}

// useradd and userdel take a lock on the password files; parallel tests
// may meet it held, so they are retried for a while.
bool run_user_tool(const std::vector<std::string>& argv) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        zeltest::RunResult r = zeltest::run(argv, zel::current_env());
        if (r.exit_code == 0) return true;
        pause_briefly();
    }
    return false;
}

}  // namespace

namespace {

std::string tagged_name(char tag) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "z%c%06x", tag, static_cast<unsigned>(::getpid()) & 0xffffffu);
    return buf;
}

}  // namespace

TestUser::TestUser(char tag) : TestUser(tagged_name(tag)) {}

TestUser::TestUser(std::string name) : name_(std::move(name)) {
    // A user of that name left by an aborted earlier run goes first.
    if (::getpwnam(name_.c_str()) != nullptr) run_user_tool({"/usr/sbin/userdel", name_});
    if (!run_user_tool({"/usr/sbin/useradd", "-M", "-N", "-s", "/usr/sbin/nologin", name_})) {
        ADD_FAILURE() << "useradd " << name_ << " failed";
        return;
    }
    struct passwd* pw = ::getpwnam(name_.c_str());
    if (pw == nullptr) {
        ADD_FAILURE() << "no password entry for " << name_;
        return;
    }
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    ok_ = true;
}

TestUser::~TestUser() {
    if (::getpwnam(name_.c_str()) != nullptr && !run_user_tool({"/usr/sbin/userdel", name_}))
        ADD_FAILURE() << "userdel " << name_ << " failed";
}

std::string node_name() {
    struct utsname u;
    if (::uname(&u) != 0) return {};
    return std::string(u.nodename).substr(0, 32);
}

bool become(uid_t ruid, gid_t rgid, uid_t euid, gid_t egid) {
    if (::setgroups(0, nullptr) != 0) return false;
    if (::setresgid(rgid, egid, egid) != 0) return false;
    return ::setresuid(ruid, euid, euid) == 0;
}

uid_t unnamed_uid() {
    uid_t uid = 61000;
    while (::getpwuid(uid) != nullptr) ++uid;
    return uid;
}

}  // namespace sectest
