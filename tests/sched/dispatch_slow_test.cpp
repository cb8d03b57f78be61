// The bound of the immediate stop: a zelprint that never answers its
// suspend is ended after a few seconds and the scheduler stops.
#include "dispatch_support.h"

namespace {

using namespace dispatch_test;

TEST_F(Dispatch, ImmediateStopEndsEvenWhenAJobNeverAnswers) {
    printer("lp1");
    queue("RID0001", {}, "hang");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(reaches("RID0001", "4"));
    send({"--code", "5", "--name", "immediate"});
    // The suspend went to the job, which never reports its end.
    ASSERT_TRUE(reaches("RID0001", "3"));
    EXPECT_EQ(zeltest::wait_exit(daemon), 0);
    daemon = -1;
    EXPECT_EQ(logged(SysMsg::print_scheduler_stopped), 1u);
    EXPECT_EQ(key("RID0001", "ST"), "2");
    EXPECT_EQ(logged(SysMsg::stop_ends_job_still_printing), 1u);
    EXPECT_EQ(zel::isitup(), 0);
}

}  // namespace
