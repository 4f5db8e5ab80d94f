#include "core/clock.h"

#include <ctime>

namespace nimbrel::service {

TDateTime LocalDateTime(std::chrono::system_clock::time_point Moment) {
    using namespace std::chrono;
    const auto since = duration_cast<microseconds>(Moment.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(since / 1000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    // 25569 days lie between 1899-12-30 and the Unix epoch.
    const double localSeconds = static_cast<double>(since) / 1e6 + static_cast<double>(local.tm_gmtoff);
    return 25569.0 + localSeconds / 86400.0;
}

}  // namespace nimbrel::service
