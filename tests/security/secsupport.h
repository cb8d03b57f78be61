// Support of the security tests: throw-away system users, the node name and
// running a child process under another identity.
#pragma once

#include <string>
#include <sys/types.h>

namespace sectest {

// A system user made with useradd for one test and removed with userdel
// when the object goes, also when the test fails. The name is unique per
// process so that parallel tests do not meet.
class TestUser {
public:
    explicit TestUser(char tag = 'a');
    // A user of a name of the test's choosing (names of more than eight
    // characters, or one that begins with another user's name).
    explicit TestUser(std::string name);
    ~TestUser();
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;

    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    bool ok() const { return ok_; }

private:
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool ok_ = false;
};

// The node name as the security module takes it.
std::string node_name();

// In a child: takes on real ids ruid/rgid and effective ids euid/egid
// (saved ids follow the effective ones). False when the kernel refused.
bool become(uid_t ruid, gid_t rgid, uid_t euid, gid_t egid);

// A user id without a password database entry.
uid_t unnamed_uid();

}  // namespace sectest
