#include "platform/kernel/event.h"

#include <algorithm>

#include "deferred_wakes.h"
#include "face.h"
#include "platform/kernel/irql.h"

namespace kernel {
namespace {

// Every event that exists, so that a deferred wake never reaches one destroyed since it was set
// (the driver may unload between an operation and the end of its thread's burst). Events are
// few and long-lived: the registry is touched at creation, destruction and flushes only.
std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

std::vector<Event*>& Registry() {
    static std::vector<Event*> events;
    return events;
}

thread_local DeferredWakes* deferring = nullptr;

}  // namespace

Event::Event(EventType type, bool signalled) : type_(type), signalled_(signalled) {
    std::lock_guard lock(RegistryLock());
    Registry().push_back(this);
}

Event::~Event() {
    std::lock_guard lock(RegistryLock());
    auto& events = Registry();
    events.erase(std::find(events.begin(), events.end(), this));
}

void Event::WakeSleepers() {
    if (type_ == EventType::Notification) {
        cv_.notify_all();
    } else {
        cv_.notify_one();
    }
}

void Event::Set() {
    if (CurrentIrql() > DISPATCH_LEVEL) {
        BugCheck("event set above DISPATCH_LEVEL");
    }
    std::lock_guard lock(mutex_);
    const bool was = signalled_;
    signalled_ = true;
    if (deferring != nullptr) {
        // Already signalled: whoever sleeps on it has been or will be woken with the rest.
        auto& pending = deferring->pending_;
        if (!was && std::find(pending.begin(), pending.end(), this) == pending.end()) {
            pending.push_back(this);
        }
        return;
    }
    WakeSleepers();
}

void Event::Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool Event::IsSignalled() {
    std::lock_guard lock(mutex_);
    return signalled_;
}

NTSTATUS Event::Wait(const std::int64_t* timeout) {
    if (CurrentIrql() >= DISPATCH_LEVEL && (timeout == nullptr || *timeout != 0)) {
        BugCheck("blocking wait at DISPATCH_LEVEL or above");
    }
    std::unique_lock lock(mutex_);
    const bool signalled = detail::WaitWithTimeout(cv_, lock, timeout, [this] { return signalled_; });
    if (!signalled) {
        return STATUS_TIMEOUT;
    }
    if (type_ == EventType::Synchronization) {
        signalled_ = false;
    }
    return STATUS_SUCCESS;
}

DeferredWakes::DeferredWakes() : outer_(deferring) { deferring = this; }

DeferredWakes::~DeferredWakes() {
    Flush();
    deferring = outer_;
}

void DeferredWakes::Flush() {
    if (pending_.empty()) {
        return;
    }
    std::lock_guard registry(RegistryLock());
    const auto& events = Registry();
    for (Event* event : pending_) {
        if (std::find(events.begin(), events.end(), event) != events.end()) {
            std::lock_guard lock(event->mutex_);
            event->WakeSleepers();
        }
    }
    pending_.clear();
}

}  // namespace kernel
