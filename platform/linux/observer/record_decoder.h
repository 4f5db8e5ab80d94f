// Decodes one record of the kernel observer's ring buffer (bpf/observer_records.h) into an
// ObservedRecord, checking every size before reading: a record whose parts do not add up is
// refused whole. Pure: no state, no allocation beyond the record's own strings.
#pragma once

#include <cstddef>

#include "observed_record.h"

namespace linux_observer {

// The fixed part's size for a kind; 0 for a kind out of range.
std::size_t FixedPartSize(unsigned kind);

// false: the bytes are not a well-formed record (out is then unspecified).
bool DecodeRecord(const void* bytes, std::size_t size, ObservedRecord* out);

}  // namespace linux_observer
