#include "frames/past_date.h"

#include <gtest/gtest.h>

#include "settings/date_time.h"

namespace nimbrel {
namespace {

TEST(PastDate, EachPeriodStartsAtMidnightOfItsFirstDay) {
    // Wednesday 12 March 2025, 15:30.
    const TDateTime now = EncodeDateTime(2025, 3, 12, 15, 30);
    EXPECT_EQ(PastDateOf(TPastPeriod::Any, now), 0);
    EXPECT_EQ(PastDateOf(TPastPeriod::Today, now), EncodeDateTime(2025, 3, 12));
    EXPECT_EQ(PastDateOf(TPastPeriod::Yesterday, now), EncodeDateTime(2025, 3, 11));
    EXPECT_EQ(PastDateOf(TPastPeriod::ThisWeek, now), EncodeDateTime(2025, 3, 10));
    EXPECT_EQ(PastDateOf(TPastPeriod::ThisMonth, now), EncodeDateTime(2025, 3, 1));
}

TEST(PastDate, WeeksStartOnMonday) {
    // Sunday 16 March 2025 belongs to the week of Monday the 10th; Monday the 17th starts one.
    EXPECT_EQ(PastDateOf(TPastPeriod::ThisWeek, EncodeDateTime(2025, 3, 16, 23, 59)),
              EncodeDateTime(2025, 3, 10));
    EXPECT_EQ(PastDateOf(TPastPeriod::ThisWeek, EncodeDateTime(2025, 3, 17, 0, 0)),
              EncodeDateTime(2025, 3, 17));
    // Across a month and a year.
    EXPECT_EQ(PastDateOf(TPastPeriod::ThisWeek, EncodeDateTime(2025, 1, 1, 8)),
              EncodeDateTime(2024, 12, 30));
    EXPECT_EQ(PastDateOf(TPastPeriod::Yesterday, EncodeDateTime(2025, 3, 1, 8)),
              EncodeDateTime(2025, 2, 28));
}

}  // namespace
}  // namespace nimbrel
