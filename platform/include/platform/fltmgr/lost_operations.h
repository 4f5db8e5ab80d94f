// Operations that happened on the filter's volumes but never reached its callbacks: the platform
// could not keep up with them (a full buffer between the file system and the filter manager) or
// could not name them. A platform that sees every operation on the road of the request never loses
// one and answers 0.
#pragma once

#include <cstdint>

namespace flt {

// Counted since the platform started; never decreases.
std::uint64_t QueryLostOperations();

}  // namespace flt
