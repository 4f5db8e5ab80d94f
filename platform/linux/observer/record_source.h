// Where an observer's records come from: the BPF programs on the kernel's tracepoints
// (bpf_record_source), or a test's table of records. Everything the host says to the kernel side
// goes through here too: which directories are volumes, which threads are not reported, whether
// data is copied.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bpf/observer_records.h"
#include "platform/kernel/status.h"

namespace linux_observer {

// What the kernel side could not queue, by record kind (enum vesk_obs_kind; slot 0: a kind out of
// range): its buffer was full, or the record failed its size check.
struct KernelDrops {
    std::array<std::uint64_t, VESK_OBS_KIND_SLOTS> full{};
    std::array<std::uint64_t, VESK_OBS_KIND_SLOTS> size{};
    std::uint64_t Total() const {
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < full.size(); ++i) {
            total += full[i] + size[i];
        }
        return total;
    }
};

class RecordSource {
  public:
    using Take = std::function<void(const void* record, std::size_t size)>;

    virtual ~RecordSource() = default;
    // The directory is a volume under the slot from now on (its root and the directories above
    // it are told to the kernel side).
    virtual kernel::NTSTATUS WatchVolume(std::uint32_t slot, const std::string& directory) = 0;
    virtual void UnwatchVolume(std::uint32_t slot) = 0;
    // Calls by these threads leave no record (replaces the previous set).
    virtual void ExcludeThreads(const std::vector<std::uint32_t>& threads) = 0;
    // The host's thread hostTid does a file service for the client's thread clientTid until
    // StopActing: its calls are reported as the client's (record header's acting_tid). A source
    // that cannot tell the kernel side answers STATUS_NOT_SUPPORTED.
    virtual kernel::NTSTATUS ActFor(std::uint32_t /*hostTid*/, std::uint32_t /*clientTid*/,
                                    std::uint32_t /*fsuid*/, std::uint32_t /*fsgid*/) {
        return kernel::STATUS_NOT_SUPPORTED;
    }
    virtual void StopActing(std::uint32_t /*hostTid*/) {}
    // Whether reads and writes carry their first bytes.
    virtual void SetWantData(bool want) = 0;
    // Queues a seed record for each descriptor on a volume that a process holds now, then the
    // end of the seeding.
    virtual kernel::NTSTATUS Seed() = 0;
    // Hands every queued record to take, waiting up to timeoutMs when none is queued; the number
    // handed.
    virtual int Poll(int timeoutMs, const Take& take) = 0;
    // Records the kernel side could not queue.
    virtual KernelDrops Dropped() const = 0;
};

}  // namespace linux_observer
