// The screens of zelacctrep on a real pty of 24 x 80 that the test reads
// itself: an idle screen writes nothing to its terminal, and a key wait ends
// when the terminal goes away, also halfway through Ctrl-F and its digit.
#include "pty_program.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>

using namespace std::chrono_literals;

namespace {

class AcctPty : public ::testing::Test {
protected:
    zeltest::HomeTree home;
    zel::Env env = home.env();
    void SetUp() override {
        std::filesystem::copy_file(std::string(ZEL_ACCT_GOLDEN) + "/acctlog", home / "messages/acctlog",
                                   std::filesystem::copy_options::overwrite_existing);
        zel::env_set(env, "TERM", "xterm");
    }
};

TEST_F(AcctPty, AnIdleViewScreenWritesNothing) {
    zeltest::PtyProgram acct({home / "bin/zelacctrep", "-c", "user"}, env);
    ASSERT_TRUE(acct.started());
    ASSERT_TRUE(acct.read_until("F3=Customize"));
    (void)acct.read_for(500ms);
    std::string idle = acct.read_for(3s);
    EXPECT_EQ(idle.size(), 0u) << ::testing::PrintToString(idle.substr(0, 200));
}

TEST_F(AcctPty, AKeyWaitEndsWhenTheTerminalGoesAway) {
    struct Case {
        const char* what;
        std::string typed;  // before the terminal goes away
    };
    const Case cases[] = {
        {"waiting for a key", ""},
        {"waiting for the digit after Ctrl-F", "\x06"},
    };
    for (const auto& c : cases) {
        zeltest::PtyProgram acct({home / "bin/zelacctrep", "-c", "user"}, env, true);
        ASSERT_TRUE(acct.started()) << c.what;
        ASSERT_TRUE(acct.read_until("F3=Customize")) << c.what;
        if (!c.typed.empty()) {
            ASSERT_TRUE(acct.type(c.typed));
        }
        (void)acct.read_for(500ms);
        int status = 0;
        ASSERT_TRUE(acct.ends_after_hangup(3s, status)) << c.what << ": went on after its terminal went away";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << c.what << ": status " << status;
    }
}

}  // namespace
