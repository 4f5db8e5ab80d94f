// Where the last chronological pages ended, so that the next page of the same filter continues
// after its last row (time, ID) instead of walking the offset from the start: the viewer reads
// its pages in order, and a walk over millions of rows takes seconds. A page asked for at any
// other offset walks the offset as before. Not thread-safe: the store's reader lock guards it.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "rtl/date_time.h"

namespace nimbrel::service {

struct TPageEnd {
    std::string Filter;
    std::int64_t Offset = 0;  // the offset of the row after the page
    TDateTime Time = 0;       // the last row's time and ID
    std::uint64_t ID = 0;
};

class TPageEnds {
  public:
    // The end of a page of Filter after which Offset begins, or null.
    const TPageEnd* Find(const std::string& Filter, std::int64_t Offset) const {
        for (const TPageEnd& end : FEnds) {
            if (end.Filter == Filter && end.Offset == Offset) {
                return &end;
            }
        }
        return nullptr;
    }
    void Remember(const std::string& Filter, std::int64_t Offset, TDateTime Time,
                  std::uint64_t ID) {
        FEnds.push_front({Filter, Offset, Time, ID});
        // A few windows, each with its filter, read at once.
        if (FEnds.size() > kKept) {
            FEnds.pop_back();
        }
    }
    void Clear() { FEnds.clear(); }

    static constexpr std::size_t kKept = 32;

  private:
    std::list<TPageEnd> FEnds;
};

}  // namespace nimbrel::service
