// The driver's tunable parameters, read at load from the "Parameters" key under its service key,
// where administrators (or the platform's host) put them. A missing or unreadable value leaves
// the default; a value out of range is refused in favour of the default, with a line on the debug
// output, so that a typo cannot leave a machine with no room for records or without a bound.
#pragma once

#include <cstdint>

#include "platform/kernel/unicode_string.h"

namespace vesk::driver {

// REG_DWORD "EventQueueMegabytes": the event queue's bound, 1 to 4096 MiB.
constexpr char16_t kEventQueueMegabytesValue[] = u"EventQueueMegabytes";
constexpr std::uint32_t kEventQueueMegabytesMost = 4096;

// The event queue's bound in bytes for the service at serviceKeyPath.
std::uint64_t ReadEventQueueBound(const kernel::UnicodeString& serviceKeyPath);

}  // namespace vesk::driver
