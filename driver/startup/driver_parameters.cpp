/*
 * Reads the event queue's byte bound from the EventQueueMegabytes value under the Parameters
 * subkey of the given service key. It opens the subkey, queries the value into a record on the
 * stack and closes the key before looking at the result. A failed path build, a missing subkey or
 * a missing value returns EventQueue's default without a word. A value that is not a four-byte
 * REG_DWORD, or is 0 or above kEventQueueMegabytesMost, also returns the default but prints one
 * debug line. An accepted value is turned from mebibytes into bytes.
 */
#include "driver_parameters.h"

#include <cstdio>
#include <cstring>

#include "core/pool_tags.h"
#include "names/counted_string.h"
#include "platform/kernel/debug_print.h"
#include "platform/kernel/registry.h"
#include "queue/event_queue.h"

namespace vesk::driver {

using namespace kernel;

std::uint64_t ReadEventQueueBound(const UnicodeString& serviceKeyPath) {
    constexpr std::uint64_t kDefault = EventQueue::kDefaultByteBound;
    UnicodeString* path = nullptr;
    if (!NtSuccess(ConcatenateCountedString(View(serviceKeyPath), u"\\Parameters", PoolType::Paged,
                                            &path))) {
        return kDefault;
    }
    CountedStringHolder pathHolder(path);
    RegistryKey* key = nullptr;
    if (!NtSuccess(OpenRegistryKey(nullptr, *path, &key))) {
        return kDefault;  // no parameters: every default
    }
    // The record: the fixed part, the name, the data; small enough for the stack.
    alignas(8) unsigned char record[kKeyValueFullInformationFixedSize +
                                    sizeof(kEventQueueMegabytesValue) + 8 + sizeof(std::uint32_t)];
    std::uint32_t length = 0;
    const NTSTATUS status = QueryValueKey(key, ConstantUnicodeString(kEventQueueMegabytesValue),
                                          record, sizeof record, &length);
    CloseRegistryKey(key);
    if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
        return kDefault;
    }
    const auto* info = reinterpret_cast<const KeyValueFullInformation*>(record);
    std::uint32_t megabytes = 0;
    // The offset check keeps the memcpy below inside the stack record, whatever DataOffset the
    // reply holds.
    const bool readable = NtSuccess(status) && info->Type == REG_DWORD &&
                          info->DataLength == sizeof megabytes &&
                          info->DataOffset + sizeof megabytes <= sizeof record;
    if (readable) {
        std::memcpy(&megabytes, record + info->DataOffset, sizeof megabytes);
    }
    if (!readable || megabytes == 0 || megabytes > kEventQueueMegabytesMost) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "vesk: Parameters\\EventQueueMegabytes must be a number from 1 to %u; the "
                      "event queue keeps its bound of %llu MiB",
                      kEventQueueMegabytesMost, static_cast<unsigned long long>(kDefault >> 20));
        DebugPrint(line);
        return kDefault;
    }
    // Widened to 64 bits before the shift, since 4096 << 20 is 2^32 and would overflow 32 bits; 8,
    // for example, gives 8 << 20 = 8,388,608 bytes.
    return std::uint64_t{megabytes} << 20;
}

}  // namespace vesk::driver
