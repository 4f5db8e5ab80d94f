#include "platform/fltmgr/lost_operations.h"

#include <atomic>
#include <mutex>

#include "lost_operations_source.h"

namespace flt::core {
namespace {

std::mutex sourceLock;
LostOperationsSource current = nullptr;  // protected by sourceLock
std::uint64_t retired = 0;               // counted by earlier sources; protected by sourceLock

}  // namespace

void SetLostOperationsSource(LostOperationsSource source) {
    std::lock_guard lock(sourceLock);
    if (source == current) {
        return;
    }
    if (current != nullptr) {
        retired += current();
    }
    current = source;
}

}  // namespace flt::core

namespace flt {

std::uint64_t QueryLostOperations() {
    std::lock_guard lock(core::sourceLock);
    return core::retired + (core::current != nullptr ? core::current() : 0);
}

}  // namespace flt
