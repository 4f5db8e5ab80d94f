#define FUSE_USE_VERSION 314
#include "fuse_volume.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <tuple>
#include <utility>

#include "fltmgr_core.h"
#include "fuse_operations.h"
#include "platform/error_table.h"
#include "platform/fltmgr/volumes.h"
#include "source_volume.h"
#include "mapping_support.h"
#include "stale_mounts.h"
#include "text.h"

namespace linux_fuse {
namespace {

// The device of the newest mount of ours at the mount point, from /proc/self/mountinfo: the
// number of its connection in the FUSE control file system. 0 when not found.
dev_t MountDevice(const std::string& mountPoint) {
    dev_t found = 0;
    for (const mounts::MountEntry& entry : mounts::FindVeskMounts()) {
        unsigned major = 0, minor = 0;
        if (entry.mountPoint == mountPoint &&
            std::sscanf(entry.device.c_str(), "%u:%u", &major, &minor) == 2) {
            found = makedev(major, minor);
        }
    }
    return found;
}

// Fails every pending and future request of the connection, through the FUSE control file
// system (mounted first when the machine has not).
void AbortConnection(dev_t connection) {
    const std::string directory = "/sys/fs/fuse/connections";
    const std::string abortFile = directory + "/" + std::to_string(minor(connection)) + "/abort";
    if (access(abortFile.c_str(), W_OK) != 0) {
        (void)mount("fusectl", directory.c_str(), "fusectl", 0, nullptr);
    }
    std::ofstream abort(abortFile);
    abort << "1" << std::flush;
}

}  // namespace

LoopOptions LoopOptions::FromEnvironment() {
    LoopOptions options;
    const char* text = std::getenv("VESK_FUSE_LOOP");
    if (text == nullptr) {
        return options;
    }
    std::string rest(text);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string item = rest.substr(0, comma);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        const std::size_t equals = item.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = item.substr(0, equals);
        const unsigned long value = std::strtoul(item.c_str() + equals + 1, nullptr, 10);
        if (key == "idle_threads" && value > 0) {
            options.idleThreads = static_cast<unsigned>(value);
        } else if (key == "max_threads" && value > 0) {
            options.maxThreads = static_cast<unsigned>(value);
        } else if (key == "clone_fd") {
            options.cloneFd = value != 0;
        } else if (key == "max_write" && value >= 4096) {
            options.maxWrite = static_cast<unsigned>(value);
        } else if (key == "splice") {
            options.splice = value != 0;
        }
    }
    return options;
}

kernel::NTSTATUS FuseVolume::Mount(const std::string& directory,
                                   std::unique_ptr<FuseVolume>* out) {
    out->reset();
    if (directory.empty() || directory[0] != '/') {
        return kernel::STATUS_OBJECT_PATH_SYNTAX_BAD;
    }
    std::unique_ptr<FuseVolume> v(new FuseVolume);
    v->directory_ = directory;
    while (v->directory_.size() > 1 && v->directory_.back() == '/') {
        v->directory_.pop_back();
    }
    v->root_ = open(v->directory_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (v->root_ < 0) {
        return platform::NtStatusFromErrno(errno);
    }

    v->volume_ = linux_kernel::NewDirectoryVolume(v->directory_, u"\\FileSystem\\Fuse");
    v->volume_->threadOnDemand = true;
    v->nodes_ = std::make_unique<NodeTable>(v->volume_, v->directory_);

    // default_permissions: the kernel checks permissions itself, on the attributes and access
    // lists the host gives it. Without it the kernel asks the file system nothing when a FIFO
    // (or a socket or device node) is opened: its pipe code opens it, and nobody would check.
    // Every real operation still runs as the caller, so the file system underneath refuses what
    // it would refuse anyway; an open the kernel refuses reaches the filter through the attribute
    // request that comes with the refusal (ReportRefusedOpen).
    const LoopOptions loop = LoopOptions::FromEnvironment();
    v->loopOptions_ = loop;
    const std::string options =
        std::string("-oallow_other,default_permissions,fsname=") + kFsName + ",subtype=" + kFsName;
    const char* argv[] = {"vesk-host", options.c_str(), nullptr};
    fuse_args args = FUSE_ARGS_INIT(2, const_cast<char**>(argv));
    v->session_ = fuse_session_new(&args, &Operations(), sizeof(fuse_lowlevel_ops), v.get());
    fuse_opt_free_args(&args);
    if (v->session_ == nullptr) {
        flt::core::MarkDismounted(v->volume_);
        return kernel::STATUS_INSUFFICIENT_RESOURCES;
    }
    if (fuse_session_mount(v->session_, v->directory_.c_str()) != 0) {
        fuse_session_destroy(v->session_);
        v->session_ = nullptr;
        flt::core::MarkDismounted(v->volume_);
        return kernel::STATUS_UNSUCCESSFUL;
    }
    // Without it shared mappings fail with ENODEV; the volume works otherwise, so this is no reason
    // to refuse the mount.
    (void)InstallMappingSupport(v->session_);
    // Never stat the mount here: its requests would wait for a loop that is not running yet.
    v->connection_ = MountDevice(v->directory_);
    FuseVolume* self = v.get();
    v->loop_ = std::thread([self, loop] {
        fuse_loop_config* config = fuse_loop_cfg_create();
        fuse_loop_cfg_set_clone_fd(config, loop.cloneFd ? 1 : 0);
        fuse_loop_cfg_set_idle_threads(config, loop.idleThreads);
        fuse_loop_cfg_set_max_threads(config, loop.maxThreads);
        (void)fuse_session_loop_mt(self->session_, config);
        fuse_loop_cfg_destroy(config);
        self->loopEnded_ = true;
    });
    *out = std::move(v);
    return kernel::STATUS_SUCCESS;
}

bool FuseVolume::StillMounted() const {
    return connection_ != 0 && MountDevice(directory_) == connection_;
}

void FuseVolume::Unmount() {
    if (session_ == nullptr) {
        return;
    }
    // Detach the mount (lazily: open files keep it until they are closed). When its last user
    // goes the kernel ends the connection, the workers' reads fail and the loop returns; only
    // then may the session's descriptor be closed.
    fuse_session_exit(session_);
    // Only while the mount there is still ours: when it was taken away underneath, the mount now
    // at the directory is somebody else's (the file system the directory lies on, say).
    if (StillMounted()) {
        (void)umount2(directory_.c_str(), MNT_DETACH);
    } else if (connection_ != 0) {
        AbortConnection(connection_);  // its users (if any) get failures, the loop ends
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!loopEnded_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!loopEnded_ && connection_ != 0) {
        // Users that keep the detached mount open get their requests failed from now on.
        AbortConnection(connection_);
    }
    if (loop_.joinable()) {
        loop_.join();
    }
    fuse_session_unmount(session_);  // closes the descriptor; the mount is gone already
    fuse_session_destroy(session_);
    session_ = nullptr;
}

namespace {

// The node of the directory that holds relative, and the last component; parent 0 when the
// kernel was never told of a directory on the way (then it caches nothing below it).
std::pair<std::uint64_t, std::string> PlaceOf(NodeTable& nodes, const std::string& relative) {
    std::uint64_t parent = FUSE_ROOT_ID;
    std::size_t at = 0;
    for (;;) {
        while (at < relative.size() && relative[at] == '/') {
            ++at;
        }
        const std::size_t end = relative.find('/', at);
        if (end == std::string::npos) {
            return {parent, relative.substr(at)};
        }
        parent = nodes.Find(parent, relative.substr(at, end - at));
        if (parent == 0) {
            return {0, {}};
        }
        at = end + 1;
    }
}

}  // namespace

void FuseVolume::ChangedUnderneath(const std::string& relative, const std::string* renamedTo) {
    if (session_ == nullptr || relative.empty()) {
        return;
    }
    const auto [parent, name] = PlaceOf(*nodes_, relative);
    std::uint64_t newParent = 0;
    std::string newName;
    if (renamedTo != nullptr) {
        std::tie(newParent, newName) = PlaceOf(*nodes_, *renamedTo);
    }
    const std::uint64_t node = parent != 0 ? nodes_->Find(parent, name) : 0;
    if (parent != 0 && renamedTo != nullptr && newParent != 0) {
        nodes_->Renamed(parent, name, newParent, newName, false);
    } else if (parent != 0) {
        struct stat st {};
        if (fstatat(root_, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || renamedTo != nullptr) {
            nodes_->Unlinked(parent, name);  // gone (a look-up of a new name puts it back)
        }
    }
    // Attributes and any mapped pages of the file, then the names: the next use looks again.
    if (node != 0) {
        (void)fuse_lowlevel_notify_inval_inode(session_, node, 0, 0);
    }
    if (parent != 0) {
        (void)fuse_lowlevel_notify_inval_entry(session_, parent, name.c_str(), name.size());
    }
    if (newParent != 0) {
        (void)fuse_lowlevel_notify_inval_entry(session_, newParent, newName.c_str(),
                                               newName.size());
    }
}

void FuseVolume::Track(OpenFile* file) {
    std::lock_guard lock(openLock_);
    open_.insert(file);
}

void FuseVolume::BeginRelease(std::uint64_t node) {
    std::lock_guard lock(openLock_);
    ++releasing_[node];
}

void FuseVolume::EndRelease(std::uint64_t node) {
    std::lock_guard lock(openLock_);
    auto it = releasing_.find(node);
    if (it != releasing_.end() && --it->second == 0) {
        releasing_.erase(it);
        released_.notify_all();
    }
}

void FuseVolume::AwaitReleases(std::uint64_t node) {
    std::unique_lock lock(openLock_);
    // Bounded: a release stuck in a filter must not stop every later open of the file.
    released_.wait_for(lock, std::chrono::milliseconds(200),
                       [&] { return releasing_.find(node) == releasing_.end(); });
}

bool FuseVolume::StatOpen(std::uint64_t node, struct stat* st) {
    std::lock_guard lock(openLock_);
    for (OpenFile* file : open_) {
        if (file->node == node && file->fd >= 0 && fstat(file->fd, st) == 0) {
            return true;
        }
    }
    return false;
}

void FuseVolume::Untrack(OpenFile* file) {
    std::lock_guard lock(openLock_);
    open_.erase(file);
}

FuseVolume::~FuseVolume() {
    Unmount();
    // Files still open when the connection ended never get their release.
    std::set<OpenFile*> abandoned;
    {
        std::lock_guard lock(openLock_);
        abandoned.swap(open_);
    }
    for (OpenFile* file : abandoned) {
        CloseAbandoned(file);
    }
    nodes_.reset();
    if (volume_ != nullptr) {
        flt::core::MarkDismounted(volume_);
    }
    if (root_ >= 0) {
        close(root_);
    }
}

}  // namespace linux_fuse
