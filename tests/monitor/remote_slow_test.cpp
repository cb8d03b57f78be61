// zelstat and a status server that takes the connection and never answers:
// the monitor's wait ends at its time-out of 300 seconds with its message,
// and the local list stays. Slow: run beside the other tests.
#include "remote_support.h"

namespace {

using namespace remote_test;

TEST_F(RemoteScreen, SlowSilentServerEndsAtTheTimeOut) {
    SilentPeer peer("127.0.0.3");
    ASSERT_TRUE(peer.ok());
    local.write("security/rmhosts", "127.0.0.3\n");
    request(local, 101, "lp1", {{"TT", "LocalOne"}});
    auto pane = monitor();
    ASSERT_TRUE(pane->wait_for("LocalOne"));
    choose_remote(*pane);
    ASSERT_TRUE(pane->wait_for("127.0.0.3"));
    const auto asked = std::chrono::steady_clock::now();
    pane->keys({"Enter"});
    // Bounded: the wait ends after the time-out, well before the limit here.
    ASSERT_TRUE(pane->wait_for("No answer from 127.0.0.3 within the time-out", true, 420s));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 290s);
    EXPECT_FALSE(local.log_matching("No answer from 127.0.0.3").empty());
    pane->keys({"x"});
    pane->keys({"Escape"});  // the Select menu
    ASSERT_TRUE(pane->wait_for("LocalOne"));
    EXPECT_EQ(pane->screen().find("Host: "), std::string::npos);
}

}  // namespace
