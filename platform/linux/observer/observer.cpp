#include "observer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "fltmgr_core.h"
#include "../../kernel/deferred_wakes.h"
#include "../kernel/background_priority.h"
#include "../kernel/operation_time.h"
#include "../process_connector/process_feed.h"
#include "observed_record.h"
#include "record_decoder.h"

namespace linux_observer {

// One observed directory; its end stops the kernel side's reports for it and closes what is
// still open there.
class Observer::Volume final : public linux_kernel::SourceVolume {
  public:
    Volume(Observer* observer, std::uint32_t slot, std::string directory, flt::Volume* volume)
        : observer_(observer), slot_(slot), directory_(std::move(directory)), volume_(volume) {}
    ~Volume() override { observer_->Unobserve(slot_, volume_); }
    const std::string& directory() const override { return directory_; }
    flt::Volume* volume() const override { return volume_; }

  private:
    Observer* observer_;
    std::uint32_t slot_;
    std::string directory_;
    flt::Volume* volume_;
};

Observer::Observer(std::unique_ptr<RecordSource> source, int pollMs)
    : source_(std::move(source)), pollMs_(pollMs), slots_(VESK_OBS_MAX_VOLUMES, false) {}

std::unique_ptr<Observer> Observer::Start(std::unique_ptr<RecordSource> source, int pollMs) {
    std::unique_ptr<Observer> observer(new Observer(std::move(source), pollMs));
    linux_kernel::UseProcessFeed(true);
    Observer* self = observer.get();
    observer->thread_ = std::thread([self] { self->Run(); });
    return observer;
}

Observer::~Observer() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    linux_kernel::UseProcessFeed(false);
    {
        std::lock_guard lock(lock_);
        for (std::uint32_t slot = 0; slot < slots_.size(); ++slot) {
            if (slots_[slot]) {
                dispatcher_.RemoveVolume(slot);
            }
        }
    }
    source_.reset();
}

void Observer::Run() {
    // Records are taken after their operations ended: the workload never waits for this thread.
    linux_kernel::EnterBackground();
    const RecordSource::Take take = [this](const void* bytes, std::size_t size) {
        Take(bytes, size);
    };
    std::uint64_t reported = 0;
    auto nextReport = std::chrono::steady_clock::now();
    while (!stop_) {
        // Losses reach the host's log as they grow, at most every few seconds.
        if (const auto now = std::chrono::steady_clock::now(); now >= nextReport) {
            nextReport = now + std::chrono::seconds(5);
            reported = ReportLosses(reported);
        }
        std::uint64_t requested;
        {
            std::lock_guard lock(drainLock_);
            requested = drainRequested_;
        }
        if (held_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pollMs_));
            continue;
        }
        int handed;
        {
            // The records of one poll wake the driver's delivery thread in a few bursts rather
            // than once each (see Take).
            kernel::DeferredWakes burst;
            burst_ = &burst;
            // The kernel's boot-time readings become system time by one distance per batch.
            batchClockPending_ = true;
            handed = source_->Poll(pollMs_, take);
            burst_ = nullptr;
        }
        if (handed <= 0) {
            std::lock_guard lock(drainLock_);
            drainDone_ = requested;
            drained_.notify_all();
        }
    }
    (void)ReportLosses(reported);
    std::lock_guard lock(drainLock_);
    drainDone_ = drainRequested_;
    drained_.notify_all();
}

namespace {

// What a lost record of this kind would have been.
flt::LostKind LostKindOf(std::uint32_t kind) {
    switch (kind) {
        case VESK_OBS_OPEN:
        case VESK_OBS_MKDIR:
        case VESK_OBS_MKNOD:
        case VESK_OBS_SYMLINK:
            return flt::LostKind::Create;
        case VESK_OBS_CLOSE:
        case VESK_OBS_CLOSE_RANGE:
            return flt::LostKind::Close;
        case VESK_OBS_READ:
            return flt::LostKind::Read;
        case VESK_OBS_WRITE:
            return flt::LostKind::Write;
        case VESK_OBS_RENAME:
        case VESK_OBS_LINK:
        case VESK_OBS_UNLINK:
        case VESK_OBS_TRUNCATE:
        case VESK_OBS_FALLOCATE:
        case VESK_OBS_CHMOD:
        case VESK_OBS_CHOWN:
        case VESK_OBS_UTIMES:
            return flt::LostKind::SetInformation;
        case VESK_OBS_FORK:
        case VESK_OBS_EXEC:
        case VESK_OBS_EXIT:
            return flt::LostKind::Process;
        case 0:
            return flt::LostKind::Unknown;
        default:
            return kind < VESK_OBS_KIND_LIMIT ? flt::LostKind::Other : flt::LostKind::Unknown;
    }
}

template <typename Counts>
void AddByKind(flt::LostOperations* lost, flt::LostPlace place, const Counts& counts) {
    for (std::uint32_t kind = 0; kind < counts.size(); ++kind) {
        const std::uint64_t n = counts[kind];
        if (n != 0) {
            lost->At(place, LostKindOf(kind)) += n;
        }
    }
}

constexpr const char* kPlaceNames[flt::kLostPlaces] = {
    "ring buffer full", "too large for the ring buffer", "not nameable", "not readable", ""};
constexpr const char* kKindNames[flt::kLostKinds] = {
    "create", "close", "read", "write", "set information", "other", "process", "unknown"};

}  // namespace

std::uint64_t Observer::ReportLosses(std::uint64_t reported) const {
    const flt::LostOperations lost = LostByKind();
    const std::uint64_t total = lost.Total();
    if (total > reported) {
        // "12 (ring buffer full: write 10, close 2)": where, then what, only what is not zero.
        std::string detail;
        for (std::uint32_t p = 0; p < flt::kLostPlaces; ++p) {
            std::string kinds;
            for (std::uint32_t k = 0; k < flt::kLostKinds; ++k) {
                if (lost.count[p][k] != 0) {
                    kinds += (kinds.empty() ? "" : ", ") + std::string(kKindNames[k]) + " " +
                             std::to_string(lost.count[p][k]);
                }
            }
            if (!kinds.empty()) {
                detail += (detail.empty() ? "" : "; ") + std::string(kPlaceNames[p]) + ": " + kinds;
            }
        }
        std::fprintf(stderr, "vesk-host: the kernel observer has lost %llu records so far (%s)\n",
                     static_cast<unsigned long long>(total), detail.c_str());
        std::fflush(stderr);
    }
    return std::max(total, reported);
}

void Observer::Take(const void* bytes, std::size_t size) {
    ObservedRecord record;
    if (!DecodeRecord(bytes, size, &record)) {
        std::uint16_t kind = 0;
        if (size >= sizeof kind) {
            std::memcpy(&kind, bytes, sizeof kind);
        }
        ++undecodable_[kind < VESK_OBS_KIND_SLOTS ? kind : 0];
        return;
    }
    {
        std::lock_guard lock(lock_);
        if (batchClockPending_) {
            // Read when the batch's first record is taken: after its records were written.
            dispatcher_.SetBootTimeDistance(linux_kernel::BootTimeDistance());
            batchClockPending_ = false;
        }
        const std::uint64_t unnamedBefore = dispatcher_.Unnamed();
        dispatcher_.Dispatch(record);
        if (dispatcher_.Unnamed() != unnamedBefore) {
            const auto& byKind = dispatcher_.UnnamedByKind();
            for (std::size_t kind = 0; kind < byKind.size(); ++kind) {
                unnamed_[kind].store(byKind[kind], std::memory_order_relaxed);
            }
        }
        ++handled_;
    }
    // Often enough that the delivery thread works beside this one on the other records.
    if (burst_ != nullptr && burst_->Pending() != 0 && ++sinceFlush_ >= kRecordsPerWake) {
        burst_->Flush();
        sinceFlush_ = 0;
    }
}

void Observer::Hold(bool hold) {
    held_ = hold;
}

void Observer::Drain() {
    std::unique_lock lock(drainLock_);
    const std::uint64_t ticket = ++drainRequested_;
    drained_.wait(lock, [&] { return drainDone_ >= ticket || stop_; });
}

kernel::NTSTATUS Observer::Observe(const std::string& directory,
                                   std::unique_ptr<linux_kernel::SourceVolume>* out) {
    out->reset();
    std::uint32_t slot = 0;
    {
        std::lock_guard lock(lock_);
        while (slot < slots_.size() && slots_[slot]) {
            ++slot;
        }
        if (slot == slots_.size()) {
            return kernel::STATUS_INSUFFICIENT_RESOURCES;
        }
        slots_[slot] = true;
    }
    flt::Volume* volume = linux_kernel::NewDirectoryVolume(directory, u"\\FileSystem\\Linux");
    {
        std::lock_guard lock(lock_);
        dispatcher_.AddVolume(slot, directory, volume);
    }
    kernel::NTSTATUS status = source_->WatchVolume(slot, directory);
    if (kernel::NtSuccess(status)) {
        status = source_->Seed();
    }
    if (!kernel::NtSuccess(status)) {
        source_->UnwatchVolume(slot);
        std::lock_guard lock(lock_);
        dispatcher_.RemoveVolume(slot);
        slots_[slot] = false;
        flt::core::MarkDismounted(volume);
        return status;
    }
    *out = std::make_unique<Volume>(this, slot, directory, volume);
    return kernel::STATUS_SUCCESS;
}

void Observer::Unobserve(std::uint32_t slot, flt::Volume* volume) {
    source_->UnwatchVolume(slot);
    std::lock_guard lock(lock_);
    dispatcher_.RemoveVolume(slot);
    slots_[slot] = false;
    flt::core::MarkDismounted(volume);
}

void Observer::ExcludeThreads(const std::vector<std::uint32_t>& threads) {
    source_->ExcludeThreads(threads);
}

void Observer::SetWantData(bool want) {
    source_->SetWantData(want);
}

kernel::NTSTATUS Observer::ActFor(std::uint32_t hostTid, std::uint32_t clientTid,
                                  std::uint32_t fsuid, std::uint32_t fsgid) {
    return source_->ActFor(hostTid, clientTid, fsuid, fsgid);
}

void Observer::StopActing(std::uint32_t hostTid) {
    source_->StopActing(hostTid);
}

flt::LostOperations Observer::LostByKind() const {
    flt::LostOperations lost;
    const KernelDrops drops = source_->Dropped();
    AddByKind(&lost, flt::LostPlace::BufferFull, drops.full);
    AddByKind(&lost, flt::LostPlace::SizeCheck, drops.size);
    std::array<std::uint64_t, VESK_OBS_KIND_SLOTS> counts{};
    for (std::size_t kind = 0; kind < counts.size(); ++kind) {
        counts[kind] = unnamed_[kind].load(std::memory_order_relaxed);
    }
    AddByKind(&lost, flt::LostPlace::Unnamed, counts);
    for (std::size_t kind = 0; kind < counts.size(); ++kind) {
        counts[kind] = undecodable_[kind].load(std::memory_order_relaxed);
    }
    AddByKind(&lost, flt::LostPlace::Undecodable, counts);
    return lost;
}

std::uint64_t Observer::Lost() const {
    return LostByKind().Total();
}

}  // namespace linux_observer
