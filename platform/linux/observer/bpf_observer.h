// The kernel observer's loader: loads the BPF programs (bpf/observer.bpf.c) into the running
// kernel, attaches them to the syscall and scheduler tracepoints, keeps the maps the programs read
// (volume roots, their ancestors, excluded threads) and hands the ring buffer's records to a
// callback. The records are decoded by record_decoder.h.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bpf/observer_records.h"
#include "record_source.h"
#include "platform/kernel/status.h"

namespace linux_observer {

// A volume root as the kernel walk compares it: the inode's i_sb->s_dev (kernel encoding,
// major << 20 | minor) and i_ino.
struct VolumeKey {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(const VolumeKey&) const = default;
};

// The key stat() gives for a directory, converted to the kernel's encoding. Equal to the kernel's
// on ext4, tmpfs and overlayfs directories; not on every file system (btrfs subvolumes report an
// anonymous device): BpfObserver::KeyOf asks the kernel itself.
bool StatVolumeKey(const std::string& directory, VolumeKey* key, std::string* why);

class BpfObserver {
public:
    struct Options {
        std::size_t ringBytes = 64u << 20;     // the ring buffer; rounded up to a power of two pages
        std::size_t wakeupBytes = 256u << 10;  // wake the consumer once this much waits
        std::uint32_t hostTgid = 0;            // never reported; 0: this process
        // false: no FORK, EXEC and EXIT records (they come from every process on the machine;
        // a consumer that needs exact counts of one workload's records turns them off).
        bool processEvents = true;
        // Records larger than this fail the kernel's size check (dropped and counted); lowered
        // only by tests that force that drop.
        std::uint32_t recordLimit = VESK_OBS_RECORD_MAX;
        // Bytes of a read's or a write's data a record carries when data is wanted (at most
        // VESK_OBS_DATA_MAX); a transfer beyond it is marked cut.
        std::uint32_t dataCap = VESK_OBS_DATA_MAX;
    };

    // (record bytes, size): valid only during the call.
    using RecordSink = std::function<void(const void* data, std::size_t size)>;

    // Loads and attaches. On failure *why names what is missing or which program failed.
    static kernel::NTSTATUS Open(const Options& options, std::unique_ptr<BpfObserver>* observer,
                                 std::string* why);

    ~BpfObserver();
    BpfObserver(const BpfObserver&) = delete;
    BpfObserver& operator=(const BpfObserver&) = delete;

    // Volume roots by slot (0..VESK_OBS_MAX_VOLUMES-1). `directory` is the absolute path the
    // volume is configured with; the kernel uses it to pre-check absolute path strings.
    kernel::NTSTATUS AddVolume(std::uint32_t slot, std::uint64_t dev, std::uint64_t ino,
                               const std::string& directory);
    kernel::NTSTATUS RemoveVolume(std::uint32_t slot);
    // Directories that contain a volume root ("/" included): a relative path with a '/' from one
    // of them, or an absolute path, may reach a volume.
    kernel::NTSTATUS AddAncestor(std::uint64_t dev, std::uint64_t ino);
    void ClearAncestors();
    // "/" observed: every file is on the volume `slot`; nullopt: no such volume.
    void SetRootVolume(std::optional<std::uint32_t> slot);

    kernel::NTSTATUS ExcludeThread(pid_t tid);
    void IncludeThread(pid_t tid);
    // The host's thread hostTid works for the client's thread clientTid until StopActing: its calls
    // are reported, as the client's, with the client's file-system ids.
    kernel::NTSTATUS ActFor(pid_t hostTid, pid_t clientTid, std::uint32_t fsuid, std::uint32_t fsgid);
    void StopActing(pid_t hostTid);
    void SetWantData(bool want);

    // Writes a SEED_FILE record for every descriptor on a volume that a process holds now, then
    // one SEED_END; they reach the sink through Poll like every other record. Call it from the
    // process that opened the observer (the iterators have their own scratch space there).
    kernel::NTSTATUS Seed(std::string* why);

    // The key the kernel walk sees for `directory` (read through an iterator from an O_PATH
    // descriptor, so that it is exact on every file system).
    kernel::NTSTATUS KeyOf(const std::string& directory, VolumeKey* key, std::string* why);

    // Waits up to timeoutMs for records and hands every waiting one to `sink`. Returns the number
    // of records consumed, or a negative errno. One thread polls; the other methods may be called
    // from any thread meanwhile.
    int Poll(int timeoutMs, const RecordSink& sink);

    // Records the kernel could not queue: the ring buffer was full, or the record failed the
    // size check; by record kind (enum vesk_obs_kind; slot 0 a kind out of range).
    KernelDrops DroppedByKind() const;
    // Their sum.
    std::uint64_t Dropped() const;

    // Detaches every program and frees the maps; the destructor does the same.
    void Close();

private:
    struct State;
    explicit BpfObserver(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace linux_observer
