/*
 * Keeps the current face's lost-operation counts plus whatever earlier sources had counted, so the
 * totals the queries report never drop when the source changes; sourceLock serializes setting and
 * querying.
 */
#include "platform/fltmgr/lost_operations.h"

#include <mutex>

#include "lost_operations_source.h"

namespace flt::core {
namespace {

std::mutex sourceLock;
LostOperationsSource current = nullptr;  // protected by sourceLock
LostOperations retired;                  // counted by earlier sources; protected by sourceLock

}  // namespace

void SetLostOperationsSource(LostOperationsSource source) {
    std::lock_guard lock(sourceLock);
    if (source == current) {
        return;
    }
    if (current != nullptr) {
        // The outgoing source adds its counts into retired before it is replaced.
        current(&retired);
    }
    current = source;
}

}  // namespace flt::core

namespace flt {

LostOperations QueryLostOperationsByKind() {
    std::lock_guard lock(core::sourceLock);
    LostOperations lost = core::retired;
    if (core::current != nullptr) {
        core::current(&lost);
    }
    return lost;
}

std::uint64_t QueryLostOperations() {
    return QueryLostOperationsByKind().Total();
}

}  // namespace flt
