// The service's sense of time: local TDateTime values, from a clock that tests can move.
#pragma once

#include <chrono>

#include "rtl/date_time.h"

namespace nimbrel::service {

class IClock {
  public:
    virtual ~IClock() = default;
    virtual TDateTime Now() = 0;
};

// The local time of Moment as a TDateTime (days since 1899-12-30 and the fraction of the day).
TDateTime LocalDateTime(std::chrono::system_clock::time_point Moment);

class TSystemClock final : public IClock {
  public:
    TDateTime Now() override { return LocalDateTime(std::chrono::system_clock::now()); }
};

}  // namespace nimbrel::service
