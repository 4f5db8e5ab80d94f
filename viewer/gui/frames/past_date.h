// The time choices of the event filter panel and the earliest date each stands for.
#pragma once

#include "rtl/date_time.h"

namespace nimbrel {

// In the order of the panel's "Time" list: "Any", "Today", "Yesterday", "This week", "This month".
enum class TPastPeriod { Any, Today, Yesterday, ThisWeek, ThisMonth };

// The first moment of the period around Now, local time: today, yesterday, the Monday of this week
// (weeks start on Monday) or the first of this month, each at 00:00; 0 for Any.
TDateTime PastDateOf(TPastPeriod Period, TDateTime Now);

}  // namespace nimbrel
