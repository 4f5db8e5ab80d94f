// Where the platform's faces tell the filter manager how many operations they lost.
#pragma once

#include <cstdint>

namespace flt::core {

// The face's running total of lost operations; called from any thread, must not block for long.
using LostOperationsSource = std::uint64_t (*)();

// nullptr: nothing is lost. The total reported stays monotonic across a change of source: what
// the previous source had counted is kept. Setting the
// current source again changes nothing.
void SetLostOperationsSource(LostOperationsSource source);

}  // namespace flt::core
