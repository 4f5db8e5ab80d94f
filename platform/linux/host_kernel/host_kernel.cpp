/*
 * Runs the filter manager against the real machine from one process-wide Host record, whose mutex
 * serialises kernel start and stop, observer start and stop, and volume attach and detach.
 * StartKernel opens the registry, adds the machine's volume once, and installs file-system
 * callbacks that look volumes up in the same list. Each attached volume is observed through the
 * kernel observer or interposed through a FUSE mount. On attach it gets instance setup and a mount
 * operation; on detach, a dismount operation, teardown and destruction of its source. Loss counts
 * and the acting hook are published under lostLock instead.
 */
#include "platform/linux/host_kernel.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>

#include "fltmgr_core.h"
#include "../../fltmgr/lost_operations_source.h"
#include "../fuse/fuse_volume.h"
#include "../kernel/background_priority.h"
#include "../kernel/linux_face.h"
#include "../kernel/linux_objects.h"
#include "../kernel/source_volume.h"
#include "../kernel_files/client_credentials.h"
#include "../kernel_files/linux_file_system.h"
#include "../observer/bpf_record_source.h"
#include "../observer/observer.h"
#include "platform/error_table.h"
#include "platform/fltmgr/volumes.h"
#include "stale_mounts.h"

namespace linux_host {
namespace {

struct Host {
    std::mutex lock;  // serialises attach, detach, start and stop
    // Set by StartKernel and cleared by StopKernel; a start while it is set returns early.
    bool started = false;
    flt::Volume* machine = nullptr;  // the machine's own file system
    std::unique_ptr<linux_observer::Observer> observer;
    std::vector<std::uint32_t> excluded;  // the connected client's threads
    struct Attached {
        VolumeMode mode;
        std::unique_ptr<linux_kernel::SourceVolume> source;
        // An observed volume's directory as it was attached.
        dev_t device = 0;
        // Zero for interposed volumes or when stat failed, which turns off GoneVolumes' identity
        // comparison.
        ino_t inode = 0;
        const std::string& directory() const { return source->directory(); }
    };
    // Kept in attach order; DetachAllLocked removes entries from the back.
    std::vector<Attached> volumes;
};

Host& H() {
    // A function-local static, built on first use and shared by every caller in the process.
    static Host host;
    return host;
}

// The observer whose losses the statistics report, under its own lock: the statistics ask from
// the port's threads, which must never wait for the host's lock (held while volumes come and go).
std::mutex lostLock;
const linux_observer::Observer* lostObserver = nullptr;  // protected by lostLock
// Running total from every stopped observer, added in StopObserver so reported losses do not drop
// when an observer is restarted.
flt::LostOperations lostByEarlierObservers;              // protected by lostLock

// The observer that reports a file service's calls on observed volumes (ActAsClient), under the
// same lock: services run on the port's threads too.
linux_observer::Observer* actingObserver = nullptr;  // protected by lostLock

// While the returned object lives, the observer reports this host thread's calls as the client
// thread's.
std::shared_ptr<void> ActAsClient(std::uint32_t clientThread, std::uint32_t fsUid,
                                  std::uint32_t fsGid) {
    // The thread id is taken before locking. The deleter captures it, so StopActing names this
    // thread wherever the last copy is released.
    const auto self = static_cast<std::uint32_t>(gettid());
    std::lock_guard lock(lostLock);
    if (actingObserver == nullptr ||
        !kernel::NtSuccess(actingObserver->ActFor(self, clientThread, fsUid, fsGid))) {
        // A null result means nothing was set up: either no observer runs or ActFor failed.
        return nullptr;
    }
    // The shared_ptr owns no object, only a deleter. When the last copy goes, StopActing runs
    // under lostLock; it is skipped if the observer was stopped meanwhile.
    return std::shared_ptr<void>(nullptr, [self](void*) {
        std::lock_guard stop(lostLock);
        if (actingObserver != nullptr) {
            actingObserver->StopActing(self);
        }
    });
}

void ObserverLostOperations(flt::LostOperations* lost) {
    std::lock_guard lock(lostLock);
    *lost += lostByEarlierObservers;
    if (lostObserver != nullptr) {
        *lost += lostObserver->LostByKind();
    }
}

std::string Normalized(std::string directory) {
    // Strips trailing slashes but keeps a lone root: "/srv/data//" gives "/srv/data", "/" stays
    // "/", and "" stays "".
    while (directory.size() > 1 && directory.back() == '/') {
        directory.pop_back();
    }
    return directory;
}

void RunVolumeOperation(flt::Volume* volume, flt::MajorFunction major) {
    flt::core::Operation op(major, volume);
    // Mount and dismount operations both carry the disk file system device type; the operation's
    // result is discarded.
    op.iopb.parameters.mount.deviceType = flt::kDeviceDiskFileSystem;
    (void)flt::core::RunOperation(op);
}

void Detach(std::unique_ptr<linux_kernel::SourceVolume> volume) {
    // The filter sees the dismount, and its instances are torn down, while the source still
    // exists.
    RunVolumeOperation(volume->volume(), flt::MajorFunction::VolumeDismount);
    flt::core::Teardown(volume->volume(), flt::kTeardownVolumeDismount);
    volume.reset();  // unmounts, or ends the observer's reports
}

void DetachAllLocked() {
    while (!H().volumes.empty()) {
        // The source is moved out before pop_back destroys the entry. Volumes go newest first, and
        // the caller holds H().lock.
        std::unique_ptr<linux_kernel::SourceVolume> last = std::move(H().volumes.back().source);
        H().volumes.pop_back();
        Detach(std::move(last));
    }
}

}  // namespace

kernel::NTSTATUS StartKernel() {
    std::lock_guard lock(H().lock);
    // A repeated start returns success without reopening anything.
    if (H().started) {
        return kernel::STATUS_SUCCESS;
    }
    if (!linux_kernel::OpenRegistry()) {
        return kernel::STATUS_REGISTRY_IO_FAILED;
    }
    {
        std::lock_guard state(flt::core::ManagerState().lock);
        // The flag is set under the manager's own lock, not the host lock.
        flt::core::ManagerState().reclaimHandles = true;
    }
    // The machine volume outlives StopKernel, so a restart reuses it instead of adding a second
    // one.
    if (H().machine == nullptr) {
        flt::core::VolumeSpec spec;
        spec.deviceName = u"";
        spec.fileSystemDriver = u"\\FileSystem\\Linux";
        spec.fileSystemType = flt::kFileSystemTypeUnknown;
        H().machine = flt::core::AddVolume(spec);
        H().machine->hostFileSystem = true;
        H().machine->reclaim = true;
    }
    // The driver's file services reach an interposed volume's files below its mount, and are
    // reported on an observed volume as the client's calls.
    linux_files::VolumeAccess access;
    // Each callback takes the host lock for its lookup. underlying gives an interposed volume's
    // FUSE root, and -1 for any other volume, attached or not.
    access.underlying = [](flt::Volume* volume) {
        std::lock_guard volumes(H().lock);
        for (const Host::Attached& attached : H().volumes) {
            if (attached.source->volume() == volume && attached.mode == VolumeMode::Interposed) {
                return static_cast<const linux_fuse::FuseVolume*>(attached.source.get())->root();
            }
        }
        return -1;
    };
    // Returns false both for an interposed volume and for one that is not attached.
    access.observed = [](flt::Volume* volume) {
        std::lock_guard volumes(H().lock);
        for (const Host::Attached& attached : H().volumes) {
            if (attached.source->volume() == volume) {
                return attached.mode == VolumeMode::Observed;
            }
        }
        return false;
    };
    access.actAsClient = &ActAsClient;
    // Every matching interposed volume is told of the change; observed volumes are ignored.
    access.changedUnderneath = [](flt::Volume* volume, const std::string& relative,
                                  const std::string* renamedTo) {
        std::lock_guard volumes(H().lock);
        for (const Host::Attached& attached : H().volumes) {
            if (attached.source->volume() == volume && attached.mode == VolumeMode::Interposed) {
                static_cast<linux_fuse::FuseVolume*>(attached.source.get())
                    ->ChangedUnderneath(relative, renamedTo);
            }
        }
    };
    linux_files::InstallFileSystem(std::move(access));
    H().started = true;
    return kernel::STATUS_SUCCESS;
}

namespace {

// What a client's message runs inside: the client's thread, when known, and its identity.
struct ClientScope {
    // Credentials are always installed, but the acting scope only for a nonzero thread.
    // Declaration order makes the acting scope end before the credentials scope.
    ClientScope(std::uint32_t thread, std::uint32_t uid, std::uint32_t gid,
                const std::vector<std::uint32_t>& groups)
        : credentials(linux_files::ClientCredentials{uid, gid, {groups.begin(), groups.end()}}) {
        if (thread != 0) {
            acting.emplace(linux_kernel::Requestor{thread, uid, gid});
        }
    }
    linux_files::ClientCredentialsScope credentials;
    std::optional<linux_kernel::ActingScope> acting;
};

}  // namespace

std::shared_ptr<void> ActForClient(std::uint32_t thread, std::uint32_t uid, std::uint32_t gid,
                                   const std::vector<std::uint32_t>& groups) {
    // Both scopes end when the last copy of the returned pointer is released.
    return std::make_shared<ClientScope>(thread, uid, gid, groups);
}

void StopKernel() {
    // Both calls take the host lock themselves, so they run before it is taken here; std::mutex is
    // not recursive.
    StopObserver();
    DetachAllVolumes();
    std::lock_guard lock(H().lock);
    linux_kernel::CloseRegistry();
    H().started = false;
}

flt::DriverObject* DriverObject() {
    return &flt::core::ManagerState().driverObject;
}

flt::Filter* RegisteredFilter() {
    std::lock_guard lock(flt::core::ManagerState().lock);
    // Returns the first filter marked registered, in list order, looked up under the manager's
    // lock.
    for (auto& f : flt::core::ManagerState().filters) {
        if (f->registered) {
            return f.get();
        }
    }
    return nullptr;
}

kernel::NTSTATUS UnloadFilter(flt::Filter* filter) {
    if (filter == nullptr || filter->registration.unload == nullptr) {
        return kernel::STATUS_INVALID_DEVICE_REQUEST;
    }
    // The callback is called with 0 and its status is returned unchanged.
    return filter->registration.unload(0);
}

kernel::NTSTATUS StartObserver(const ObserverOptions& options, std::string* why) {
    std::lock_guard lock(H().lock);
    // When an observer already runs, this returns success and the new options are ignored.
    if (H().observer) {
        return kernel::STATUS_SUCCESS;
    }
    std::unique_ptr<linux_observer::RecordSource> source;
    linux_observer::KernelSourceOptions kernelOptions;
    kernelOptions.ringBytes = options.ringBytes;
    kernelOptions.wakeupBytes = options.wakeupBytes;
    kernelOptions.processEvents = options.processEvents;
    kernelOptions.dataCap = options.dataCap;
    const kernel::NTSTATUS status =
        linux_observer::OpenKernelRecordSource(kernelOptions, &source, why);
    // On failure nothing is stored, so a later call can try again.
    if (!kernel::NtSuccess(status)) {
        return status;
    }
    H().observer = linux_observer::Observer::Start(std::move(source));
    {
        std::lock_guard lost(lostLock);
        // The pointers are published under lostLock once the observer runs, so port threads can
        // reach it without the host lock.
        lostObserver = H().observer.get();
        actingObserver = H().observer.get();
    }
    flt::core::SetLostOperationsSource(&ObserverLostOperations);
    return kernel::STATUS_SUCCESS;
}

void StopObserver() {
    std::lock_guard lock(H().lock);
    if (!H().observer) {
        return;
    }
    // Observed volumes end before their observer; interposed ones stay.
    std::vector<Host::Attached> kept;
    // Interposed entries move into kept. Observed ones are detached here, while their observer
    // still exists.
    for (auto& v : H().volumes) {
        if (v.mode == VolumeMode::Interposed) {
            kept.push_back(std::move(v));
        } else {
            Detach(std::move(v.source));
        }
    }
    H().volumes = std::move(kept);
    {
        std::lock_guard lost(lostLock);
        // The losses are folded into the running total and both pointers cleared before reset.
        // Neither ObserverLostOperations nor an ActAsClient deleter can then reach the destroyed
        // observer.
        lostByEarlierObservers += H().observer->LostByKind();
        lostObserver = nullptr;
        actingObserver = nullptr;
    }
    H().observer.reset();
}

bool ObserverRunning() {
    std::lock_guard lock(H().lock);
    return H().observer != nullptr;
}

ObserverCounts ObserverStatistics() {
    std::lock_guard lock(H().lock);
    ObserverCounts counts;
    if (H().observer) {
        counts.handled = H().observer->Handled();
        counts.lost = H().observer->Lost();
    }
    return counts;
}

void HoldObserver(bool hold) {
    std::lock_guard lock(H().lock);
    if (H().observer) {
        H().observer->Hold(hold);
    }
}

void RunAsBackgroundWork() {
    linux_kernel::EnterBackground();
}

void DrainObserver() {
    std::lock_guard lock(H().lock);
    if (H().observer) {
        H().observer->Drain();
    }
}

void BeginClientConnect() {
    linux_kernel::CollectThreadLookups(true);
}

void EndClientConnect(bool connected) {
    // The lookups gathered since BeginClientConnect are taken and collection turned off whatever
    // the outcome. They become exclusions only when the client connected and an observer runs;
    // otherwise they are dropped.
    const std::vector<std::uint32_t> threads = linux_kernel::CollectedThreadLookups();
    linux_kernel::CollectThreadLookups(false);
    std::lock_guard lock(H().lock);
    if (connected && H().observer) {
        H().observer->ExcludeThreads(threads);
        // The first bytes of reads and writes are copied in the kernel only while a client
        // that may want them is connected.
        H().observer->SetWantData(true);
        H().excluded = threads;
    }
}

void ClientDisconnected() {
    std::lock_guard lock(H().lock);
    if (H().observer) {
        H().observer->ExcludeThreads({});
        H().observer->SetWantData(false);
    }
    // The list is cleared even when no observer runs.
    H().excluded.clear();
}

std::vector<std::uint32_t> ObserverExcludedThreads() {
    std::lock_guard lock(H().lock);
    return H().excluded;
}

kernel::NTSTATUS AttachVolume(const std::string& directory, VolumeMode mode) {
    const std::string name = Normalized(directory);
    std::lock_guard lock(H().lock);
    // Names are compared after normalising, so "/srv/data/" collides with an attached "/srv/data".
    for (auto& v : H().volumes) {
        if (v.directory() == name) {
            return kernel::STATUS_OBJECT_NAME_COLLISION;
        }
    }
    std::unique_ptr<linux_kernel::SourceVolume> volume;
    kernel::NTSTATUS status;
    if (mode == VolumeMode::Observed) {
        if (!H().observer) {
            return kernel::STATUS_DEVICE_NOT_READY;
        }
        status = H().observer->Observe(name, &volume);
    } else {
        std::unique_ptr<linux_fuse::FuseVolume> mounted;
        status = linux_fuse::FuseVolume::Mount(name, &mounted);
        volume = std::move(mounted);
    }
    // When the source cannot be created, nothing is added to the list.
    if (!kernel::NtSuccess(status)) {
        return status;
    }
    flt::Volume* v = volume->volume();
    struct stat st {};
    // Device and inode are recorded only for observed volumes. A failed stat leaves both zero,
    // which GoneVolumes reads as nothing to compare.
    if (mode == VolumeMode::Observed && stat(name.c_str(), &st) != 0) {
        st = {};
    }
    // The entry is added before setup and the mount operation, so the file-system callbacks find
    // the volume while the filter handles them.
    H().volumes.push_back({mode, std::move(volume), st.st_dev, st.st_ino});
    flt::core::Attach(v, flt::kSetupNewlyMountedVolume);
    RunVolumeOperation(v, flt::MajorFunction::VolumeMount);
    return kernel::STATUS_SUCCESS;
}

kernel::NTSTATUS DetachVolume(const std::string& directory) {
    const std::string name = Normalized(directory);
    std::unique_ptr<linux_kernel::SourceVolume> found;
    std::lock_guard lock(H().lock);
    for (auto it = H().volumes.begin(); it != H().volumes.end(); ++it) {
        // The entry leaves the list before Detach runs, and the host lock is held throughout.
        if (it->directory() == name) {
            found = std::move(it->source);
            H().volumes.erase(it);
            break;
        }
    }
    if (!found) {
        return kernel::STATUS_NOT_FOUND;
    }
    Detach(std::move(found));
    return kernel::STATUS_SUCCESS;
}

std::vector<GoneVolume> GoneVolumes() {
    std::lock_guard lock(H().lock);
    std::vector<GoneVolume> gone;
    for (const Host::Attached& v : H().volumes) {
        if (v.mode == VolumeMode::Interposed) {
            // An interposed volume is judged by its mount alone, not by stat.
            if (!static_cast<const linux_fuse::FuseVolume&>(*v.source).StillMounted()) {
                gone.push_back({v.directory(), "its mount was taken away underneath"});
            }
            continue;
        }
        struct stat st {};
        // stat reads whatever now sits at the path; ENOENT is told apart from every other failure.
        if (stat(v.directory().c_str(), &st) != 0) {
            gone.push_back({v.directory(), errno == ENOENT ? "its directory was removed or moved away"
                                                           : "its directory cannot be reached"});
        } else if (v.inode != 0 && (st.st_dev != v.device || st.st_ino != v.inode)) {
            gone.push_back({v.directory(),
                            "its directory was moved or replaced, or the file system under it "
                            "was unmounted"});
        }
    }
    return gone;
}

void DetachAllVolumes() {
    std::lock_guard lock(H().lock);
    DetachAllLocked();
}

std::vector<std::string> Volumes() {
    std::lock_guard lock(H().lock);
    std::vector<std::string> names;
    for (auto& v : H().volumes) {
        names.push_back(v.directory());
    }
    return names;
}

std::vector<std::string> VeskMounts() {
    std::vector<std::string> points;
    for (const mounts::MountEntry& entry : mounts::FindVeskMounts()) {
        points.push_back(entry.mountPoint);
    }
    return points;
}

std::vector<std::string> StaleMounts() {
    // Volumes takes the host lock itself; the mount listing does not.
    const std::vector<std::string> served = Volumes();
    std::vector<std::string> stale;
    for (const std::string& mount : VeskMounts()) {
        if (std::find(served.begin(), served.end(), mount) != served.end()) {
            continue;
        }
        // Another host's live mount answers; one whose host is gone fails with ENOTCONN. (A
        // file-system statistics request always reaches the connection; attributes may be
        // answered from the kernel's cache.)
        struct statvfs st {};
        // Only ENOTCONN marks a mount stale; success or any other error leaves it out.
        if (statvfs(mount.c_str(), &st) != 0 && errno == ENOTCONN) {
            stale.push_back(mount);
        }
    }
    return stale;
}

kernel::NTSTATUS RemoveStaleMount(const std::string& directory) {
    const std::string name = Normalized(directory);
    const std::vector<std::string> stale = StaleMounts();
    // Only a directory that is stale right now may be removed. A live mount, or one this host
    // serves, gets STATUS_NOT_FOUND.
    if (std::find(stale.begin(), stale.end(), name) == stale.end()) {
        return kernel::STATUS_NOT_FOUND;
    }
    // MNT_DETACH detaches the mount at once; a failure's errno is mapped to a status.
    if (umount2(name.c_str(), MNT_DETACH) != 0) {
        return platform::NtStatusFromErrno(errno);
    }
    return kernel::STATUS_SUCCESS;
}

}  // namespace linux_host
