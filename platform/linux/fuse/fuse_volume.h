// One filtered directory: a FUSE session mounted in place over it, whose requests become filter
// operations on one volume of the filter manager. The directory underneath is opened before the
// mount, and every real operation is done relative to that descriptor, so the host's own work
// never comes back through its filter.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "node_table.h"
#include "source_volume.h"
#include "platform/kernel/status.h"

struct fuse_session;

namespace flt {
class Volume;
}

namespace linux_fuse {

// The file-system name and subtype of every mount the host makes: /proc/self/mountinfo shows
// them as source "vesk" and type "fuse.vesk".
constexpr const char* kFsName = "vesk";
constexpr const char* kMountType = "fuse.vesk";

struct OpenFile;

// How a volume's request loop runs. The defaults are the host's; VESK_FUSE_LOOP in the host's
// environment ("idle_threads=N,max_threads=N,clone_fd=0|1,max_write=BYTES,splice=0|1") overrides
// them.
struct LoopOptions {
    unsigned idleThreads = 4;       // workers kept waiting for requests
    unsigned maxThreads = 10;       // libfuse's default: the most workers at once
    bool cloneFd = false;           // a device descriptor per worker
    unsigned maxWrite = 1u << 20;   // the largest write request: 1 MiB, the kernel's most
    // Reads no filter looks at go from the file to the device by splice. Off: on the machines
    // measured, splicing 1 MiB reads took nearly twice as long as copying them (docs/performance.md).
    bool splice = false;
    static LoopOptions FromEnvironment();
};

class FuseVolume final : public linux_kernel::SourceVolume {
  public:
    // Opens the directory, makes its volume in the filter manager and mounts over it; the loop
    // runs on worker threads until Unmount. The volume is not yet offered to a filter.
    static kernel::NTSTATUS Mount(const std::string& directory, std::unique_ptr<FuseVolume>* out);
    // Unmounts (lazily when the directory is busy) and ends the loop; a connection that still has
    // users after a grace period is aborted, failing their pending requests.
    ~FuseVolume() override;

    FuseVolume(const FuseVolume&) = delete;
    FuseVolume& operator=(const FuseVolume&) = delete;

    const std::string& directory() const override { return directory_; }
    flt::Volume* volume() const override { return volume_; }
    NodeTable& nodes() { return *nodes_; }
    int root() const { return root_; }
    // Whether the mount is still the newest of ours at the directory: someone may have unmounted
    // it underneath (umount of the directory takes the topmost mount, ours).
    bool StillMounted() const;
    fuse_session* session() const { return session_; }
    const LoopOptions& loopOptions() const { return loopOptions_; }

    // Open file handles given to the kernel and not yet released.
    void Track(OpenFile* file);
    void Untrack(OpenFile* file);
    // Releases in progress per node: the kernel sends a file's release on its own after close()
    // returned, and another worker may take the process's next open of that file first. An open
    // waits (briefly) for the releases of its node that were taken before it, so the records
    // keep the order of the calls: the last close before the next open.
    void BeginRelease(std::uint64_t node);
    void EndRelease(std::uint64_t node);
    void AwaitReleases(std::uint64_t node);

    // A change made in the directory underneath rather than through the mount (a file service
    // below the driver) at relative (and, for a rename, to renamedTo): the kernel's cached look-ups
    // and attributes of the names are dropped, and the node table follows the disk.
    void ChangedUnderneath(const std::string& relative, const std::string* renamedTo = nullptr);

    // The attributes of the node through one of its open files (a file unlinked while open has
    // no name left to look at). False when none is open.
    bool StatOpen(std::uint64_t node, struct stat* st);

  private:
    FuseVolume() = default;
    void Unmount();

    std::string directory_;
    LoopOptions loopOptions_;
    int root_ = -1;                 // the directory underneath (O_PATH)
    dev_t connection_ = 0;          // the mount's device: its connection in /sys/fs/fuse
    flt::Volume* volume_ = nullptr;
    std::unique_ptr<NodeTable> nodes_;
    fuse_session* session_ = nullptr;
    std::thread loop_;
    std::atomic<bool> loopEnded_{false};
    std::mutex openLock_;
    std::set<OpenFile*> open_;
    std::condition_variable released_;
    std::map<std::uint64_t, int> releasing_;  // protected by openLock_
};

}  // namespace linux_fuse
