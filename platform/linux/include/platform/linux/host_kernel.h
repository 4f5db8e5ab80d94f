// The host's kernel: what the vesk-host daemon (and the Linux face's tests) use to run a filter
// driver on the real machine. StartKernel brings up the registry at the state directory and the
// machine's own file system; volumes are directories the host attaches. Each is observed (the
// kernel observer's BPF programs see the system calls made there, and each becomes one filter
// operation after it ended) or interposed (a FUSE file system mounted in place over the directory,
// whose requests pass through the filter).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/fltmgr/objects.h"
#include "platform/kernel/status.h"

namespace linux_host {

// Opens the registry ($VESK_ROOT/state/registry.db, or /var/lib/vesk/registry.db). Idempotent.
// STATUS_REGISTRY_IO_FAILED when the database cannot be opened.
kernel::NTSTATUS StartKernel();
// Detaches every volume and closes the registry. A filter still registered is left as it is
// (unload it first).
void StopKernel();

// The driver object handed to the driver's entry.
flt::DriverObject* DriverObject();
// The filter the driver registered (the first still registered), or nullptr.
flt::Filter* RegisteredFilter();
// Runs the filter's unload callback and returns its status (STATUS_INVALID_DEVICE_REQUEST when
// it has none), as the platform does when the filter is unloaded.
kernel::NTSTATUS UnloadFilter(flt::Filter* filter);

enum class VolumeMode : std::uint8_t {
    Observed,    // the kernel observer reports what happened (StartObserver first)
    Interposed,  // a FUSE file system over the directory: every request passes the filter
};

struct ObserverOptions {
    std::size_t ringBytes = 64u << 20;     // the kernel side's ring buffer
    std::size_t wakeupBytes = 256u << 10;  // the host is woken once this much waits
    bool processEvents = true;             // off only for tests that count records exactly
    // Bytes of a read's or write's data one record carries at most (64 KiB, the kernel side's
    // bound); the rest of a larger transfer is counted, not carried, and the record says so.
    std::uint32_t dataCap = 64u << 10;
};

// Loads and attaches the kernel observer, which from now on also reports processes (in place of
// the process connector). Call before the driver's entry. STATUS_NOT_SUPPORTED with why naming
// what the kernel lacks; STATUS_ACCESS_DENIED without the privilege. Idempotent.
kernel::NTSTATUS StartObserver(const ObserverOptions& options, std::string* why);
// Detaches the observed volumes and unloads the observer. StopKernel does it too.
void StopObserver();
bool ObserverRunning();
struct ObserverCounts {
    std::uint64_t handled = 0;  // records run through the filter manager
    std::uint64_t lost = 0;     // not queued (the buffer was full), not decodable, or unnamable
};
// All zero without an observer.
ObserverCounts ObserverStatistics();
// Returns once every record the kernel queued before the call has been run (tests).
void DrainObserver();
// While held, the observer takes no record (tests: what it learns must come from the records).
void HoldObserver(bool hold);
// A port client connects or leaves: the threads its connection names (the ones the filter looked
// up while the client connected) leave no records at all while it stays.
void BeginClientConnect();
void EndClientConnect(bool connected);
void ClientDisconnected();
// The threads the observer leaves out for the connected client (tests).
std::vector<std::uint32_t> ObserverExcludedThreads();

// Makes the calling thread background work (SCHED_BATCH, nice $VESK_BACKGROUND_NICE, default 10;
// 0 leaves it as it is), as the observer's and the driver's own threads are: for the host's
// threads that carry records after the operations ended.
void RunAsBackgroundWork();

// Offers the directory as a volume: a filter that is filtering gets instance setup, then the
// volume's mount operation. The volume's device name is the directory ("/srv/data") either way.
// Interposed: a FUSE file system is mounted over it. STATUS_OBJECT_NAME_COLLISION when it is
// attached already; STATUS_DEVICE_NOT_READY for an observed volume without a running observer;
// the open or mount failure otherwise (the directory is left as it was).
// While the returned scope lives, the calling thread works for the port client's thread (its
// id, file-system uid and gid; thread 0: not known, no thread is named): what the filter manager
// runs there, and the requests it makes of an interposed volume, are that thread's. The driver's
// file services it runs act with the client's uid, gid and groups, unless the client is root
// (kernel_files/client_credentials.h).
std::shared_ptr<void> ActForClient(std::uint32_t thread, std::uint32_t uid, std::uint32_t gid,
                                   const std::vector<std::uint32_t>& groups);

kernel::NTSTATUS AttachVolume(const std::string& directory,
                              VolumeMode mode = VolumeMode::Interposed);
// The volume's dismount operation and instance teardown, then the end of its source (an
// interposed volume's unmount is lazy while files are open there). STATUS_NOT_FOUND when the directory is not attached.
kernel::NTSTATUS DetachVolume(const std::string& directory);
// The volumes whose directory is no longer what was attached (removed, moved or replaced, the
// file system under it unmounted, or an interposed volume's mount taken away underneath), each
// with why: the source cannot watch it any more, and its records would name the wrong files.
struct GoneVolume {
    std::string directory;
    std::string why;
};
std::vector<GoneVolume> GoneVolumes();
void DetachAllVolumes();
// The attached directories, in attach order.
std::vector<std::string> Volumes();

// Mounts this host makes are FUSE mounts of type "fuse.vesk" (source "vesk"). A host that was
// killed leaves its mounts behind, dead: every access fails with ENOTCONN. VeskMounts lists the
// mount points of that type in /proc/self/mountinfo; StaleMounts those this process does not
// serve whose connection is dead (statvfs fails with ENOTCONN; another host's live mounts answer);
// RemoveStaleMount detaches one (lazily), leaving the directory underneath as it was.
std::vector<std::string> VeskMounts();
std::vector<std::string> StaleMounts();
kernel::NTSTATUS RemoveStaleMount(const std::string& directory);

}  // namespace linux_host
