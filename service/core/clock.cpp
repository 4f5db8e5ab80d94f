#include "core/clock.h"

#include <ctime>

namespace nimbrel::service {

TDateTime LocalDateTime(std::chrono::system_clock::time_point Moment) {
    using namespace std::chrono;
    const auto since = duration_cast<microseconds>(Moment.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(since / 1000000);
    // The offset from UTC changes at most on the minute; asking the time zone once a minute
    // keeps stamping records cheap.
    thread_local std::time_t cachedMinute = -1;
    thread_local long cachedOffset = 0;
    if (seconds / 60 != cachedMinute) {
        std::tm local{};
        localtime_r(&seconds, &local);
        cachedMinute = seconds / 60;
        cachedOffset = local.tm_gmtoff;
    }
    // 25569 days lie between 1899-12-30 and the Unix epoch.
    const double localSeconds =
        static_cast<double>(since) / 1e6 + static_cast<double>(cachedOffset);
    return 25569.0 + localSeconds / 86400.0;
}

}  // namespace nimbrel::service
