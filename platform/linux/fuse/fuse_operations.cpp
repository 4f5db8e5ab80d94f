#define FUSE_USE_VERSION 314
#include "fuse_operations.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "fltmgr_core.h"
#include "../kernel/caller_groups.h"
#include "../kernel/linux_objects.h"
#include "../kernel/operation_time.h"
#include "create_parameters.h"
#include "open_in_progress.h"
#include "operation_buffers.h"
#include "fuse_volume.h"
#include "mode_security.h"
#include "platform/error_table.h"
#include "platform/kernel/system_time.h"
#include "request_credentials.h"
#include "splice_pipe.h"
#include "text.h"

namespace linux_fuse {

namespace {

using namespace linux_ops;
using flt::MajorFunction;

constexpr double kCacheSeconds = 1.0;  // look-ups and attributes: queries are not reported

FuseVolume& VolumeOf(fuse_req_t req) {
    return *static_cast<FuseVolume*>(fuse_req_userdata(req));
}

OpenFile* Handle(const fuse_file_info* fi) {
    return reinterpret_cast<OpenFile*>(static_cast<std::uintptr_t>(fi->fh));
}

// The caller's file-system identity: ids from the request, groups from the per-thread cache.
Credentials CallerOf(fuse_req_t req) {
    const fuse_ctx* ctx = fuse_req_ctx(req);
    Credentials caller;
    caller.uid = ctx->uid;
    caller.gid = ctx->gid;
    if (ctx->pid != 0) {
        (void)linux_kernel::CallerGroups(static_cast<std::uint32_t>(ctx->pid), ctx->uid, ctx->gid,
                                         &caller.groups);
    }
    return caller;
}

// A request that reaches the filter: the requesting thread is the current thread while it runs
// (its object made only when a filter asks for it).
linux_kernel::Requestor RequestorOf(fuse_req_t req) {
    const fuse_ctx* ctx = fuse_req_ctx(req);
    linux_kernel::Requestor requestor{static_cast<std::uint32_t>(ctx->pid), ctx->uid, ctx->gid};
    // The host's own request for a client (a file service): the client's thread asked.
    linux_kernel::ActingFor(&requestor);
    return requestor;
}

// Its operation's time is when it reached the host (the records say so, whatever the real
// operation then takes).
class FilteredRequest {
  public:
    explicit FilteredRequest(fuse_req_t req) : FilteredRequest(req, RequestorOf(req)) {}
    FilteredRequest(fuse_req_t req, const linux_kernel::Requestor& requestor)
        : time_(kernel::QuerySystemTime()), req_(req), requestor_(requestor) {}
    // Read once, when the request first needs to act as its caller.
    const Credentials& caller() const {
        if (!caller_) {
            caller_ = CallerOf(req_);
        }
        return *caller_;
    }

  private:
    linux_kernel::OperationTimeScope time_;
    fuse_req_t req_;
    mutable std::optional<Credentials> caller_;
    linux_kernel::RequestorScope requestor_;
};

// The host's umask must not be applied a second time to what the kernel already masked with
// the caller's: each worker thread gets file-system attributes of its own, with no umask.
void NoHostUmask() {
    thread_local bool done = false;
    if (!done) {
        done = unshare(CLONE_FS) == 0;
        if (done) {
            umask(0);
        }
    }
}

// Runs the real operation as the caller: 0 or its errno. A caller's identity that cannot be
// taken fails the request (EPERM), never runs it as the host.
template <typename Real>
int AsCaller(const Credentials& caller, Real real) {
    CredentialScope scope(caller);
    if (!scope.ok()) {
        return EPERM;
    }
    errno = 0;
    return real() ? 0 : (errno != 0 ? errno : EIO);
}

// The same on a descriptor already open, where no permission is checked: as the host.
template <typename Real>
int AsHost(Real real) {
    errno = 0;
    return real() ? 0 : (errno != 0 ? errno : EIO);
}

enum class Identity : std::uint8_t { Caller, Host };

// Runs the operation through the filter with the real operation between its callbacks. real
// fills in the completion information and returns true on success (errno set otherwise).
template <typename Real>
int Run(const FilteredRequest& request, flt::core::Operation& op, Real real,
        Identity identity = Identity::Caller) {
    struct Step {
        const FilteredRequest* request;
        Real* real;
        Identity identity;
        int error = 0;
    } step{&request, &real, identity};
    // One pointer captured: the function object needs no allocation of its own.
    op.fileSystem = [s = &step](flt::CallbackData& data) {
        std::uint64_t information = 0;
        auto call = [&] { return (*s->real)(&information); };
        s->error = s->identity == Identity::Caller ? AsCaller(s->request->caller(), call)
                                                   : AsHost(call);
        data.ioStatus = {s->error == 0 ? kernel::STATUS_SUCCESS
                                       : platform::NtStatusFromErrno(s->error),
                         information};
    };
    (void)flt::core::RunOperation(op);
    return step.error;
}

// Where a path below the volume is reached from: the volume's descriptor and the path, or, for a
// path too long for one system call (a caller deep in the tree using relative names), the last of
// the directories opened on the way there, one piece at a time, and the rest. Made where the real
// operation runs, as the caller: opening the directories on the way checks the caller's search
// permission as the one long path would have.
class At {
  public:
    At(int root, const std::string& relative) : dir_(root) {
        // Room for "/proc/self/fd/<n>/" in front of what is left.
        constexpr std::size_t kLongest = PATH_MAX - 64;
        std::size_t from = 0;
        while (relative.size() - from > kLongest) {
            const std::size_t cut = relative.rfind('/', from + kLongest);
            if (cut == std::string::npos || cut <= from) {
                error_ = ENAMETOOLONG;  // one name longer than a path: the kernel refuses it too
                return;
            }
            const std::string piece = relative.substr(from, cut - from);
            const int next = openat(dir_, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (next < 0) {
                error_ = errno;
                return;
            }
            Close();
            dir_ = owned_ = next;
            from = cut + 1;
        }
        rest_ = from == 0 ? relative : relative.substr(from);
    }
    ~At() { Close(); }
    At(const At&) = delete;
    At& operator=(const At&) = delete;

    // False (errno set) when a directory on the way could not be opened.
    bool ok() const {
        if (error_ != 0) {
            errno = error_;
        }
        return error_ == 0;
    }
    int dir() const { return dir_; }
    const char* name() const { return rest_.c_str(); }
    // The same as one path for calls that take no directory descriptor (through /proc, which
    // does not follow the last name).
    std::string Proc() const {
        return "/proc/self/fd/" + std::to_string(dir_) + (rest_ == "." ? "" : "/" + rest_);
    }

  private:
    void Close() {
        if (owned_ >= 0) {
            close(owned_);
            owned_ = -1;
        }
    }
    int dir_;
    int owned_ = -1;
    int error_ = 0;
    std::string rest_;
};

// A file object for one operation on a node that has no open file (or on a name no node has
// yet: a stream of its own, named once); no create or close is reported for it.
flt::FileObject* FileObjectFor(FuseVolume& v, std::uint64_t node) {
    flt::Stream* stream = node != 0 ? v.nodes().CurrentStream(node) : nullptr;
    if (stream == nullptr) {
        std::string full;
        (void)v.nodes().FullPath(node, &full);
        return flt::core::OpenFileObject(v.volume(), user::Utf8ToUtf16(full), nullptr, false);
    }
    return flt::core::OpenFileObject(v.volume(), {}, stream);
}

flt::FileObject* FileObjectFor(FuseVolume& v, std::uint64_t parent, const std::string& name) {
    const std::uint64_t node = v.nodes().Find(parent, name);
    if (node != 0) {
        return FileObjectFor(v, node);
    }
    return flt::core::OpenFileObject(v.volume(), user::Utf8ToUtf16(v.nodes().FullPathOf(parent, name)),
                                     nullptr, false);
}

// A file object for one path operation (no create or close reported). A file with several names
// is named as the caller named it: the driver keeps one name per stream (the newest link's), so
// such an operation gets a stream of its own with the caller's name. An operation that names no
// file (setattr, setxattr) uses the name the caller used last (its look-up).
flt::FileObject* PathFileObjectFor(FuseVolume& v, std::uint64_t node) {
    if (node != 0 && v.nodes().NameCount(node) > 1) {
        std::string full;
        if (v.nodes().FullPath(node, &full)) {
            return flt::core::OpenFileObject(v.volume(), user::Utf8ToUtf16(full), nullptr, false);
        }
    }
    return FileObjectFor(v, node);
}

flt::FileObject* PathFileObjectFor(FuseVolume& v, std::uint64_t parent, const std::string& name) {
    const std::uint64_t node = v.nodes().Find(parent, name);
    if (node != 0 && v.nodes().NameCount(node) > 1) {
        return flt::core::OpenFileObject(
            v.volume(), user::Utf8ToUtf16(v.nodes().FullPathOf(parent, name)), nullptr, false);
    }
    return FileObjectFor(v, parent, name);
}

void RunsOperationsOnClose(flt::FileObject* fileObject) {
    std::lock_guard lock(flt::core::ManagerState().lock);
    fileObject->operationsOnClose = true;
}

fuse_entry_param EntryOf(std::uint64_t node, const struct stat& st) {
    fuse_entry_param e{};
    e.ino = node;
    e.attr = st;
    e.attr_timeout = kCacheSeconds;
    // A name of a file with several names is looked up again at every use, so the operations
    // that follow (setattr, setxattr) know which of its names the caller used.
    e.entry_timeout = st.st_nlink > 1 && !S_ISDIR(st.st_mode) ? 0 : kCacheSeconds;
    return e;
}

// Remembers the file a create made under parent/name and moves the create's file object onto
// its node's stream, so contexts set on it stay with the inode. 0 when it cannot be found.
std::uint64_t Adopt(FuseVolume& v, std::uint64_t parent, const std::string& name,
                    const std::string& relative, flt::FileObject* fileObject, struct stat* st) {
    At at(v.root(), relative);
    if (!at.ok() || fstatat(at.dir(), at.name(), st, AT_SYMLINK_NOFOLLOW) != 0) {
        return 0;
    }
    const std::uint64_t node = v.nodes().Remember(parent, name, st->st_dev, st->st_ino);
    if (node != 0) {
        if (flt::Stream* stream = v.nodes().StreamOf(node)) {
            flt::core::MoveFileObjectToStream(fileObject, stream);
        }
    }
    return node;
}

void Close(flt::FileObject* fileObject) {
    // Cleanup, then close when the last reference goes (operationsOnClose).
    flt::core::Operation cleanup(MajorFunction::Cleanup, fileObject);
    (void)flt::core::RunOperation(cleanup);
    flt::core::DropFileObjectReference(fileObject);
}

// ---- queries ----

void Init(void* userdata, fuse_conn_info* conn) {
    const LoopOptions& loop = static_cast<FuseVolume*>(userdata)->loopOptions();
    if ((conn->capable & FUSE_CAP_ATOMIC_O_TRUNC) != 0) {
        conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;  // O_TRUNC reaches the open, not a setattr
    }
    // Listing a directory (ls -l) gives the attributes with the names when the kernel finds it
    // worth it (its choice: the first listing of a directory, or when look-ups followed one).
    if ((conn->capable & FUSE_CAP_READDIRPLUS) != 0) {
        conn->want |= FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO;
    }
    // The kernel checks permissions (see fuse_volume.cpp) and needs the access lists to do it as
    // the file system underneath would.
    if ((conn->capable & FUSE_CAP_POSIX_ACL) != 0) {
        conn->want |= FUSE_CAP_POSIX_ACL;
    }
    // Writes must come from the writing thread, one by one.
    conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
    conn->max_write = loop.maxWrite;
    // Replies may be spliced to the device (reads no filter looks at). Requests are still read
    // into memory: receiving them by splice costs every small request a second system call, and
    // a write's bytes are what the filter's write record carries.
    if (loop.splice && (conn->capable & FUSE_CAP_SPLICE_WRITE) != 0) {
        conn->want |= FUSE_CAP_SPLICE_WRITE;
    }
    conn->want &= ~(FUSE_CAP_SPLICE_READ | FUSE_CAP_SPLICE_MOVE);
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    FuseVolume& v = VolumeOf(req);
    std::string relative;
    if (!v.nodes().RelativePathOf(parent, name, &relative)) {
        fuse_reply_err(req, ESTALE);
        return;
    }
    struct stat st {};
    const int error = AsCaller(CallerOf(req), [&] {
        At at(v.root(), relative);
        return at.ok() && fstatat(at.dir(), at.name(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    });
    if (error == ENOENT) {
        // A negative entry the kernel keeps: every name made later comes through this volume,
        // so the kernel learns of it.
        fuse_entry_param none{};
        none.entry_timeout = kCacheSeconds;
        fuse_reply_entry(req, &none);
        return;
    }
    if (error != 0) {
        fuse_reply_err(req, error);
        return;
    }
    const std::uint64_t node = v.nodes().Remember(parent, name, st.st_dev, st.st_ino);
    if (node == 0) {
        fuse_reply_err(req, ESTALE);
        return;
    }
    const fuse_entry_param e = EntryOf(node, st);
    if (fuse_reply_entry(req, &e) != 0) {
        v.nodes().Forget(node, 1);
    }
}

// access(2) and chdir: asked of the file system since the kernel leaves the checks to it.
void Access(fuse_req_t req, fuse_ino_t ino, int mask) {
    FuseVolume& v = VolumeOf(req);
    std::string relative;
    if (!v.nodes().RelativePath(ino, &relative)) {
        fuse_reply_err(req, ESTALE);
        return;
    }
    const int error = AsCaller(CallerOf(req), [&] {
        At at(v.root(), relative);
        return at.ok() &&
               faccessat(at.dir(), at.name(), mask, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
    });
    fuse_reply_err(req, error);
}

void Forget(fuse_req_t req, fuse_ino_t ino, uint64_t nlookup) {
    VolumeOf(req).nodes().Forget(ino, nlookup);
    fuse_reply_none(req);
}

void ForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
    for (size_t i = 0; i < count; ++i) {
        VolumeOf(req).nodes().Forget(forgets[i].ino, forgets[i].nlookup);
    }
    fuse_reply_none(req);
}

// The open the kernel's permission check refused, reported as the open that failed. The kernel
// asks for the attributes of what it checks when it refuses (and whenever its copy is stale),
// from the caller's thread, which is then blocked in the open: for a file that is not a
// directory the check is the open's own; for a directory the one that matters is a create's
// (write and search) in the directory the path names last.
void ReportRefusedOpen(fuse_req_t req, FuseVolume& v, fuse_ino_t ino, const std::string& relative,
                       const struct stat& st) {
    const pid_t thread = static_cast<pid_t>(fuse_req_ctx(req)->pid);
    const std::optional<OpenInProgress> open = thread != 0 ? OpenInProgressOf(thread) : std::nullopt;
    if (!open || (open->flags & (O_PATH | __O_TMPFILE)) != 0) {
        return;
    }
    const Credentials caller = CallerOf(req);
    auto refused = [&](const std::string& path, int mask) {
        return AsCaller(caller, [&] {
                   At at(v.root(), path);
                   return at.ok() &&
                          faccessat(at.dir(), at.name(), mask, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
               }) == EACCES;
    };
    flt::FileObject* fileObject = nullptr;
    OpenKind kind = OpenKind::Open;
    if (!S_ISDIR(st.st_mode)) {
        const int mask = AccessCheckedFor(open->flags);
        if (mask == 0 || !refused(relative, mask)) {
            return;
        }
        fileObject = FileObjectFor(v, ino);
    } else {
        if ((open->flags & O_CREAT) == 0 || !refused(relative, W_OK | X_OK) ||
            refused(relative, X_OK)) {
            return;  // no create, or refused on the way to the directory, not in it
        }
        const std::optional<std::string> path = AbsolutePathOf(thread, *open);
        const std::string here = relative == "." ? v.directory() : v.directory() + "/" + relative;
        if (!path || path->size() <= here.size() + 1 || path->compare(0, here.size(), here) != 0 ||
            (*path)[here.size()] != '/' || path->find('/', here.size() + 1) != std::string::npos) {
            return;  // the path names something else last (or cannot be followed from here)
        }
        const std::string name = path->substr(here.size() + 1);
        struct stat existing {};
        if (AsCaller(caller, [&] {
                At at(v.root(), relative == "." ? name : relative + "/" + name);
                return at.ok() && fstatat(at.dir(), at.name(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
            }) != ENOENT) {
            return;  // an existing name is opened, not created: the write check did not count
        }
        fileObject = FileObjectFor(v, ino, name);
        kind = OpenKind::Create;
    }
    FilteredRequest request(req);
    flt::core::Operation create(MajorFunction::Create, fileObject);
    create.iopb.parameters.create = CreateParametersFor(kind, open->flags & ~(O_EXCL | O_NOCTTY));
    (void)Run(request, create, [](std::uint64_t*) {
        errno = EACCES;
        return false;
    });
    flt::core::DropFileObjectReference(fileObject);
}

void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    FuseVolume& v = VolumeOf(req);
    struct stat st {};
    int error;
    std::string relative;
    // Whether the caller could be refused an open here: when it may read and write a file (or
    // write into a directory), no open of it is refused and nothing more is asked.
    bool restricted = false;
    if (fi != nullptr && Handle(fi)->fd >= 0) {
        error = fstat(Handle(fi)->fd, &st) == 0 ? 0 : errno;
    } else {
        if (!v.nodes().RelativePath(ino, &relative)) {
            fuse_reply_err(req, ESTALE);
            return;
        }
        error = AsCaller(CallerOf(req), [&] {
            At at(v.root(), relative);
            if (!at.ok() || fstatat(at.dir(), at.name(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return false;
            }
            const int full = S_ISDIR(st.st_mode) ? W_OK | X_OK : R_OK | W_OK;
            restricted = !S_ISLNK(st.st_mode) &&
                         faccessat(at.dir(), at.name(), full, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0;
            return true;
        });
        if (error == ENOENT && v.StatOpen(ino, &st)) {
            error = 0;  // unlinked while open: its descriptor still answers (nlink 0)
        }
    }
    if (error != 0) {
        fuse_reply_err(req, error);
        return;
    }
    if (restricted) {
        ReportRefusedOpen(req, v, ino, relative, st);
    }
    fuse_reply_attr(req, &st, kCacheSeconds);
}

void ReadLink(fuse_req_t req, fuse_ino_t ino) {
    FuseVolume& v = VolumeOf(req);
    std::string relative;
    if (!v.nodes().RelativePath(ino, &relative)) {
        fuse_reply_err(req, ESTALE);
        return;
    }
    char target[PATH_MAX + 1];
    ssize_t length = -1;
    const int error = AsCaller(CallerOf(req), [&] {
        At at(v.root(), relative);
        length = at.ok() ? readlinkat(at.dir(), at.name(), target, PATH_MAX) : -1;
        return length >= 0;
    });
    if (error != 0) {
        fuse_reply_err(req, error);
        return;
    }
    target[length] = '\0';
    fuse_reply_readlink(req, target);
}

void StatFs(fuse_req_t req, fuse_ino_t) {
    struct statvfs st {};
    if (fstatvfs(VolumeOf(req).root(), &st) != 0) {
        fuse_reply_err(req, errno);
        return;
    }
    fuse_reply_statfs(req, &st);
}

void GetXattr(fuse_req_t req, fuse_ino_t ino, const char* name, size_t size) {
    FuseVolume& v = VolumeOf(req);
    std::string relative;
    if (!v.nodes().RelativePath(ino, &relative)) {
        fuse_reply_err(req, ESTALE);
        return;
    }
    std::vector<char> value(size);
    ssize_t length = -1;
    auto get = [&] {
        At at(v.root(), relative);
        length = at.ok() ? lgetxattr(at.Proc().c_str(), name, size != 0 ? value.data() : nullptr,
                                     size)
                         : -1;
        return length >= 0;
    };
    // The access lists are what the kernel's permission checks read, for any caller, as a
    // plain file system gives them to its checks.
    const bool accessList = std::strncmp(name, "system.posix_acl_", 17) == 0;
    int error = accessList ? AsHost(get) : AsCaller(CallerOf(req), get);
    if (accessList && error == EOPNOTSUPP) {
        error = ENODATA;  // a file system without access lists: the file has none
    }
    if (error != 0) {
        fuse_reply_err(req, error);
    } else if (size == 0) {
        fuse_reply_xattr(req, static_cast<size_t>(length));
    } else {
        fuse_reply_buf(req, value.data(), static_cast<size_t>(length));
    }
}

void ListXattr(fuse_req_t req, fuse_ino_t ino, size_t size) {
    FuseVolume& v = VolumeOf(req);
    std::string relative;
    if (!v.nodes().RelativePath(ino, &relative)) {
        fuse_reply_err(req, ESTALE);
        return;
    }
    std::vector<char> names(size);
    ssize_t length = -1;
    const int error = AsCaller(CallerOf(req), [&] {
        At at(v.root(), relative);
        length = at.ok() ? llistxattr(at.Proc().c_str(), size != 0 ? names.data() : nullptr, size)
                         : -1;
        return length >= 0;
    });
    if (error != 0) {
        fuse_reply_err(req, error);
    } else if (size == 0) {
        fuse_reply_xattr(req, static_cast<size_t>(length));
    } else {
        fuse_reply_buf(req, names.data(), static_cast<size_t>(length));
    }
}

// A directory's entries; with plus (readdirplus), each with its attributes and a look-up of its
// own, so that listing a directory with its attributes needs no look-up request per entry.
void ReadEntries(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi,
                 bool plus) {
    OpenFile* file = Handle(fi);
    FuseVolume& v = VolumeOf(req);
    std::vector<char> buffer(size);
    std::size_t used = 0;
    const int error = AsCaller(CallerOf(req), [&] {
        seekdir(file->dir, offset);
        for (;;) {
            errno = 0;
            dirent* entry = readdir(file->dir);
            if (entry == nullptr) {
                return errno == 0;
            }
            const off_t next = telldir(file->dir);
            std::size_t need;
            if (plus) {
                fuse_entry_param e{};
                e.attr.st_ino = entry->d_ino;
                e.attr.st_mode = static_cast<mode_t>(entry->d_type) << 12;
                const bool dots = std::strcmp(entry->d_name, ".") == 0 ||
                                  std::strcmp(entry->d_name, "..") == 0;
                struct stat st {};
                if (!dots && fstatat(dirfd(file->dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    const std::uint64_t node =
                        v.nodes().Remember(ino, entry->d_name, st.st_dev, st.st_ino);
                    if (node != 0) {
                        e = EntryOf(node, st);
                    }
                }
                need = fuse_add_direntry_plus(req, buffer.data() + used, size - used,
                                              entry->d_name, &e, next);
                if (need > size - used && e.ino != 0) {
                    v.nodes().Forget(e.ino, 1);  // not given to the kernel after all
                }
            } else {
                struct stat st {};
                st.st_ino = entry->d_ino;
                st.st_mode = static_cast<mode_t>(entry->d_type) << 12;
                need = fuse_add_direntry(req, buffer.data() + used, size - used, entry->d_name,
                                         &st, next);
            }
            if (need > size - used) {
                seekdir(file->dir, offset);  // this entry comes with the next call
                return true;
            }
            used += need;
            offset = next;
        }
    });
    if (error != 0 && used == 0) {
        fuse_reply_err(req, error);
        return;
    }
    fuse_reply_buf(req, buffer.data(), used);
}

void ReadDir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi) {
    ReadEntries(req, ino, size, offset, fi, false);
}

void ReadDirPlus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info* fi) {
    ReadEntries(req, ino, size, offset, fi, true);
}

// ---- opens and closes ----

// The create of a file object on the node (or on the name below parent when node is 0).
void SetCreate(flt::core::Operation& op, OpenKind kind, int flags) {
    op.iopb.parameters.create = CreateParametersFor(kind, flags);
}

void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    FuseVolume& v = VolumeOf(req);
    v.AwaitReleases(ino);
    std::string relative;
    if (!v.nodes().RelativePath(ino, &relative)) {
        fuse_reply_err(req, ESTALE);
        return;
    }
    FilteredRequest request(req);
    auto file = std::make_unique<OpenFile>();
    file->node = ino;
    file->fileObject = FileObjectFor(v, ino);
    flt::core::Operation create(MajorFunction::Create, file->fileObject);
    const int flags = fi->flags & ~(O_CREAT | O_EXCL | O_NOCTTY);
    SetCreate(create, OpenKind::Open, flags);
    const int error = Run(request, create, [&](std::uint64_t* information) {
        At at(v.root(), relative);
        file->fd = at.ok() ? openat(at.dir(), at.name(), flags | O_CLOEXEC) : -1;
        *information = file->fd >= 0 ? CreateResultFor(OpenKind::Open, flags) : 0;
        return file->fd >= 0;
    });
    if (error != 0) {
        // A failed open leaves no file object; its filters see no cleanup or close.
        flt::core::DropFileObjectReference(file->fileObject);
        fuse_reply_err(req, error);
        return;
    }
    RunsOperationsOnClose(file->fileObject);
    fi->direct_io = 1;  // every read and write reaches the filter
    fi->keep_cache = 0;
    fi->fh = reinterpret_cast<std::uintptr_t>(file.get());
    v.Track(file.get());
    if (fuse_reply_open(req, fi) == 0) {
        file.release();
    } else {
        v.Untrack(file.get());
        close(file->fd);
        Close(file->fileObject);
    }
}

void Create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
            fuse_file_info* fi) {
    FuseVolume& v = VolumeOf(req);
    std::string relative;
    if (!v.nodes().RelativePathOf(parent, name, &relative)) {
        fuse_reply_err(req, ESTALE);
        return;
    }
    if (const std::uint64_t known = v.nodes().Find(parent, name); known != 0) {
        v.AwaitReleases(known);
    }
    FilteredRequest request(req);
    auto file = std::make_unique<OpenFile>();
    file->fileObject = FileObjectFor(v, parent, name);
    flt::core::Operation create(MajorFunction::Create, file->fileObject);
    const int flags = fi->flags;
    SetCreate(create, OpenKind::Create, flags);
    NoHostUmask();
    std::uint64_t node = 0;
    struct stat st {};
    const int error = Run(request, create, [&](std::uint64_t* information) {
        // The name may have appeared since the kernel looked: then this open opened it.
        At at(v.root(), relative);
        if (!at.ok()) {
            return false;
        }
        file->fd = openat(at.dir(), at.name(), flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        bool created = file->fd >= 0;
        if (!created && errno == EEXIST && (flags & O_EXCL) == 0) {
            file->fd = openat(at.dir(), at.name(), (flags & ~O_CREAT) | O_CLOEXEC);
        }
        if (file->fd < 0) {
            return false;
        }
        *information = created ? CreateResultFor(OpenKind::Create, flags)
                               : CreateResultFor(OpenKind::Open, flags);
        node = Adopt(v, parent, name, relative, file->fileObject, &st);
        file->node = node;
        return true;
    });
    if (error != 0) {
        flt::core::DropFileObjectReference(file->fileObject);
        fuse_reply_err(req, error);
        return;
    }
    RunsOperationsOnClose(file->fileObject);
    if (node == 0) {
        close(file->fd);
        Close(file->fileObject);
        fuse_reply_err(req, EIO);
        return;
    }
    fi->direct_io = 1;
    fi->keep_cache = 0;
    fi->fh = reinterpret_cast<std::uintptr_t>(file.get());
    const fuse_entry_param e = EntryOf(node, st);
    v.Track(file.get());
    if (fuse_reply_create(req, &e, fi) == 0) {
        file.release();
    } else {
        v.Untrack(file.get());
        v.nodes().Forget(node, 1);
        close(file->fd);
        Close(file->fileObject);
    }
}

void OpenDir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    FuseVolume& v = VolumeOf(req);
    std::string relative;
    if (!v.nodes().RelativePath(ino, &relative)) {
        fuse_reply_err(req, ESTALE);
        return;
    }
    FilteredRequest request(req);
    auto file = std::make_unique<OpenFile>();
    file->node = ino;
    file->fileObject = FileObjectFor(v, ino);
    flt::core::Operation create(MajorFunction::Create, file->fileObject);
    SetCreate(create, OpenKind::Directory, O_RDONLY | O_DIRECTORY);
    const int error = Run(request, create, [&](std::uint64_t* information) {
        At at(v.root(), relative);
        const int fd =
            at.ok() ? openat(at.dir(), at.name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        if (fd < 0) {
            return false;
        }
        file->dir = fdopendir(fd);
        if (file->dir == nullptr) {
            const int saved = errno;
            close(fd);
            errno = saved;
            return false;
        }
        *information = kResultOpened;
        return true;
    });
    if (error != 0) {
        flt::core::DropFileObjectReference(file->fileObject);
        fuse_reply_err(req, error);
        return;
    }
    RunsOperationsOnClose(file->fileObject);
    fi->fh = reinterpret_cast<std::uintptr_t>(file.get());
    v.Track(file.get());
    if (fuse_reply_open(req, fi) == 0) {
        file.release();
    } else {
        v.Untrack(file.get());
        closedir(file->dir);
        Close(file->fileObject);
    }
}

void ReleaseFile(fuse_req_t req, fuse_file_info* fi) {
    std::unique_ptr<OpenFile> file(Handle(fi));
    const std::uint64_t node = file->node;
    if (node != 0) {
        VolumeOf(req).BeginRelease(node);
    }
    VolumeOf(req).Untrack(file.get());
    {
        linux_kernel::Requestor requestor = RequestorOf(req);
        if (requestor.threadId == 0) {
            std::lock_guard lock(file->lock);
            requestor = file->lastCloser;
        }
        FilteredRequest request(req, requestor);
        flt::core::Operation cleanup(MajorFunction::Cleanup, file->fileObject);
        (void)Run(request, cleanup, [&](std::uint64_t*) {
            if (file->dir != nullptr) {
                closedir(file->dir);
            } else if (file->fd >= 0) {
                close(file->fd);
            }
            return true;
        }, Identity::Host);
        flt::core::DropFileObjectReference(file->fileObject);  // runs the close
    }
    if (node != 0) {
        VolumeOf(req).EndRelease(node);
    }
    fuse_reply_err(req, 0);
}

void Release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    ReleaseFile(req, fi);
}

void ReleaseDir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    ReleaseFile(req, fi);
}

void Flush(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    // Each close of a descriptor; nothing is buffered here. The cleanup at release is the
    // closer's.
    const linux_kernel::Requestor closer = RequestorOf(req);
    if (closer.threadId != 0) {
        OpenFile* file = Handle(fi);
        std::lock_guard lock(file->lock);
        file->lastCloser = closer;
    }
    fuse_reply_err(req, 0);
}

// ---- transfers ----

// The fewest bytes worth a splice: libfuse copies anything under two pages through memory anyway.
std::size_t LeastSpliced() {
    static const std::size_t least = 2 * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return least;
}

// A read is spliced when it is large enough and the worker has a pipe that holds it.
SplicePipe* PipeForRead(const FuseVolume& v, std::size_t size) {
    if (!v.loopOptions().splice || size < LeastSpliced()) {
        return nullptr;
    }
    return SplicePipe::ForThisThread(std::max<std::size_t>(size, v.loopOptions().maxWrite));
}

// The bytes of a spliced read, copied into the transfer buffer when a filter asks for them.
struct SplicedBytes {
    SplicePipe* pipe;
    char* buffer;
    std::size_t count;
    bool lost = false;  // the pipe failed while they were copied out
    static bool Fill(void* context) {
        auto* bytes = static_cast<SplicedBytes*>(context);
        bytes->lost = !bytes->pipe->Drain(bytes->buffer, bytes->count);
        return !bytes->lost;
    }
};

void Read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi) {
    OpenFile* file = Handle(fi);
    FilteredRequest request(req);
    // One buffer per worker, kept: a read needs no allocation and no zero fill.
    thread_local std::unique_ptr<char[]> buffer;
    thread_local std::size_t capacity = 0;
    if (capacity < size) {
        buffer.reset(new char[size]);
        capacity = size;
    }
    flt::core::Operation read(MajorFunction::Read, file->fileObject);
    read.iopb.parameters.transfer = {static_cast<std::uint32_t>(size), 0, offset, nullptr,
                                     buffer.get()};
    SplicePipe* pipe = PipeForRead(VolumeOf(req), size);
    SplicedBytes spliced{pipe, buffer.get(), 0};
    ssize_t got = 0;
    const int error = Run(request, read, [&](std::uint64_t* information) {
        if (pipe != nullptr) {
            got = pipe->Fill(file->fd, offset, size);
            if (got >= 0) {
                spliced.count = static_cast<std::size_t>(got);
                read.deferred = {&SplicedBytes::Fill, &spliced, false};
            } else if (errno != EINVAL) {
                return false;
            }
        }
        if (read.deferred.fill == nullptr) {  // not spliced: the file system cannot, or not asked
            pipe = nullptr;
            got = pread(file->fd, buffer.get(), size, offset);
        }
        *information = got > 0 ? static_cast<std::uint64_t>(got) : 0;
        return got >= 0;
    }, Identity::Host);
    if (read.deferred.fill != nullptr && !read.deferred.filled) {
        // Nobody looked at the bytes: they go from the pipe to the device, or, when too few to be
        // worth a splice, through the buffer.
        if (error == 0 && spliced.count >= LeastSpliced()) {
            fuse_bufvec data = FUSE_BUFVEC_INIT(spliced.count);
            data.buf[0].flags = FUSE_BUF_IS_FD;
            data.buf[0].fd = pipe->readEnd();
            if (fuse_reply_data(req, &data, FUSE_BUF_SPLICE_NONBLOCK) != 0) {
                pipe->Reset();  // the reply failed part-way: what it left must not reach another
            }
            return;
        }
        (void)SplicedBytes::Fill(&spliced);
    }
    if (error != 0 || spliced.lost) {
        fuse_reply_err(req, error != 0 ? error : EIO);
        return;
    }
    fuse_reply_buf(req, buffer.get(), static_cast<size_t>(got));
}

void Write(fuse_req_t req, fuse_ino_t, const char* data, size_t size, off_t offset,
           fuse_file_info* fi) {
    OpenFile* file = Handle(fi);
    FilteredRequest request(req);
    flt::core::Operation write(MajorFunction::Write, file->fileObject);
    write.iopb.parameters.transfer = {static_cast<std::uint32_t>(size), 0, offset, nullptr,
                                      const_cast<char*>(data)};
    ssize_t put = 0;
    // The file system clears set-user-id and set-group-id bits on a write by whoever lacks the
    // right to keep them; written as the host (root) they would stay. Such files are written as
    // their writer.
    struct stat st {};
    const bool setId = fuse_req_ctx(req)->uid != 0 && fstat(file->fd, &st) == 0 &&
                       (st.st_mode & (S_ISUID | S_ISGID)) != 0;
    const int error = Run(request, write, [&](std::uint64_t* information) {
        put = pwrite(file->fd, data, size, offset);
        *information = put > 0 ? static_cast<std::uint64_t>(put) : 0;
        return put >= 0;
    }, setId ? Identity::Caller : Identity::Host);
    if (error != 0) {
        fuse_reply_err(req, error);
        return;
    }
    fuse_reply_write(req, static_cast<size_t>(put));
}

void FsyncFile(fuse_req_t req, int datasync, fuse_file_info* fi) {
    OpenFile* file = Handle(fi);
    FilteredRequest request(req);
    flt::core::Operation flush(MajorFunction::FlushBuffers, file->fileObject);
    const int fd = file->dir != nullptr ? dirfd(file->dir) : file->fd;
    const int error = Run(request, flush, [&](std::uint64_t*) {
        return (datasync != 0 ? fdatasync(fd) : fsync(fd)) == 0;
    }, Identity::Host);
    fuse_reply_err(req, error);
}

void Fsync(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info* fi) {
    FsyncFile(req, datasync, fi);
}

void FsyncDir(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info* fi) {
    FsyncFile(req, datasync, fi);
}

// ---- set information ----

// A set-information operation on the node's open file, or on a file object for this operation.
template <typename Real>
int SetInformation(FuseVolume& v, const FilteredRequest& request, fuse_ino_t ino,
                   fuse_file_info* fi, flt::FileInformationClass informationClass, void* buffer,
                   std::uint32_t length, Real real) {
    flt::FileObject* fileObject = nullptr;
    bool temporary = false;
    if (fi != nullptr && Handle(fi)->fileObject != nullptr) {
        fileObject = Handle(fi)->fileObject;
    } else {
        if (v.nodes().StreamOf(ino) == nullptr) {
            return ESTALE;
        }
        fileObject = PathFileObjectFor(v, ino);
        temporary = true;
    }
    flt::core::Operation op(MajorFunction::SetInformation, fileObject);
    op.iopb.parameters.setInformation = {length, informationClass, buffer};
    const int error = Run(request, op, real);
    if (temporary) {
        flt::core::DropFileObjectReference(fileObject);
    }
    return error;
}

void SetAttr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int toSet, fuse_file_info* fi) {
    FuseVolume& v = VolumeOf(req);
    std::string relative;
    if (!v.nodes().RelativePath(ino, &relative)) {
        fuse_reply_err(req, ESTALE);
        return;
    }
    const int fd = fi != nullptr && Handle(fi)->fd >= 0 ? Handle(fi)->fd : -1;
    FilteredRequest request(req);
    int error = 0;

    if ((toSet & FUSE_SET_ATTR_SIZE) != 0) {
        std::int64_t endOfFile = attr->st_size;
        error = SetInformation(v, request, ino, fi, flt::FileEndOfFileInformation, &endOfFile,
                               sizeof endOfFile, [&](std::uint64_t*) {
                                   if (fd >= 0) {
                                       return ftruncate(fd, attr->st_size) == 0;
                                   }
                                   At at(v.root(), relative);
                                   return at.ok() &&
                                          truncate(at.Proc().c_str(), attr->st_size) == 0;
                               });
    }

    const bool owner = (toSet & FUSE_SET_ATTR_UID) != 0;
    const bool group = (toSet & FUSE_SET_ATTR_GID) != 0;
    const bool mode = (toSet & FUSE_SET_ATTR_MODE) != 0;
    if (error == 0 && (owner || group || mode)) {
        struct stat now {};
        At here(v.root(), relative);
        if ((fd >= 0 ? fstat(fd, &now)
                     : (here.ok() ? fstatat(here.dir(), here.name(), &now, AT_SYMLINK_NOFOLLOW)
                                  : -1)) != 0) {
            fuse_reply_err(req, errno);  // the file's owner is unknown: no record, the error
            return;
        }
        SecurityChange change;
        if (owner) {
            change.owner = attr->st_uid;
        }
        if (group) {
            change.group = attr->st_gid;
        }
        if (mode) {
            change.mode = attr->st_mode & 07777;
        }
        change.fileOwner = owner ? attr->st_uid : now.st_uid;
        change.fileGroup = group ? attr->st_gid : now.st_gid;
        std::vector<std::uint8_t> descriptor = SecurityDescriptorFor(change);
        flt::FileObject* fileObject = fi != nullptr ? Handle(fi)->fileObject : nullptr;
        const bool temporary = fileObject == nullptr;
        if (temporary) {
            fileObject = PathFileObjectFor(v, ino);
        }
        flt::core::Operation op(MajorFunction::SetSecurity, fileObject);
        op.iopb.parameters.setSecurity = {SecurityInformationOf(change),
                                          descriptor.empty() ? nullptr : descriptor.data(),
                                          static_cast<std::uint32_t>(descriptor.size())};
        error = Run(request, op, [&](std::uint64_t*) {
            At at(v.root(), relative);
            if (fd < 0 && !at.ok()) {
                return false;
            }
            if (owner || group) {
                const uid_t u = owner ? attr->st_uid : static_cast<uid_t>(-1);
                const gid_t g = group ? attr->st_gid : static_cast<gid_t>(-1);
                const int done = fd >= 0 ? fchown(fd, u, g)
                                         : fchownat(at.dir(), at.name(), u, g,
                                                    AT_SYMLINK_NOFOLLOW);
                if (done != 0) {
                    return false;
                }
            }
            if (mode) {
                const mode_t bits = attr->st_mode & 07777;
                return (fd >= 0 ? fchmod(fd, bits) : chmod(at.Proc().c_str(), bits)) == 0;
            }
            return true;
        });
        if (temporary) {
            flt::core::DropFileObjectReference(fileObject);
        }
    }

    const int timeBits = FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_ATIME_NOW |
                         FUSE_SET_ATTR_MTIME_NOW;
    if (error == 0 && (toSet & timeBits) != 0) {
        timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
        flt::BasicInformation basic{};
        const std::int64_t now = kernel::QuerySystemTime();
        if ((toSet & FUSE_SET_ATTR_ATIME_NOW) != 0) {
            times[0].tv_nsec = UTIME_NOW;
            basic.lastAccessTime = now;
        } else if ((toSet & FUSE_SET_ATTR_ATIME) != 0) {
            times[0] = attr->st_atim;
            basic.lastAccessTime = SystemTimeOf(attr->st_atim);
        }
        if ((toSet & FUSE_SET_ATTR_MTIME_NOW) != 0) {
            times[1].tv_nsec = UTIME_NOW;
            basic.lastWriteTime = now;
        } else if ((toSet & FUSE_SET_ATTR_MTIME) != 0) {
            times[1] = attr->st_mtim;
            basic.lastWriteTime = SystemTimeOf(attr->st_mtim);
        }
        error = SetInformation(v, request, ino, fi, flt::FileBasicInformation, &basic,
                               sizeof basic, [&](std::uint64_t*) {
                                   if (fd >= 0) {
                                       return futimens(fd, times) == 0;
                                   }
                                   At at(v.root(), relative);
                                   return at.ok() && utimensat(at.dir(), at.name(), times,
                                                               AT_SYMLINK_NOFOLLOW) == 0;
                               });
    }
    if (error != 0) {
        fuse_reply_err(req, error);
        return;
    }
    struct stat st {};
    At at(v.root(), relative);
    if ((fd >= 0 ? fstat(fd, &st)
                 : (at.ok() ? fstatat(at.dir(), at.name(), &st, AT_SYMLINK_NOFOLLOW) : -1)) != 0) {
        fuse_reply_err(req, errno);
        return;
    }
    fuse_reply_attr(req, &st, kCacheSeconds);
}

void Fallocate(fuse_req_t req, fuse_ino_t ino, int mode, off_t offset, off_t length,
               fuse_file_info* fi) {
    FilteredRequest request(req);
    std::int64_t allocation = offset + length;
    const int error = SetInformation(VolumeOf(req), request, ino, fi, flt::FileAllocationInformation,
                                     &allocation, sizeof allocation, [&](std::uint64_t*) {
                                         return fallocate(Handle(fi)->fd, mode, offset, length) == 0;
                                     });
    fuse_reply_err(req, error);
}

// The name's removal: a disposition with delete on a file object of the node at that name.
void Remove(fuse_req_t req, fuse_ino_t parent, const char* name, bool directory) {
    FuseVolume& v = VolumeOf(req);
    std::string relative;
    if (!v.nodes().RelativePathOf(parent, name, &relative)) {
        fuse_reply_err(req, ESTALE);
        return;
    }
    FilteredRequest request(req);
    flt::FileObject* fileObject = PathFileObjectFor(v, parent, name);
    std::uint8_t deleteFile = 1;
    flt::core::Operation op(MajorFunction::SetInformation, fileObject);
    op.iopb.parameters.setInformation = {sizeof deleteFile, flt::FileDispositionInformation,
                                         &deleteFile};
    const int error = Run(request, op, [&](std::uint64_t*) {
        At at(v.root(), relative);
        return at.ok() && unlinkat(at.dir(), at.name(), directory ? AT_REMOVEDIR : 0) == 0;
    });
    flt::core::DropFileObjectReference(fileObject);
    if (error == 0) {
        v.nodes().Unlinked(parent, name);
    }
    fuse_reply_err(req, error);
}

void Unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
    Remove(req, parent, name, false);
}

void RmDir(fuse_req_t req, fuse_ino_t parent, const char* name) {
    Remove(req, parent, name, true);
}

void Rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent,
            const char* newName, unsigned int flags) {
    FuseVolume& v = VolumeOf(req);
    std::string from, to;
    if (!v.nodes().RelativePathOf(parent, name, &from) ||
        !v.nodes().RelativePathOf(newParent, newName, &to)) {
        fuse_reply_err(req, ESTALE);
        return;
    }
    FilteredRequest request(req);
    flt::FileObject* fileObject = PathFileObjectFor(v, parent, name);
    std::vector<std::uint8_t> buffer =
        RenameBuffer(v.nodes().FullPathOf(newParent, newName), (flags & RENAME_NOREPLACE) == 0);
    flt::core::Operation op(MajorFunction::SetInformation, fileObject);
    op.iopb.parameters.setInformation = {static_cast<std::uint32_t>(buffer.size() - 2),
                                         flt::FileRenameInformation, buffer.data()};
    const int error = Run(request, op, [&](std::uint64_t*) {
        At source(v.root(), from);
        At target(v.root(), to);
        return source.ok() && target.ok() &&
               renameat2(source.dir(), source.name(), target.dir(), target.name(), flags) == 0;
    });
    flt::core::DropFileObjectReference(fileObject);
    if (error == 0) {
        v.nodes().Renamed(parent, name, newParent, newName, (flags & RENAME_EXCHANGE) != 0);
    }
    fuse_reply_err(req, error);
}

void Link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t newParent, const char* newName) {
    FuseVolume& v = VolumeOf(req);
    std::string from, to;
    if (!v.nodes().RelativePath(ino, &from) || !v.nodes().RelativePathOf(newParent, newName, &to)) {
        fuse_reply_err(req, ESTALE);
        return;
    }
    FilteredRequest request(req);
    flt::FileObject* fileObject = FileObjectFor(v, ino);
    std::vector<std::uint8_t> buffer = RenameBuffer(v.nodes().FullPathOf(newParent, newName), false);
    flt::core::Operation op(MajorFunction::SetInformation, fileObject);
    op.iopb.parameters.setInformation = {static_cast<std::uint32_t>(buffer.size() - 2),
                                         flt::FileLinkInformation, buffer.data()};
    const int error = Run(request, op, [&](std::uint64_t*) {
        At source(v.root(), from);
        At target(v.root(), to);
        return source.ok() && target.ok() &&
               linkat(source.dir(), source.name(), target.dir(), target.name(), 0) == 0;
    });
    flt::core::DropFileObjectReference(fileObject);
    struct stat st {};
    At linked(v.root(), to);
    if (error == 0 && linked.ok() && fstatat(linked.dir(), linked.name(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        const std::uint64_t node =
            v.nodes().Remember(newParent, newName, st.st_dev, st.st_ino, false);
        if (node == 0) {
            fuse_reply_err(req, ESTALE);  // the new name's directory is no longer known
            return;
        }
        const std::vector<std::pair<std::uint64_t, std::string>> others =
            v.nodes().OtherNames(node, newParent, newName);
        const fuse_entry_param e = EntryOf(node, st);
        if (fuse_reply_entry(req, &e) != 0) {
            v.nodes().Forget(node, 1);
            return;
        }
        // The file's older names were given with a second to live: from now on they are looked
        // up again at each use, so a change through one of them carries that name. Only after
        // the reply: the kernel holds the new name's directory until the link returns.
        for (const auto& [parent, name] : others) {
            (void)fuse_lowlevel_notify_inval_entry(v.session(), parent, name.c_str(), name.size());
        }
        return;
    }
    fuse_reply_err(req, error != 0 ? error : errno);
}

// ---- creating names ----

// mkdir, mknod and symlink: a create of the new name, what follows it (symlink: setting its
// reparse point), then cleanup and close, as an open of the new file would show.
template <typename Real, typename After>
void MakeName(fuse_req_t req, fuse_ino_t parent, const char* name, OpenKind kind, Real real,
              After after) {
    FuseVolume& v = VolumeOf(req);
    std::string relative;
    if (!v.nodes().RelativePathOf(parent, name, &relative)) {
        fuse_reply_err(req, ESTALE);
        return;
    }
    FilteredRequest request(req);
    flt::FileObject* fileObject =
        FileObjectFor(v, parent, name);
    flt::core::Operation create(MajorFunction::Create, fileObject);
    SetCreate(create, kind, O_CREAT | O_EXCL);
    NoHostUmask();
    std::uint64_t node = 0;
    struct stat st {};
    const int error = Run(request, create, [&](std::uint64_t* information) {
        if (!real(relative)) {
            return false;
        }
        *information = kResultCreated;
        node = Adopt(v, parent, name, relative, fileObject, &st);
        return true;
    });
    if (error != 0) {
        flt::core::DropFileObjectReference(fileObject);
        fuse_reply_err(req, error);
        return;
    }
    RunsOperationsOnClose(fileObject);
    after(request, fileObject);
    Close(fileObject);
    if (node == 0) {
        fuse_reply_err(req, EIO);
        return;
    }
    const fuse_entry_param e = EntryOf(node, st);
    if (fuse_reply_entry(req, &e) != 0) {
        v.nodes().Forget(node, 1);
    }
}

void MkDir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
    FuseVolume& v = VolumeOf(req);
    MakeName(
        req, parent, name, OpenKind::MakeDirectory,
        [&](const std::string& relative) {
            At at(v.root(), relative);
            return at.ok() && mkdirat(at.dir(), at.name(), mode) == 0;
        },
        [](const FilteredRequest&, flt::FileObject*) {});
}

void MkNod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t rdev) {
    FuseVolume& v = VolumeOf(req);
    MakeName(
        req, parent, name, OpenKind::MakeNode,
        [&](const std::string& relative) {
            At at(v.root(), relative);
            return at.ok() && mknodat(at.dir(), at.name(), mode, rdev) == 0;
        },
        [](const FilteredRequest&, flt::FileObject*) {});
}

void Symlink(fuse_req_t req, const char* target, fuse_ino_t parent, const char* name) {
    FuseVolume& v = VolumeOf(req);
    const std::string link(target);
    MakeName(
        req, parent, name, OpenKind::SymbolicLink,
        [&](const std::string& relative) {
            At at(v.root(), relative);
            return at.ok() && symlinkat(link.c_str(), at.dir(), at.name()) == 0;
        },
        [&](const FilteredRequest& request, flt::FileObject* fileObject) {
            std::vector<std::uint8_t> buffer = SymbolicLinkReparseBuffer(link);
            flt::core::Operation op(MajorFunction::FileSystemControl, fileObject);
            op.iopb.minorFunction = flt::kMinorUserFsRequest;
            op.iopb.parameters.fileSystemControl = {flt::FSCTL_SET_REPARSE_POINT,
                                                    static_cast<std::uint32_t>(buffer.size()), 0,
                                                    buffer.data()};
            (void)Run(request, op, [](std::uint64_t*) { return true; });  // symlinkat set it
        });
}

// ---- extended attributes ----

template <typename Real>
void SetEa(fuse_req_t req, fuse_ino_t ino, std::vector<std::uint8_t> entry, Real real) {
    FuseVolume& v = VolumeOf(req);
    std::string relative;
    if (!v.nodes().RelativePath(ino, &relative)) {
        fuse_reply_err(req, ESTALE);
        return;
    }
    FilteredRequest request(req);
    flt::FileObject* fileObject = PathFileObjectFor(v, ino);
    flt::core::Operation op(MajorFunction::SetEa, fileObject);
    op.iopb.parameters.buffer = {static_cast<std::uint32_t>(entry.size()),
                                 entry.empty() ? nullptr : entry.data()};
    const int error = Run(request, op, [&](std::uint64_t*) {
        At at(v.root(), relative);
        return at.ok() && real(at.Proc());
    });
    flt::core::DropFileObjectReference(fileObject);
    fuse_reply_err(req, error);
}

void SetXattr(fuse_req_t req, fuse_ino_t ino, const char* name, const char* value, size_t size,
              int flags) {
    SetEa(req, ino, ExtendedAttributeEntry(name, value, size), [&](const std::string& path) {
        return lsetxattr(path.c_str(), name, value, size, flags) == 0;
    });
}

void RemoveXattr(fuse_req_t req, fuse_ino_t ino, const char* name) {
    SetEa(req, ino, ExtendedAttributeEntry(name, nullptr, 0), [&](const std::string& path) {
        return lremovexattr(path.c_str(), name) == 0;
    });
}

fuse_lowlevel_ops MakeOperations() {
    fuse_lowlevel_ops ops{};
    ops.init = Init;
    ops.lookup = Lookup;
    ops.access = Access;
    ops.forget = Forget;
    ops.forget_multi = ForgetMulti;
    ops.getattr = GetAttr;
    ops.setattr = SetAttr;
    ops.readlink = ReadLink;
    ops.mknod = MkNod;
    ops.mkdir = MkDir;
    ops.unlink = Unlink;
    ops.rmdir = RmDir;
    ops.symlink = Symlink;
    ops.rename = Rename;
    ops.link = Link;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    ops.flush = Flush;
    ops.release = Release;
    ops.fsync = Fsync;
    ops.opendir = OpenDir;
    ops.readdir = ReadDir;
    ops.readdirplus = ReadDirPlus;
    ops.releasedir = ReleaseDir;
    ops.fsyncdir = FsyncDir;
    ops.statfs = StatFs;
    ops.setxattr = SetXattr;
    ops.getxattr = GetXattr;
    ops.listxattr = ListXattr;
    ops.removexattr = RemoveXattr;
    ops.create = Create;
    ops.fallocate = Fallocate;
    return ops;
}

}  // namespace

void CloseAbandoned(OpenFile* file) {
    std::unique_ptr<OpenFile> owned(file);
    if (file->dir != nullptr) {
        closedir(file->dir);
    } else if (file->fd >= 0) {
        close(file->fd);
    }
    Close(file->fileObject);
}

const fuse_lowlevel_ops& Operations() {
    static const fuse_lowlevel_ops ops = MakeOperations();
    return ops;
}

}  // namespace linux_fuse
