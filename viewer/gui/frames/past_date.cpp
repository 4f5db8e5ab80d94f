#include "frames/past_date.h"

#include "settings/date_time.h"

namespace nimbrel {

TDateTime PastDateOf(TPastPeriod Period, TDateTime Now) {
    const TCalendarFields parts = DecodeDateTime(Now);
    const TDateTime today = EncodeDateTime(parts.Year, parts.Month, parts.Day);
    switch (Period) {
        case TPastPeriod::Any:
            return 0;
        case TPastPeriod::Today:
            return today;
        case TPastPeriod::Yesterday:
            return today - 1;
        case TPastPeriod::ThisWeek:
            // DayOfWeek counts from Sunday (0): Sunday is the last day of a week, six after Monday.
            return today - (parts.DayOfWeek + 6) % 7;
        case TPastPeriod::ThisMonth:
            return EncodeDateTime(parts.Year, parts.Month, 1);
    }
    return 0;
}

}  // namespace nimbrel
