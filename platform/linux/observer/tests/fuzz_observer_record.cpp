// Any bytes through the observer's record decoder: it must refuse or decode, never read outside.
#include <cstddef>
#include <cstdint>

#include "record_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    linux_observer::ObservedRecord record;
    if (linux_observer::DecodeRecord(data, size, &record)) {
        // A decoded walk never claims more names below its volume than it holds.
        if (record.path.present && record.path.below > record.path.names.size())
            __builtin_trap();
    }
    return 0;
}
