// A pause of the calling thread, below DISPATCH_LEVEL, for a relative interval of real time
// (negative, 100 ns units, as kernel intervals are). It paces work (a thread that lets work gather
// before it takes it); it is not a time-out, so it runs on real time on every face, the simulated
// one included, whose clock stands still until a test moves it.
#pragma once

#include <cstdint>

namespace kernel {

void DelayExecution(std::int64_t interval);

}  // namespace kernel
