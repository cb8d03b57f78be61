// The shared byte layouts hold on this platform.
#include "zeltypes.h"

#include <gtest/gtest.h>

TEST(SharedRecords, SchedulerMessageMovesTheKernelTypeThenTheBody) {
    EXPECT_EQ(sizeof(zel::sched_msg), 64u);
    EXPECT_EQ(offsetof(zel::SchedMsgBuf, body), sizeof(long));
}
