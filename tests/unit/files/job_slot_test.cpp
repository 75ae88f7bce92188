#include <gtest/gtest.h>

#include "app/files/mail_io.h"

using namespace ovelta_lib;

TEST(JobSlot, OneJobAtATimeAndAStaleCancelIsForgotten) {
    state::JobSlot slot;
    slot.cancel_requested = true;  // a late cancel after an earlier job ended
    ASSERT_TRUE(files::take_job_slot(slot));
    EXPECT_FALSE(files::cancel_requested(slot));

    slot.cancel_requested = true;
    auto second = files::take_job_slot(slot);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, "busy");
    EXPECT_EQ(second.error().message, "Another import or export is still running");
    // The running job's request is left as it was.
    EXPECT_TRUE(files::cancel_requested(slot));

    files::release_job_slot(slot);
    EXPECT_FALSE(slot.running);
    EXPECT_FALSE(slot.cancel_requested);
    EXPECT_TRUE(files::take_job_slot(slot));
}

TEST(JobSlot, CountsSaturate) {
    EXPECT_EQ(files::add_saturating(4294967290u, 5), 4294967295u);
    EXPECT_EQ(files::add_saturating(4294967290u, 6), 4294967295u);
    EXPECT_EQ(files::add_saturating(4294967295u, 1), 4294967295u);
    EXPECT_EQ(files::add_saturating(1, 2), 3u);
}
