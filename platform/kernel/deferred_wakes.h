// Wake-ups held back while one platform thread hands a burst of work to the driver. A thread that
// runs many operations in a row (the observer draining its buffer) would otherwise wake the
// driver's delivery thread once per event, and on a busy machine the cost of the wake-ups is more
// than the work they deliver. Inside a DeferredWakes scope, an event set by this thread becomes
// signalled at once (a wait that checks it returns), but threads already asleep on it are woken
// only at Flush or at the end of the scope. Internal to the platform layer.
#pragma once

#include <cstddef>
#include <vector>

namespace kernel {

class Event;

class DeferredWakes {
public:
    DeferredWakes();
    ~DeferredWakes();  // flushes
    DeferredWakes(const DeferredWakes&) = delete;
    DeferredWakes& operator=(const DeferredWakes&) = delete;

    // Wakes the sleepers of every event set since the last flush.
    void Flush();
    std::size_t Pending() const { return pending_.size(); }

private:
    friend class Event;
    DeferredWakes* outer_;
    std::vector<Event*> pending_;
};

}  // namespace kernel
