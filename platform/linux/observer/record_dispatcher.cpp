#include "record_dispatcher.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "fltmgr_core.h"
#include "../kernel/linux_objects.h"
#include "../kernel/operation_time.h"
#include "../process_connector/process_feed.h"
#include "create_parameters.h"
#include "mode_security.h"
#include "observed_names.h"
#include "operation_buffers.h"
#include "platform/error_table.h"
#include "text.h"

namespace linux_observer {
namespace {

using flt::MajorFunction;
using namespace linux_ops;

constexpr std::uint32_t kUnchangedId = 4294967295U;

kernel::NTSTATUS StatusOf(std::int64_t result) {
    return result >= 0 ? kernel::STATUS_SUCCESS
                       : platform::NtStatusFromErrno(static_cast<int>(-result));
}

// The thread that made the call, and the time it ended, for as long as its operations run. A
// host thread that did a file service for a client's thread made it as that thread (its records
// name the client, as a FUSE request the service makes does).
class CallScope {
  public:
    CallScope(const vesk_obs_header& h, std::int64_t bootTimeDistance)
        : time_(bootTimeDistance != 0 ? linux_kernel::SystemTimeOfBootTime(h.time_ns, bootTimeDistance)
                                      : linux_kernel::SystemTimeOfBootTime(h.time_ns)) {
        if (h.acting_tid != 0) {
            requestor_.emplace(linux_kernel::Requestor{h.acting_tid, h.fsuid, h.fsgid});
        } else {
            requestor_.emplace(linux_kernel::RecordedRequestor{
                h.pid, h.tid, h.ppid, h.session, h.audit_session, h.uid, h.fsuid, h.fsgid});
        }
    }

  private:
    linux_kernel::OperationTimeScope time_;
    std::optional<linux_kernel::RequestorScope> requestor_;
};

// Runs the operation with the call's final status and completion information.
void Run(flt::core::Operation& op, std::int64_t result, std::uint64_t information = 0) {
    op.finalStatus = StatusOf(result);
    op.information = result >= 0 ? information : 0;
    (void)flt::core::RunOperation(op);
}

void RunsOperationsOnClose(flt::FileObject* fileObject) {
    std::lock_guard lock(flt::core::ManagerState().lock);
    fileObject->operationsOnClose = true;
}

constexpr std::size_t kKeptStreams = 4096;

// The create an open with these flags stands for, as the FUSE face would have seen it: an open
// that made the file is a create with the flags given; an open of an existing file never carries
// O_CREAT or O_EXCL; a directory is an opendir.
void DescribeOpen(const vesk_obs_open& open, bool directory, OpenKind* kind, int* flags) {
    *flags = static_cast<int>(open.flags);
    if (directory) {
        *kind = OpenKind::Directory;
        *flags = O_RDONLY | O_DIRECTORY;
    } else if (open.created != 0) {
        *kind = OpenKind::Create;
    } else {
        *kind = OpenKind::Open;
        *flags &= ~(O_CREAT | O_EXCL | O_NOCTTY);
    }
}

}  // namespace

RecordDispatcher::~RecordDispatcher() {
    std::vector<std::uint64_t> all;
    for (const auto& [file, open] : files_) {
        all.push_back(file);
    }
    for (std::uint64_t file : all) {
        CloseFile(file);
    }
    while (!streams_.empty()) {
        Forget(streams_.begin()->first);
    }
}

// A file object for one operation on a name (a path-based call); no create or close is reported
// for it. It shares the stream the name is known by, unless the file has had several names: then
// it is named as the caller named it, on a stream of its own.
flt::FileObject* RecordDispatcher::FileObjectFor(std::uint32_t slot, const std::string& name) {
    flt::Stream* stream = nullptr;
    if (auto known = byName_.find(name); known != byName_.end()) {
        auto it = streams_.find(known->second);
        if (it != streams_.end() && it->second.slot == slot && !it->second.severalNames) {
            stream = it->second.stream;
            it->second.lastUse = ++uses_;
        }
    }
    return flt::core::OpenFileObject(VolumeOf(slot), user::Utf8ToUtf16(name), stream);
}

void RecordDispatcher::Forget(const InodeKey& key) {
    auto it = streams_.find(key);
    if (it == streams_.end()) {
        return;
    }
    auto named = byName_.find(it->second.name);
    if (named != byName_.end() && named->second == key) {
        byName_.erase(named);
    }
    flt::Stream* stream = it->second.stream;
    streams_.erase(it);
    flt::core::UnpinStream(stream);
}

// At most kKeptStreams streams without open files stay; the least recently used go first.
void RecordDispatcher::KeepWithin() {
    if (streams_.size() <= kKeptStreams + files_.size()) {
        return;
    }
    std::vector<std::pair<std::uint64_t, InodeKey>> idle;
    for (const auto& [key, known] : streams_) {
        if (known.openFiles == 0) {
            idle.emplace_back(known.lastUse, key);
        }
    }
    if (idle.size() <= kKeptStreams) {
        return;
    }
    // Down to three quarters at once, so the sort is paid once per many closes.
    const std::size_t drop = idle.size() - kKeptStreams * 3 / 4;
    std::nth_element(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(drop), idle.end());
    for (std::size_t i = 0; i < drop; ++i) {
        Forget(idle[i].second);
    }
}

// A name moved (or two were exchanged): the stream it is known by goes with it.
void RecordDispatcher::Renamed(const std::string& from, const std::string& to, bool exchange) {
    std::optional<InodeKey> moved, other;
    if (auto it = byName_.find(from); it != byName_.end()) {
        moved = it->second;
        byName_.erase(it);
    }
    if (auto it = byName_.find(to); it != byName_.end()) {
        if (exchange) {
            other = it->second;
        }
        byName_.erase(it);
    }
    auto rename = [&](const InodeKey& key, const std::string& name) {
        auto it = streams_.find(key);
        if (it != streams_.end()) {
            it->second.name = name;
            byName_[name] = key;
            flt::core::SetStreamName(it->second.stream, user::Utf8ToUtf16(name));
        }
    };
    if (moved) {
        rename(*moved, to);
    }
    if (other) {
        rename(*other, from);
    }
    for (auto& [file, open] : files_) {
        if (open.name == from) {
            open.name = to;
        } else if (exchange && open.name == to) {
            open.name = from;
        }
    }
}

void RecordDispatcher::AddVolume(std::uint32_t slot, const std::string& directory,
                                 flt::Volume* volume) {
    if (directories_.size() <= slot) {
        directories_.resize(slot + 1);
        volumes_.resize(slot + 1, nullptr);
    }
    directories_[slot] = directory;
    volumes_[slot] = volume;
}

void RecordDispatcher::RemoveVolume(std::uint32_t slot) {
    std::vector<std::uint64_t> closing;
    for (const auto& [file, open] : files_) {
        if (open.slot == slot) {
            closing.push_back(file);
        }
    }
    for (std::uint64_t file : closing) {
        CloseFile(file);
    }
    std::vector<InodeKey> kept;
    for (const auto& [key, known] : streams_) {
        if (known.slot == slot) {
            kept.push_back(key);
        }
    }
    for (const InodeKey& key : kept) {
        Forget(key);
    }
    if (slot < directories_.size()) {
        directories_[slot].clear();
        volumes_[slot] = nullptr;
    }
}

flt::Volume* RecordDispatcher::VolumeOf(std::uint32_t slot) const {
    return slot < volumes_.size() ? volumes_[slot] : nullptr;
}

RecordDispatcher::Target RecordDispatcher::PathTarget(const WalkedPath& base,
                                                      const PassedString& string) {
    Target target;
    const std::optional<std::string> path = ResolvePassedPath(directories_, base, string);
    if (!path) {
        // A name the kernel could not copy or walk whole is counted, never guessed.
        if ((string.present && string.cut) ||
            (base.present && (base.flags & VESK_OBS_PATH_CUT) != 0)) {
            CountUnnamed();
        }
        return target;
    }
    const std::optional<std::uint32_t> slot = VolumeHolding(directories_, *path);
    if (!slot) {
        return target;
    }
    target.valid = true;
    target.slot = *slot;
    target.name = *path;
    return target;
}

// The open file a descriptor of the record refers to, learned now when it was not known (a file
// opened before observing began and not seeded, or a descriptor received from another process).
RecordDispatcher::Target RecordDispatcher::FileTarget(const ObservedRecord& record,
                                                      const vesk_obs_file& file) {
    Target target;
    if (file.file == 0) {
        return target;
    }
    const std::uint32_t pid = record.header.pid;
    auto it = files_.find(file.file);
    if (it != files_.end()) {
        // The name the kernel saw now: a rename of the file or a directory above it shows here.
        if (record.path.present && record.path.volume == it->second.slot + 1 &&
            (record.path.flags & VESK_OBS_PATH_CUT) == 0) {
            std::string name = NameBelow(directories_[it->second.slot], record.path);
            if (name != it->second.name) {
                flt::core::SetStreamName(it->second.fileObject->stream, user::Utf8ToUtf16(name));
                it->second.name = std::move(name);
            }
        }
        if (file.fd >= 0 && tables_.FileOf(pid, file.fd) != file.file) {
            std::vector<std::uint64_t> released;
            tables_.Add(pid, file.fd, file.file, false, &released);
            CloseFiles(released);
        }
        target.valid = true;
        target.slot = it->second.slot;
        target.name = it->second.name;
        target.open = &it->second;
        return target;
    }
    const std::optional<std::string> name = WalkedPlace(directories_, record.path);
    if (!name || record.path.volume == 0 || VolumeOf(record.path.volume - 1) == nullptr) {
        if (record.path.present && (record.path.flags & VESK_OBS_PATH_CUT) != 0) {
            CountUnnamed();
        }
        return target;
    }
    OpenFile* open = Track(record, file, record.path.volume - 1, *name);
    if (file.fd >= 0) {
        std::vector<std::uint64_t> released;
        tables_.Add(pid, file.fd, file.file, false, &released);
        CloseFiles(released);
    }
    target.valid = true;
    target.slot = open->slot;
    target.name = open->name;
    target.open = open;
    return target;
}

RecordDispatcher::Target RecordDispatcher::TargetOf(const ObservedRecord& record,
                                                    const vesk_obs_file& file) {
    if ((record.header.flags & VESK_OBS_FLAG_AT_FD) != 0) {
        return FileTarget(record, file);
    }
    return PathTarget(record.base, record.string);
}

// A file object for the open file, on the stream of its inode, counted as open. No create is
// reported here: the caller runs it, or the file was open before.
RecordDispatcher::OpenFile* RecordDispatcher::Track(const ObservedRecord&,
                                                    const vesk_obs_file& file, std::uint32_t slot,
                                                    const std::string& name) {
    const std::u16string wide = user::Utf8ToUtf16(name);
    const InodeKey key{file.dev | (static_cast<std::uint64_t>(slot) << 40), file.ino};
    KnownStream& known = streams_[key];
    if (known.stream == nullptr) {
        known.stream = flt::core::NewPinnedStream(VolumeOf(slot), wide);
        known.slot = slot;
        known.name = name;
        byName_[name] = key;
    } else if (known.name != name) {
        if (auto old = byName_.find(known.name); old != byName_.end() && old->second == key) {
            byName_.erase(old);
        }
        known.name = name;
        byName_[name] = key;
        flt::core::SetStreamName(known.stream, wide);
    }
    known.lastUse = ++uses_;
    ++known.openFiles;
    KnownStream& pinned = known;
    OpenFile open;
    open.fileObject = flt::core::OpenFileObject(VolumeOf(slot), wide, pinned.stream);
    open.slot = slot;
    open.inode = key;
    open.name = name;
    RunsOperationsOnClose(open.fileObject);
    auto [it, inserted] = files_.insert_or_assign(file.file, std::move(open));
    return &it->second;
}

void RecordDispatcher::CloseFiles(const std::vector<std::uint64_t>& released) {
    for (std::uint64_t file : released) {
        CloseFile(file);
    }
}

// The last descriptor is gone: cleanup, then the close with the last reference. Runs as the
// requestor of the record in hand (the closer, the exiting process).
void RecordDispatcher::CloseFile(std::uint64_t file) {
    auto it = files_.find(file);
    if (it == files_.end()) {
        return;
    }
    OpenFile open = std::move(it->second);
    files_.erase(it);
    flt::core::Operation cleanup(MajorFunction::Cleanup, open.fileObject);
    Run(cleanup, 0);
    flt::core::DropFileObjectReference(open.fileObject);
    auto known = streams_.find(open.inode);
    if (known != streams_.end() && --known->second.openFiles == 0) {
        known->second.lastUse = ++uses_;
        KeepWithin();
    }
}

void RecordDispatcher::Dispatch(const ObservedRecord& record) {
    dispatching_ = record.kind();
    switch (record.kind()) {
        case VESK_OBS_FORK:
        case VESK_OBS_EXEC:
        case VESK_OBS_EXIT:
            Process(record);
            return;
        case VESK_OBS_SEED_FILE:
            Seed(record);
            return;
        case VESK_OBS_SEED_END:
            return;
        default:
            break;
    }
    const CallScope scope(record.header, bootTimeDistance_);
    const std::uint32_t pid = record.header.pid;
    std::vector<std::uint64_t> released;
    switch (record.kind()) {
        case VESK_OBS_OPEN:
            Open(record);
            return;
        case VESK_OBS_MKDIR:
        case VESK_OBS_MKNOD:
        case VESK_OBS_SYMLINK:
            MakeName(record);
            return;
        case VESK_OBS_CLOSE:
            // A file whose open was never seen (lost, or before observing began) is learned
            // from the close itself, so its cleanup and close are still told.
            if (tables_.FileOf(pid, record.fixed.fd.target.fd) == 0) {
                (void)FileTarget(record, record.fixed.fd.target);
            }
            if (record.fixed.fd.target.fd < 0) {
                // A ring's fixed file left its table: its last reference when no descriptor
                // refers to it (one opened straight into the table never had one).
                if (record.header.result >= 0 && tables_.DescriptorsOf(record.fixed.fd.target.file) == 0) {
                    CloseFile(record.fixed.fd.target.file);
                }
                return;
            }
            tables_.Close(pid, record.fixed.fd.target.fd, &released);
            CloseFiles(released);
            return;
        case VESK_OBS_CLOSE_RANGE: {
            const vesk_obs_close_range& range = record.fixed.closeRange;
            constexpr std::uint32_t kCloseRangeCloexec = 1U << 2;
            tables_.CloseRange(pid, range.first, range.last,
                               (range.flags & kCloseRangeCloexec) != 0, &released);
            CloseFiles(released);
            return;
        }
        case VESK_OBS_DUP: {
            const vesk_obs_dup& dup = record.fixed.dup;
            if (record.header.result < 0 || dup.target.fd < 0) {
                return;
            }
            std::uint64_t file = dup.old_fd >= 0 ? tables_.FileOf(pid, dup.old_fd) : 0;
            if (file == 0 && files_.count(dup.target.file) != 0) {
                file = dup.target.file;
            }
            if (file != 0) {
                tables_.Add(pid, dup.target.fd, file, dup.cloexec != 0, &released);
                CloseFiles(released);
            }
            return;
        }
        case VESK_OBS_SET_CLOEXEC:
            if (record.header.result >= 0) {
                tables_.SetCloseOnExec(pid, record.fixed.dup.target.fd, record.fixed.dup.cloexec != 0);
            }
            return;
        case VESK_OBS_READ:
        case VESK_OBS_WRITE:
            Transfer(record);
            return;
        case VESK_OBS_FSYNC:
            Flush(record);
            return;
        case VESK_OBS_RENAME:
            Rename(record, false);
            return;
        case VESK_OBS_LINK:
            Rename(record, true);
            return;
        case VESK_OBS_UNLINK:
            Unlink(record);
            return;
        case VESK_OBS_TRUNCATE:
        case VESK_OBS_FALLOCATE:
        case VESK_OBS_CHMOD:
        case VESK_OBS_CHOWN:
        case VESK_OBS_UTIMES:
        case VESK_OBS_SETXATTR:
        case VESK_OBS_REMOVEXATTR:
            Change(record);
            return;
        case VESK_OBS_MOUNT:
        case VESK_OBS_UMOUNT:
            Mount(record);
            return;
        default:
            return;
    }
}

void RecordDispatcher::Open(const ObservedRecord& record) {
    const vesk_obs_open& open = record.fixed.open;
    if ((open.flags & O_PATH) != 0) {
        return;  // a descriptor for naming only: nothing is opened for reading or writing
    }
    const bool directory = (open.opened.i_mode & S_IFMT) == S_IFDIR || (open.flags & O_DIRECTORY) != 0;
    OpenKind kind;
    int flags;
    DescribeOpen(open, directory, &kind, &flags);
    if (record.header.result < 0) {
        // Refused or failed: the name the process asked for, on a file object of this one call.
        const Target target = PathTarget(record.base, record.string);
        if (!target.valid) {
            return;
        }
        if ((open.flags & O_CREAT) != 0 && !directory) {
            kind = OpenKind::Create;
            flags = static_cast<int>(open.flags);
        }
        flt::FileObject* fileObject = FileObjectFor(target.slot, target.name);
        flt::core::Operation create(MajorFunction::Create, fileObject);
        create.iopb.parameters.create = CreateParametersFor(kind, flags);
        Run(create, record.header.result);
        flt::core::DropFileObjectReference(fileObject);
        return;
    }
    const std::optional<std::string> name = WalkedPlace(directories_, record.path);
    if (!name || record.path.volume == 0 || VolumeOf(record.path.volume - 1) == nullptr) {
        if (record.path.present && (record.path.flags & VESK_OBS_PATH_CUT) != 0) {
            CountUnnamed();
        }
        return;
    }
    // An identity still open means its close was lost: that file is gone.
    if (files_.count(open.opened.file) != 0) {
        CloseFile(open.opened.file);
    }
    OpenFile* file = Track(record, open.opened, record.path.volume - 1, *name);
    flt::core::Operation create(MajorFunction::Create, file->fileObject);
    create.iopb.parameters.create = CreateParametersFor(kind, flags);
    Run(create, 0, CreateResultFor(kind, flags));
    if (open.opened.fd < 0) {
        return;  // opened straight into a ring's table of fixed files: no descriptor refers to it
    }
    std::vector<std::uint64_t> released;
    tables_.Add(record.header.pid, open.opened.fd, open.opened.file, (open.flags & O_CLOEXEC) != 0,
                &released);
    CloseFiles(released);
}

// mkdir, mknod and symlink: a create of the new name, what follows it (symlink: setting its
// reparse point), then cleanup and close, as an open of the new file would show.
void RecordDispatcher::MakeName(const ObservedRecord& record) {
    const Target target = PathTarget(record.base, record.string);
    if (!target.valid) {
        return;
    }
    const OpenKind kind = record.kind() == VESK_OBS_MKDIR   ? OpenKind::MakeDirectory
                          : record.kind() == VESK_OBS_MKNOD ? OpenKind::MakeNode
                                                            : OpenKind::SymbolicLink;
    flt::FileObject* fileObject = FileObjectFor(target.slot, target.name);
    flt::core::Operation create(MajorFunction::Create, fileObject);
    create.iopb.parameters.create = CreateParametersFor(kind, O_CREAT | O_EXCL);
    Run(create, record.header.result, kResultCreated);
    if (record.header.result < 0) {
        flt::core::DropFileObjectReference(fileObject);
        return;
    }
    RunsOperationsOnClose(fileObject);
    if (kind == OpenKind::SymbolicLink && record.target.present) {
        std::vector<std::uint8_t> buffer = SymbolicLinkReparseBuffer(record.target.text);
        flt::core::Operation op(MajorFunction::FileSystemControl, fileObject);
        op.iopb.minorFunction = flt::kMinorUserFsRequest;
        op.iopb.parameters.fileSystemControl = {flt::FSCTL_SET_REPARSE_POINT,
                                                static_cast<std::uint32_t>(buffer.size()), 0,
                                                buffer.data()};
        Run(op, 0);
    }
    flt::core::Operation cleanup(MajorFunction::Cleanup, fileObject);
    Run(cleanup, 0);
    flt::core::DropFileObjectReference(fileObject);
}

void RecordDispatcher::Transfer(const ObservedRecord& record) {
    const vesk_obs_transfer& t = record.fixed.transfer;
    const bool mapped = (record.header.flags & VESK_OBS_FLAG_MAPPED) != 0;
    if (mapped && files_.count(t.target.file) == 0) {
        // A mapping outlives the descriptors it was made from: a file object of this one write,
        // as no close would ever end one that was kept.
        const std::optional<std::string> name = WalkedPlace(directories_, record.path);
        if (!name || record.path.volume == 0 || VolumeOf(record.path.volume - 1) == nullptr) {
            if (record.path.present && (record.path.flags & VESK_OBS_PATH_CUT) != 0) {
                CountUnnamed();
            }
            return;
        }
        flt::FileObject* fileObject = FileObjectFor(record.path.volume - 1, *name);
        RunMappedWrite(record, fileObject);
        flt::core::DropFileObjectReference(fileObject);
        return;
    }
    const Target target = FileTarget(record, t.target);
    if (!target.valid) {
        return;
    }
    if (mapped) {
        RunMappedWrite(record, target.open->fileObject);
        return;
    }
    const bool read = record.kind() == VESK_OBS_READ;
    flt::core::Operation op(read ? MajorFunction::Read : MajorFunction::Write,
                            target.open->fileObject);
    // The bytes the kernel copied stand for the transfer's data: a descriptor of just those, so
    // nothing beyond them is read, while the length asked for stays the call's. An empty one
    // when none were copied.
    static std::uint8_t none;
    std::vector<std::uint8_t> data = record.data;
    flt::Mdl mdl{nullptr, data.empty() ? static_cast<void*>(&none) : data.data(),
                 static_cast<std::uint32_t>(data.size())};
    const auto requested = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(t.requested, 0xFFFFFFFFULL));
    op.iopb.parameters.transfer = {requested, 0, static_cast<std::int64_t>(t.offset), &mdl,
                                   data.empty() ? nullptr : data.data()};
    Run(op, record.header.result, static_cast<std::uint64_t>(std::max<std::int64_t>(0, record.header.result)));
}

// Pages made writable through a shared mapping: a write of their range, marked, without data.
void RecordDispatcher::RunMappedWrite(const ObservedRecord& record, flt::FileObject* fileObject) {
    const vesk_obs_transfer& t = record.fixed.transfer;
    static std::uint8_t none;
    flt::Mdl mdl{nullptr, &none, 0};
    flt::core::Operation op(MajorFunction::Write, fileObject);
    op.iopb.operationFlags |= flt::kOperationMappedPages;
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(t.requested, 0xFFFFFFFFULL));
    op.iopb.parameters.transfer = {length, 0, static_cast<std::int64_t>(t.offset), &mdl, nullptr};
    Run(op, 0, static_cast<std::uint64_t>(std::max<std::int64_t>(0, record.header.result)));
}

void RecordDispatcher::Flush(const ObservedRecord& record) {
    const Target target = FileTarget(record, record.fixed.fd.target);
    if (!target.valid) {
        return;
    }
    flt::core::Operation op(MajorFunction::FlushBuffers, target.open->fileObject);
    Run(op, record.header.result);
}

void RecordDispatcher::Rename(const ObservedRecord& record, bool link) {
    const Target from = PathTarget(record.base, record.string);
    if (!from.valid) {
        return;
    }
    std::optional<std::string> to = ResolvePassedPath(directories_, record.base2, record.string2);
    if (!to) {
        CountUnnamed();
        return;
    }
    const std::uint32_t flags = record.fixed.twoNames.flags;
    flt::FileObject* fileObject = FileObjectFor(from.slot, from.name);
    flt::FileObject* other = nullptr;  // an exchange's other name
    if (!link && (flags & RENAME_EXCHANGE) != 0) {
        other = FileObjectFor(from.slot, *to);
    }
    std::vector<std::uint8_t> buffer =
        RenameBuffer(*to, !link && (flags & RENAME_NOREPLACE) == 0);
    flt::core::Operation op(MajorFunction::SetInformation, fileObject);
    op.iopb.parameters.setInformation = {static_cast<std::uint32_t>(buffer.size() - 2),
                                         link ? flt::FileLinkInformation
                                              : flt::FileRenameInformation,
                                         buffer.data()};
    Run(op, record.header.result);
    if (!link && record.header.result >= 0) {
        Renamed(from.name, *to, other != nullptr);
    }
    if (link && record.header.result >= 0) {
        if (auto named = byName_.find(from.name); named != byName_.end()) {
            if (auto known = streams_.find(named->second); known != streams_.end()) {
                known->second.severalNames = true;
            }
        }
    }
    if (other != nullptr) {
        flt::core::DropFileObjectReference(other);
    }
    flt::core::DropFileObjectReference(fileObject);
}

void RecordDispatcher::Unlink(const ObservedRecord& record) {
    const Target target = PathTarget(record.base, record.string);
    if (!target.valid) {
        return;
    }
    flt::FileObject* fileObject = FileObjectFor(target.slot, target.name);
    std::uint8_t deleteFile = 1;
    flt::core::Operation op(MajorFunction::SetInformation, fileObject);
    op.iopb.parameters.setInformation = {sizeof deleteFile, flt::FileDispositionInformation,
                                         &deleteFile};
    Run(op, record.header.result);
    flt::core::DropFileObjectReference(fileObject);
    if (record.header.result >= 0) {
        if (auto named = byName_.find(target.name); named != byName_.end()) {
            const InodeKey key = named->second;
            byName_.erase(named);
            auto known = streams_.find(key);
            if (known != streams_.end() && known->second.openFiles == 0) {
                Forget(key);
            }
        }
    }
}

// A change of one file, named by a path or through a descriptor.
void RecordDispatcher::Change(const ObservedRecord& record) {
    const vesk_obs_change& c = record.fixed.change;
    const Target target = TargetOf(record, c.target);
    if (!target.valid) {
        return;
    }
    flt::FileObject* fileObject = target.open != nullptr
                                      ? target.open->fileObject
                                      : FileObjectFor(target.slot, target.name);
    const bool follow = (c.at_flags & AT_SYMLINK_NOFOLLOW) == 0 &&
                        record.kind() != VESK_OBS_CHOWN;  // lchown is told by the number
    // What the file is now, for what the call does not carry (the owner a mode's DACL names, the
    // times it set). Read after the fact; a later change may show through.
    struct stat now {};
    bool known = false;
    if (target.open == nullptr || (record.header.flags & VESK_OBS_FLAG_AT_FD) == 0) {
        known = (follow ? stat(target.name.c_str(), &now) : lstat(target.name.c_str(), &now)) == 0;
    } else {
        known = stat(target.name.c_str(), &now) == 0;
    }
    const std::int64_t result = record.header.result;
    switch (record.kind()) {
        case VESK_OBS_TRUNCATE:
        case VESK_OBS_FALLOCATE: {
            const bool truncate = record.kind() == VESK_OBS_TRUNCATE;
            std::int64_t value = static_cast<std::int64_t>(truncate ? c.length : c.offset + c.length);
            flt::core::Operation op(MajorFunction::SetInformation, fileObject);
            op.iopb.parameters.setInformation = {
                sizeof value,
                truncate ? flt::FileEndOfFileInformation : flt::FileAllocationInformation, &value};
            Run(op, result);
            break;
        }
        case VESK_OBS_CHMOD:
        case VESK_OBS_CHOWN: {
            SecurityChange change;
            if (record.kind() == VESK_OBS_CHMOD) {
                change.mode = c.mode & 07777;
            } else {
                if (c.uid != kUnchangedId) {
                    change.owner = c.uid;
                }
                if (c.gid != kUnchangedId) {
                    change.group = c.gid;
                }
            }
            change.fileOwner = change.owner.value_or(known ? now.st_uid : 0);
            change.fileGroup = change.group.value_or(known ? now.st_gid : 0);
            std::vector<std::uint8_t> descriptor = SecurityDescriptorFor(change);
            flt::core::Operation op(MajorFunction::SetSecurity, fileObject);
            op.iopb.parameters.setSecurity = {SecurityInformationOf(change),
                                              descriptor.empty() ? nullptr : descriptor.data(),
                                              static_cast<std::uint32_t>(descriptor.size())};
            Run(op, result);
            break;
        }
        case VESK_OBS_UTIMES: {
            flt::BasicInformation basic{};
            if (known) {
                basic.lastAccessTime = SystemTimeOf(now.st_atim);
                basic.lastWriteTime = SystemTimeOf(now.st_mtim);
            }
            flt::core::Operation op(MajorFunction::SetInformation, fileObject);
            op.iopb.parameters.setInformation = {sizeof basic, flt::FileBasicInformation, &basic};
            Run(op, result);
            break;
        }
        default: {  // extended attributes
            const std::string name = record.xattrName.text;
            const bool set = record.kind() == VESK_OBS_SETXATTR;
            std::vector<std::uint8_t> entry = ExtendedAttributeEntry(
                name.c_str(), set ? reinterpret_cast<const char*>(record.xattrValue.data()) : nullptr,
                set ? record.xattrValue.size() : 0);
            flt::core::Operation op(MajorFunction::SetEa, fileObject);
            op.iopb.parameters.buffer = {static_cast<std::uint32_t>(entry.size()),
                                         entry.empty() ? nullptr : entry.data()};
            Run(op, result);
            break;
        }
    }
    if (target.open == nullptr) {
        flt::core::DropFileObjectReference(fileObject);
    }
}

// mount and umount2 at a volume's directory: the volume's own mount and dismount.
void RecordDispatcher::Mount(const ObservedRecord& record) {
    const Target target = PathTarget(record.base, record.string);
    if (!target.valid || target.name != directories_[target.slot]) {
        return;
    }
    flt::core::Operation op(record.kind() == VESK_OBS_MOUNT ? MajorFunction::VolumeMount
                                                            : MajorFunction::VolumeDismount,
                            VolumeOf(target.slot));
    op.iopb.parameters.mount.deviceType = flt::kDeviceDiskFileSystem;
    Run(op, record.header.result);
}

// A process record runs as the thread that made it: the parent's forking thread, the thread
// that called exec, the process's last thread as it ends.
void RecordDispatcher::Process(const ObservedRecord& record) {
    const vesk_obs_header& h = record.header;
    const CallScope scope(h, bootTimeDistance_);
    linux_kernel::ProcessEvent event{};
    event.actingThreadId = h.tid;
    std::vector<std::uint64_t> released;
    switch (record.kind()) {
        case VESK_OBS_FORK:
            tables_.Fork(record.fixed.fork.parent_pid, record.fixed.fork.child_pid);
            event.kind = linux_kernel::ProcessEvent::Kind::Fork;
            event.processId = record.fixed.fork.child_pid;
            event.parentId = record.fixed.fork.parent_pid;
            break;
        case VESK_OBS_EXEC: {
            tables_.Exec(h.pid, &released);
            CloseFiles(released);
            event.kind = linux_kernel::ProcessEvent::Kind::Exec;
            event.processId = h.pid;
            event.parentId = h.ppid;
            if (record.path.present && (record.path.flags & VESK_OBS_PATH_CUT) == 0) {
                event.image = WholePath(record.path);
            }
            break;
        }
        default: {
            // Files the process still had open close as it ends, before its exit is told.
            tables_.Exit(h.pid, &released);
            CloseFiles(released);
            event.kind = linux_kernel::ProcessEvent::Kind::Exit;
            event.processId = h.pid;
            event.parentId = h.ppid;
            event.exitCode = static_cast<std::int32_t>(record.fixed.exit.exit_code);
            break;
        }
    }
    linux_kernel::FeedProcessEvent(event);
}

void RecordDispatcher::Seed(const ObservedRecord& record) {
    const vesk_obs_dup& seed = record.fixed.dup;
    if (seed.target.file == 0 || seed.target.fd < 0) {
        return;
    }
    if (files_.count(seed.target.file) == 0) {
        const std::optional<std::string> name = WalkedPlace(directories_, record.path);
        if (!name || record.path.volume == 0 || VolumeOf(record.path.volume - 1) == nullptr) {
            return;
        }
        (void)Track(record, seed.target, record.path.volume - 1, *name);
    }
    std::vector<std::uint64_t> released;
    tables_.Add(record.header.pid, seed.target.fd, seed.target.file, seed.cloexec != 0,
                &released);
    CloseFiles(released);
}

}  // namespace linux_observer
