// Observed volumes: a record source drained by one host thread, each record decoded and run
// through the filter manager by the dispatcher, in the order the kernel queued them. Nothing
// waits for the host: a full buffer loses records, and every loss is counted (Lost) and logged.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fltmgr/lost_operations.h"
#include "platform/kernel/status.h"
#include "record_dispatcher.h"
#include "record_source.h"
#include "source_volume.h"

namespace kernel {
class DeferredWakes;
}

namespace linux_observer {

class Observer {
  public:
    // Takes over process notifications (the records carry them) and starts draining the source.
    static std::unique_ptr<Observer> Start(std::unique_ptr<RecordSource> source, int pollMs = 10);
    // Stops draining; every file still open is closed (cleanup, close) as the system's doing;
    // process notifications go back to the process connector.
    ~Observer();
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    // The directory becomes an observed volume; the returned object ends it. The directory's
    // descriptors that processes hold already are learned (seeded).
    kernel::NTSTATUS Observe(const std::string& directory,
                             std::unique_ptr<linux_kernel::SourceVolume>* out);
    void ExcludeThreads(const std::vector<std::uint32_t>& threads);
    void SetWantData(bool want);
    // The host's thread works for a client's thread until StopActing (RecordSource::ActFor).
    kernel::NTSTATUS ActFor(std::uint32_t hostTid, std::uint32_t clientTid, std::uint32_t fsuid,
                            std::uint32_t fsgid);
    void StopActing(std::uint32_t hostTid);

    // Returns once every record queued before the call has been run.
    void Drain();
    // Records lost: not queued by the kernel side, not decodable, or naming what could not be
    // named. Never blocks (the statistics ask for it while records run).
    std::uint64_t Lost() const;
    // The same by where each was lost and what it was.
    flt::LostOperations LostByKind() const;
    std::uint64_t Handled() const { return handled_; }
    // While held, nothing is taken from the source (Drain waits for the hold to end).
    void Hold(bool hold);

  private:
    class Volume;
    explicit Observer(std::unique_ptr<RecordSource> source, int pollMs);
    void Run();
    void Take(const void* bytes, std::size_t size);
    // Writes the losses to the host's log when they grew past reported; the new mark.
    std::uint64_t ReportLosses(std::uint64_t reported) const;
    void Unobserve(std::uint32_t slot, flt::Volume* volume);

    std::unique_ptr<RecordSource> source_;
    const int pollMs_;
    // Guards the dispatcher and the slots; held while one record runs (never while polling).
    mutable std::mutex lock_;
    RecordDispatcher dispatcher_;
    std::vector<bool> slots_;
    std::atomic<std::uint64_t> handled_{0};
    // By record kind (slot 0: unknown); readable without lock_ (the statistics ask while
    // records run). unnamed_ copies the dispatcher's counts.
    std::array<std::atomic<std::uint64_t>, VESK_OBS_KIND_SLOTS> undecodable_{};
    std::array<std::atomic<std::uint64_t>, VESK_OBS_KIND_SLOTS> unnamed_{};

    std::mutex drainLock_;
    std::condition_variable drained_;
    std::uint64_t drainRequested_ = 0;  // protected by drainLock_
    std::uint64_t drainDone_ = 0;       // protected by drainLock_
    // Only the draining thread touches these.
    static constexpr int kRecordsPerWake = 64;
    kernel::DeferredWakes* burst_ = nullptr;
    int sinceFlush_ = 0;
    bool batchClockPending_ = false;

    std::atomic<bool> stop_{false};
    std::atomic<bool> held_{false};
    std::thread thread_;
};

}  // namespace linux_observer
