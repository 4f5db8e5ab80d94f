#include "bpf_record_source.h"

#include <unistd.h>

#include <map>
#include <optional>
#include <set>

#include "bpf_observer.h"

namespace linux_observer {
namespace {

// The directories above a canonical one, nearest first ("/srv/data": "/srv", "/").
std::vector<std::string> Ancestors(const std::string& directory) {
    std::vector<std::string> above;
    std::string at = directory;
    while (at != "/") {
        const std::size_t slash = at.rfind('/');
        at = slash == 0 ? "/" : at.substr(0, slash);
        above.push_back(at);
    }
    return above;
}

class BpfRecordSource final : public RecordSource {
  public:
    explicit BpfRecordSource(std::unique_ptr<BpfObserver> bpf) : bpf_(std::move(bpf)) {}

    kernel::NTSTATUS WatchVolume(std::uint32_t slot, const std::string& directory) override {
        VolumeKey key;
        std::string why;
        kernel::NTSTATUS status = bpf_->KeyOf(directory, &key, &why);
        if (!kernel::NtSuccess(status)) {
            return status;
        }
        status = bpf_->AddVolume(slot, key.dev, key.ino, directory);
        if (!kernel::NtSuccess(status)) {
            return status;
        }
        directories_[slot] = directory;
        if (directory == "/") {
            bpf_->SetRootVolume(slot);
        }
        return RebuildAncestors();
    }

    void UnwatchVolume(std::uint32_t slot) override {
        auto it = directories_.find(slot);
        if (it == directories_.end()) {
            return;
        }
        if (it->second == "/") {
            bpf_->SetRootVolume(std::nullopt);
        }
        directories_.erase(it);
        (void)bpf_->RemoveVolume(slot);
        (void)RebuildAncestors();
    }

    void ExcludeThreads(const std::vector<std::uint32_t>& threads) override {
        const std::set<std::uint32_t> wanted(threads.begin(), threads.end());
        for (std::uint32_t tid : excluded_) {
            if (wanted.count(tid) == 0) {
                bpf_->IncludeThread(static_cast<pid_t>(tid));
            }
        }
        for (std::uint32_t tid : wanted) {
            (void)bpf_->ExcludeThread(static_cast<pid_t>(tid));
        }
        excluded_ = wanted;
    }

    kernel::NTSTATUS ActFor(std::uint32_t hostTid, std::uint32_t clientTid, std::uint32_t fsuid,
                            std::uint32_t fsgid) override {
        return bpf_->ActFor(static_cast<pid_t>(hostTid), static_cast<pid_t>(clientTid), fsuid,
                            fsgid);
    }
    void StopActing(std::uint32_t hostTid) override {
        bpf_->StopActing(static_cast<pid_t>(hostTid));
    }

    void SetWantData(bool want) override { bpf_->SetWantData(want); }

    kernel::NTSTATUS Seed() override {
        std::string why;
        return bpf_->Seed(&why);
    }

    int Poll(int timeoutMs, const Take& take) override {
        const int taken = bpf_->Poll(timeoutMs, take);
        return taken < 0 ? 0 : taken;
    }

    KernelDrops Dropped() const override { return bpf_->DroppedByKind(); }

  private:
    // Every directory above a volume root, so that a path string starting there may be checked.
    kernel::NTSTATUS RebuildAncestors() {
        bpf_->ClearAncestors();
        for (const auto& [slot, directory] : directories_) {
            for (const std::string& above : Ancestors(directory)) {
                VolumeKey key;
                std::string why;
                if (kernel::NtSuccess(bpf_->KeyOf(above, &key, &why))) {
                    (void)bpf_->AddAncestor(key.dev, key.ino);
                }
            }
        }
        return kernel::STATUS_SUCCESS;
    }

    std::unique_ptr<BpfObserver> bpf_;
    std::map<std::uint32_t, std::string> directories_;
    std::set<std::uint32_t> excluded_;
};

}  // namespace

kernel::NTSTATUS OpenKernelRecordSource(const KernelSourceOptions& options,
                                        std::unique_ptr<RecordSource>* source, std::string* why) {
    source->reset();
    BpfObserver::Options bpfOptions;
    bpfOptions.ringBytes = options.ringBytes;
    bpfOptions.wakeupBytes = options.wakeupBytes;
    bpfOptions.hostTgid = static_cast<std::uint32_t>(getpid());
    bpfOptions.processEvents = options.processEvents;
    bpfOptions.dataCap = options.dataCap;
    std::unique_ptr<BpfObserver> bpf;
    const kernel::NTSTATUS status = BpfObserver::Open(bpfOptions, &bpf, why);
    if (!kernel::NtSuccess(status)) {
        return status;
    }
    *source = std::make_unique<BpfRecordSource>(std::move(bpf));
    return kernel::STATUS_SUCCESS;
}

}  // namespace linux_observer
