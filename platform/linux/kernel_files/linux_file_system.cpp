#include "linux_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../../fltmgr/file_system.h"
#include "fltmgr_core.h"
#include "../../user/text.h"
#include "../kernel/linux_objects.h"
#include "client_credentials.h"
#include "platform/error_table.h"
#include "platform/fltmgr/callback_data.h"
#include "platform/fltmgr/files.h"
#include "platform/kernel/sid.h"

namespace linux_files {
namespace {

using kernel::NTSTATUS;
using kernel::STATUS_SUCCESS;

constexpr std::int64_t kFileTimeOfUnixEpoch = 116444736000000000LL;

NTSTATUS Errno() {
    return platform::NtStatusFromErrno(errno);
}

// One open: the descriptor, where the file is (its volume's underlying directory or none, and
// its path below the volume, or the whole path), and what the open granted.
struct LinuxFile {
    flt::Volume* volume = nullptr;
    int fd = -1;
    int root = -1;         // the volume's directory underneath, or -1 (reach by path)
    std::string relative;  // below root; with root -1 the whole path
    std::string name;      // the last component, for the hidden attribute
    bool pathOnly = false;  // an O_PATH descriptor (a symbolic link itself)
    bool below = false;     // opened below the filters
    // Opened above the driver on an observed volume: every call on it is reported as the client's
    // (the one that opened it, when no client's request is running, as when a leaving client's
    // handles are closed).
    bool observed = false;
    linux_kernel::Requestor client{};
    std::uint32_t granted = 0;
    // Several client threads may use one handle at once: a move changes where the file is, a
    // link replaces the descriptor. Held for each request on the file.
    std::mutex lock;

    LinuxFile() = default;
    LinuxFile(const LinuxFile&) = delete;
    LinuxFile& operator=(const LinuxFile&) = delete;
    ~LinuxFile() {
        if (fd >= 0) {
            close(fd);
        }
        if (root >= 0) {
            close(root);
        }
    }
};

// Every path-based call goes through here: relative to the directory underneath, or as it is.
int DirFd(const LinuxFile& f) { return f.root >= 0 ? f.root : AT_FDCWD; }
const char* RelPath(const LinuxFile& f) { return f.relative.empty() ? "." : f.relative.c_str(); }

// A path for calls that have no *at form; through the underlying directory's descriptor.
std::string FullPath(const LinuxFile& f) {
    if (f.root < 0) {
        return f.relative;
    }
    return "/proc/self/fd/" + std::to_string(f.root) + (f.relative.empty() ? "" : "/" + f.relative);
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string LastComponent(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::int64_t FileTime(const statx_timestamp& t) {
    if (t.tv_sec == 0 && t.tv_nsec == 0) {
        return 0;
    }
    return kFileTimeOfUnixEpoch + t.tv_sec * 10'000'000LL + t.tv_nsec / 100;
}

timespec UnixTime(std::int64_t fileTime) {
    if (fileTime == 0) {
        return {0, UTIME_OMIT};  // 0 keeps a time
    }
    const std::int64_t since = fileTime - kFileTimeOfUnixEpoch;
    std::int64_t seconds = since / 10'000'000LL;
    std::int64_t rest = since % 10'000'000LL;
    if (rest < 0) {
        rest += 10'000'000LL;
        --seconds;
    }
    return {static_cast<time_t>(seconds), static_cast<long>(rest * 100)};
}

std::uint32_t OwnThreadId() {
    return static_cast<std::uint32_t>(syscall(SYS_gettid));
}

// The client thread this host thread works for now; threadId 0 when none.
linux_kernel::Requestor CurrentClient() {
    const std::uint32_t self = OwnThreadId();
    linux_kernel::Requestor requestor{self, 0, 0};
    linux_kernel::ActingFor(&requestor);
    return requestor.threadId == self ? linux_kernel::Requestor{} : requestor;
}

class LinuxFileSystem final : public flt::core::FileSystem {
  public:
    explicit LinuxFileSystem(VolumeAccess access) : access_(std::move(access)) {}

    // Above the driver, an interposed volume's files are opened through its mount, so the
    // volume's own requests carry them through the filter, and an observed volume's calls are
    // reported by the observer as the client's; below it, through the directory underneath or
    // unreported.
    bool PassesFilters(flt::Volume* volume, bool belowFilters) override {
        return !belowFilters && !volume->hostFileSystem &&
               (access_.underlying(volume) >= 0 || access_.observed(volume));
    }

    // An inode number alone opens nothing on Linux (open_by_handle_at needs the file system's
    // own handle, generation included), so the volume's tree is searched for it, on the volume's
    // own file system only: an id is what statx answers as the file id. The search reads every
    // directory of the volume at worst; opens by id are rare requests of an administrator's tool.
    NTSTATUS NameOfFileId(flt::Volume* volume, std::int64_t fileId,
                          std::u16string* name) override {
        const AsClient asClient;  // the client's own identity, unless it is root
        if (!asClient.ok()) {
            return kernel::STATUS_ACCESS_DENIED;
        }
        if (volume->hostFileSystem) {
            return kernel::STATUS_NOT_SUPPORTED;  // the whole machine is no place to search
        }
        const std::string device = user::Utf16ToUtf8(volume->spec.deviceName);
        const int underlying = access_.underlying(volume);
        const int top = underlying >= 0
                            ? fcntl(underlying, F_DUPFD_CLOEXEC, 0)
                            : open(device.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (top < 0) {
            return Errno();
        }
        struct stat root {};
        if (fstat(top, &root) != 0) {
            const NTSTATUS status = Errno();
            close(top);
            return status;
        }
        if (static_cast<std::int64_t>(root.st_ino) == fileId) {
            close(top);
            *name = volume->spec.deviceName;
            return STATUS_SUCCESS;
        }
        std::string found;
        std::vector<std::string> pending{""};  // directories below the volume's, still to read
        while (!pending.empty() && found.empty()) {
            const std::string directory = std::move(pending.back());
            pending.pop_back();
            // The volume's descriptor underneath is an O_PATH one: it is opened again to read.
            const int fd = openat(top, directory.empty() ? "." : directory.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
            if (listing == nullptr) {
                if (fd >= 0) {
                    close(fd);
                }
                continue;  // gone or unreadable meanwhile: not where the file is
            }
            while (const dirent* entry = readdir(listing)) {
                const std::string entryName = entry->d_name;
                if (entryName == "." || entryName == "..") {
                    continue;
                }
                struct stat st {};
                if (fstatat(dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                    st.st_dev != root.st_dev) {
                    continue;  // another file system mounted inside holds other ids
                }
                const std::string relative =
                    directory.empty() ? entryName : directory + "/" + entryName;
                if (static_cast<std::int64_t>(st.st_ino) == fileId) {
                    found = relative;
                    break;
                }
                if (S_ISDIR(st.st_mode)) {
                    pending.push_back(relative);
                }
            }
            closedir(listing);
        }
        close(top);
        if (found.empty()) {
            return kernel::STATUS_INVALID_PARAMETER;  // no file of the volume has that id
        }
        *name = volume->spec.deviceName + u"/" + user::Utf8ToUtf16(found);
        return STATUS_SUCCESS;
    }

    NTSTATUS Open(const flt::core::OpenRequest& request, void** file, std::uint64_t* information,
                  std::uint32_t* grantedAccess) override {
        const AsClient asClient;  // the client's own identity, unless it is root
        if (!asClient.ok()) {
            return kernel::STATUS_ACCESS_DENIED;
        }
        auto f = std::make_unique<LinuxFile>();
        f->below = request.belowFilters;
        NTSTATUS status = Locate(request.volume, request.name, f.get());
        if (!kernel::NtSuccess(status)) {
            return status;
        }
        if (!f->below && !request.volume->hostFileSystem && access_.observed(request.volume)) {
            f->observed = true;
            f->client = CurrentClient();
        }
        const auto seen = Seen(*f);
        const auto& p = request.parameters;
        const bool wantsDirectory = (p.createOptions & flt::kFileDirectoryFile) != 0;
        const bool wantsFile = (p.createOptions & flt::kFileNonDirectoryFile) != 0;
        const bool reparsePoint = (p.createOptions & 0x00200000) != 0;  // open the link itself
        struct stat before {};
        const bool exists = fstatat(DirFd(*f), RelPath(*f), &before, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists && errno != ENOENT) {
            return Errno();
        }
        // Disposition: 0 supersede, 1 open, 2 create, 3 open if, 4 overwrite, 5 overwrite if.
        const std::uint32_t disposition = p.disposition <= 5 ? p.disposition : 1;
        if (exists && disposition == 2) {
            return kernel::STATUS_OBJECT_NAME_COLLISION;
        }
        if (!exists && (disposition == 1 || disposition == 4)) {
            return kernel::STATUS_OBJECT_NAME_NOT_FOUND;
        }
        const bool isDirectory = exists && S_ISDIR(before.st_mode);
        if (exists && wantsFile && isDirectory) {
            return static_cast<NTSTATUS>(0xC00000BAU);  // STATUS_FILE_IS_A_DIRECTORY
        }
        if (exists && wantsDirectory && !isDirectory) {
            return static_cast<NTSTATUS>(0xC0000103U);  // STATUS_NOT_A_DIRECTORY
        }
        const bool truncate = exists && (disposition == 0 || disposition == 4 || disposition == 5);
        std::uint64_t result = 1;  // opened
        if (!exists) {
            result = 2;  // created
        } else if (disposition == 0) {
            result = 0;  // superseded
        } else if (truncate) {
            result = 3;  // overwritten
        }
        const std::uint32_t access = *grantedAccess;
        const bool read = (access & (flt::kFileReadData | 0x20)) != 0;
        const bool write = (access & (flt::kFileWriteData | 0x4)) != 0;
        int flags = O_CLOEXEC | O_NOCTTY;
        if (reparsePoint && exists && S_ISLNK(before.st_mode)) {
            flags |= O_PATH | O_NOFOLLOW;
            f->pathOnly = true;
        } else if (wantsDirectory || isDirectory) {
            flags |= O_RDONLY | O_DIRECTORY;
        } else {
            flags |= write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
            if (truncate) {
                flags |= O_TRUNC;
            }
        }
        if ((p.createOptions & flt::kModeWriteThrough) != 0 && !f->pathOnly) {
            flags |= O_DSYNC;
        }
        const mode_t mode =
            (p.fileAttributes & 0x1) != 0 ? 0444 : 0666;  // read-only: no write bits
        if (!exists) {
            if (wantsDirectory) {
                if (mkdirat(DirFd(*f), RelPath(*f), mode | 0111) != 0) {
                    return Errno();
                }
            } else {
                flags |= O_CREAT | O_EXCL;
            }
        }
        f->fd = openat(DirFd(*f), RelPath(*f), flags, mode);
        if (f->fd < 0 && errno == EEXIST && disposition != 2) {
            // Someone made it between the look and the open: open what is there.
            f->fd = openat(DirFd(*f), RelPath(*f), flags & ~(O_CREAT | O_EXCL));
            result = disposition == 0 || disposition == 5 ? 3 : 1;
        }
        if (f->fd < 0) {
            return Errno();
        }
        f->granted = access;
        if (result != 1) {
            ChangedUnderneath(*f, f->relative);  // made, or emptied
        }
        *information = result;
        *file = f.release();
        return STATUS_SUCCESS;
    }

    void Close(void* file) override {
        auto* f = static_cast<LinuxFile*>(file);
        const auto seen = Seen(*f);
        delete f;
    }

    NTSTATUS Read(void* file, const std::int64_t* byteOffset, std::uint32_t length, void* buffer,
                  std::uint32_t flags, std::uint32_t* done) override {
        const AsClient asClient;  // the client's own identity, unless it is root
        if (!asClient.ok()) {
            return kernel::STATUS_ACCESS_DENIED;
        }
        auto* f = static_cast<LinuxFile*>(file);
        std::lock_guard hold(f->lock);
        const auto seen = Seen(*f);
        ssize_t n;
        if (byteOffset != nullptr || (flags & flt::kIoKeepPosition) != 0) {
            const off_t at = byteOffset != nullptr ? *byteOffset : lseek(f->fd, 0, SEEK_CUR);
            n = pread(f->fd, buffer, length, at);
        } else {
            n = read(f->fd, buffer, length);
        }
        if (n < 0) {
            return Errno();
        }
        *done = static_cast<std::uint32_t>(n);
        return n == 0 ? kernel::STATUS_END_OF_FILE : STATUS_SUCCESS;
    }

    NTSTATUS WriteFile(void* file, const std::int64_t* byteOffset, std::uint32_t length,
                       const void* buffer, std::uint32_t flags, std::uint32_t* done) {
        auto* f = static_cast<LinuxFile*>(file);
        std::lock_guard hold(f->lock);
        const auto seen = Seen(*f);
        ssize_t n;
        if (byteOffset != nullptr || (flags & flt::kIoKeepPosition) != 0) {
            const off_t at = byteOffset != nullptr ? *byteOffset : lseek(f->fd, 0, SEEK_CUR);
            n = pwrite(f->fd, buffer, length, at);
        } else {
            n = write(f->fd, buffer, length);
        }
        if (n < 0) {
            return Errno();
        }
        *done = static_cast<std::uint32_t>(n);
        return STATUS_SUCCESS;
    }

    NTSTATUS SetFileInformation(void* file, const void* buffer, std::uint32_t length,
                                std::uint32_t informationClass,
                                const std::u16string& destination) {
        auto* f = static_cast<LinuxFile*>(file);
        std::lock_guard hold(f->lock);
        const auto seen = Seen(*f);
        switch (informationClass) {
            case flt::FileBasicInformation: {
                flt::BasicInformation basic{};
                if (length < sizeof basic) {
                    return kernel::STATUS_INVALID_PARAMETER;
                }
                std::memcpy(&basic, buffer, sizeof basic);
                return SetBasic(*f, basic);
            }
            case flt::FileRenameInformation:
            case flt::FileLinkInformation: {
                flt::RenameInformation header{};
                std::memcpy(&header, buffer, offsetof(flt::RenameInformation, fileName));
                return RenameOrLink(f, destination, header.replaceIfExists != 0,
                                    informationClass == flt::FileLinkInformation);
            }
            case flt::FileDispositionInformation: {
                if (length < 1 || static_cast<const std::uint8_t*>(buffer)[0] == 0) {
                    return STATUS_SUCCESS;
                }
                struct stat st {};
                if (fstatat(DirFd(*f), RelPath(*f), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    return Errno();
                }
                return unlinkat(DirFd(*f), RelPath(*f), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0
                           ? STATUS_SUCCESS
                           : Errno();
            }
            case flt::FilePositionInformation:
            case flt::FileEndOfFileInformation:
            case flt::FileAllocationInformation: {
                std::int64_t value;
                if (length < sizeof value) {
                    return kernel::STATUS_INVALID_PARAMETER;
                }
                std::memcpy(&value, buffer, sizeof value);
                int rc;
                if (informationClass == flt::FilePositionInformation) {
                    rc = lseek(f->fd, value, SEEK_SET) < 0 ? -1 : 0;
                } else if (informationClass == flt::FileEndOfFileInformation) {
                    rc = ftruncate(f->fd, value);
                } else {
                    rc = value > 0 ? fallocate(f->fd, FALLOC_FL_KEEP_SIZE, 0, value) : 0;
                }
                return rc == 0 ? STATUS_SUCCESS : Errno();
            }
            default:
                return kernel::STATUS_INVALID_PARAMETER;
        }
    }

    NTSTATUS QueryInformation(void* file, void* buffer, std::uint32_t length,
                              std::uint32_t informationClass, std::uint32_t* returned) override {
        const AsClient asClient;  // the client's own identity, unless it is root
        if (!asClient.ok()) {
            return kernel::STATUS_ACCESS_DENIED;
        }
        auto* f = static_cast<LinuxFile*>(file);
        std::lock_guard hold(f->lock);
        struct statx st {};
        if (statx(f->fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                  &st) != 0) {
            return Errno();
        }
        auto put = [&](const auto& value) {
            if (length < sizeof value) {
                return kernel::STATUS_BUFFER_TOO_SMALL;
            }
            std::memcpy(buffer, &value, sizeof value);
            *returned = sizeof value;
            return STATUS_SUCCESS;
        };
        const std::int64_t allocation = static_cast<std::int64_t>(st.stx_blocks) * 512;
        switch (informationClass) {
            case flt::FileBasicInformation:
                return put(flt::BasicInformation{
                    (st.stx_mask & STATX_BTIME) != 0 ? FileTime(st.stx_btime) : 0,
                    FileTime(st.stx_atime), FileTime(st.stx_mtime), FileTime(st.stx_ctime),
                    Attributes(*f, st.stx_mode)});
            case flt::FileStandardInformation:
                return put(flt::StandardInformation{
                    allocation, static_cast<std::int64_t>(st.stx_size), st.stx_nlink,
                    static_cast<std::uint8_t>(st.stx_nlink == 0 ? 1 : 0),
                    static_cast<std::uint8_t>(S_ISDIR(st.stx_mode) ? 1 : 0)});
            case flt::FileInternalInformation:
                return put(static_cast<std::int64_t>(st.stx_ino));
            case flt::FileEaInformation:
                return put(std::uint32_t{0});
            case flt::FileAccessInformation:
                return put(f->granted);
            case flt::FileModeInformation: {
                const int flags = fcntl(f->fd, F_GETFL);
                return put(std::uint32_t{flt::kModeSynchronousIoNonAlert |
                                         ((flags & O_DSYNC) != 0 ? flt::kModeWriteThrough : 0u)});
            }
            case flt::FileAlignmentInformation:
                return put(std::uint32_t{0});
            case flt::FileAllocationInformation:
                return put(allocation);
            case flt::FileEndOfFileInformation:
                return put(static_cast<std::int64_t>(st.stx_size));
            default:
                return kernel::STATUS_INVALID_PARAMETER;  // compression among them
        }
    }

    NTSTATUS FileControl(void* file, std::uint32_t code, const void* input,
                         std::uint32_t inputLength, void* output, std::uint32_t outputLength,
                         std::uint32_t* returned) {
        auto* f = static_cast<LinuxFile*>(file);
        std::lock_guard hold(f->lock);
        const auto seen = Seen(*f);
        std::uint8_t id[64] = {};
        const bool has = GetAttribute(*f, kObjectIdAttribute, id, sizeof id) == sizeof id;
        switch (code) {
            case flt::FSCTL_SET_OBJECT_ID:
                if (inputLength < 64) {
                    return kernel::STATUS_INVALID_PARAMETER;
                }
                return SetAttribute(*f, kObjectIdAttribute, input, 64);
            case flt::FSCTL_SET_OBJECT_ID_EXTENDED:
                if (inputLength < 64) {
                    return kernel::STATUS_INVALID_PARAMETER;
                }
                if (!has) {
                    return kernel::STATUS_OBJECT_NAME_NOT_FOUND;
                }
                std::memcpy(id + 16, static_cast<const std::uint8_t*>(input) + 16, 48);
                return SetAttribute(*f, kObjectIdAttribute, id, sizeof id);
            case flt::FSCTL_DELETE_OBJECT_ID:
                return RemoveAttribute(*f, kObjectIdAttribute);
            case flt::FSCTL_GET_OBJECT_ID:
            case flt::FSCTL_CREATE_OR_GET_OBJECT_ID: {
                if (!has) {
                    if (code == flt::FSCTL_GET_OBJECT_ID) {
                        return kernel::STATUS_OBJECT_NAME_NOT_FOUND;
                    }
                    if (getrandom(id, 16, 0) != 16) {
                        return Errno();
                    }
                    const NTSTATUS status = SetAttribute(*f, kObjectIdAttribute, id, sizeof id);
                    if (!kernel::NtSuccess(status)) {
                        return status;
                    }
                }
                const std::uint32_t n = outputLength < 64 ? outputLength : 64;
                std::memcpy(output, id, n);
                *returned = n;
                return STATUS_SUCCESS;
            }
            default:
                return kernel::STATUS_INVALID_DEVICE_REQUEST;
        }
    }

    NTSTATUS TagFile(void* file, std::uint32_t tag, const std::uint8_t* guid, const void* data,
                     std::uint16_t dataLength) {
        auto* f = static_cast<LinuxFile*>(file);
        std::lock_guard hold(f->lock);
        const auto seen = Seen(*f);
        const auto* b = static_cast<const std::uint8_t*>(data);
        if (tag == flt::IO_REPARSE_TAG_SYMLINK || tag == flt::IO_REPARSE_TAG_MOUNT_POINT) {
            // Substitute name: offset and length at 8 and 10, the names after 20 (symbolic
            // link, with its flags at 16) or 16 (mount point).
            const std::uint32_t base = tag == flt::IO_REPARSE_TAG_SYMLINK ? 20 : 16;
            std::uint16_t offset, bytes;
            std::memcpy(&offset, b + 8, 2);
            std::memcpy(&bytes, b + 10, 2);
            if (dataLength < base || std::uint32_t{base} + offset + bytes > dataLength ||
                bytes % 2 != 0 || bytes == 0) {
                return kernel::STATUS_IO_REPARSE_DATA_INVALID;
            }
            std::u16string target(bytes / 2, u'\0');
            std::memcpy(target.data(), b + base + offset, bytes);
            return MakeLink(f, user::Utf16ToUtf8(target), tag == flt::IO_REPARSE_TAG_MOUNT_POINT);
        }
        // Another tag: kept beside the file, tag, GUID and data as they came.
        std::uint16_t length;
        std::memcpy(&length, b + 4, 2);
        if (dataLength < 24 || 24u + length > dataLength) {
            return kernel::STATUS_IO_REPARSE_DATA_INVALID;
        }
        std::vector<std::uint8_t> value(20 + length);
        std::memcpy(value.data(), &tag, 4);
        if (guid != nullptr) {
            std::memcpy(value.data() + 4, guid, 16);
        }
        std::memcpy(value.data() + 20, b + 24, length);
        return SetAttribute(*f, kReparseAttribute, value.data(), value.size());
    }

    NTSTATUS UntagFile(void* file, std::uint32_t tag, const std::uint8_t* guid) {
        auto* f = static_cast<LinuxFile*>(file);
        std::lock_guard hold(f->lock);
        const auto seen = Seen(*f);
        if (tag == flt::IO_REPARSE_TAG_SYMLINK || tag == flt::IO_REPARSE_TAG_MOUNT_POINT) {
            struct stat st {};
            if (fstatat(DirFd(*f), RelPath(*f), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return Errno();
            }
            if (!S_ISLNK(st.st_mode)) {
                return kernel::STATUS_NOT_A_REPARSE_POINT;
            }
            // What is left is what the link was made of: an empty file, or an empty directory.
            return ReplaceWith(f, tag == flt::IO_REPARSE_TAG_MOUNT_POINT, nullptr);
        }
        std::uint8_t head[20] = {};
        if (GetAttribute(*f, kReparseAttribute, head, sizeof head, true) < 0) {
            return errno == ENODATA ? kernel::STATUS_NOT_A_REPARSE_POINT : Errno();
        }
        std::uint32_t held;
        std::memcpy(&held, head, 4);
        if (held != tag || (guid != nullptr && std::memcmp(head + 4, guid, 16) != 0)) {
            return kernel::STATUS_IO_REPARSE_TAG_MISMATCH;
        }
        return RemoveAttribute(*f, kReparseAttribute);
    }

    NTSTATUS Flush(void* file) override {
        const AsClient asClient;  // the client's own identity, unless it is root
        if (!asClient.ok()) {
            return kernel::STATUS_ACCESS_DENIED;
        }
        auto* f = static_cast<LinuxFile*>(file);
        std::lock_guard hold(f->lock);
        const auto seen = Seen(*f);
        return fsync(f->fd) == 0 ? STATUS_SUCCESS : Errno();
    }

    NTSTATUS SetFileSecurity(void* file, std::uint32_t information, const void* descriptor,
                             std::uint32_t length, bool) {
        auto* f = static_cast<LinuxFile*>(file);
        std::lock_guard hold(f->lock);
        const auto seen = Seen(*f);
        const auto* d = static_cast<const std::uint8_t*>(descriptor);
        if ((information & 0x8) != 0) {
            return kernel::STATUS_NOT_SUPPORTED;  // no audit entries on Linux files
        }
        struct stat st {};
        if (fstat(f->fd, &st) != 0) {
            return Errno();
        }
        uid_t uid = static_cast<uid_t>(-1);
        gid_t gid = static_cast<gid_t>(-1);
        auto offsetOf = [&](int part) {
            std::uint32_t offset;
            std::memcpy(&offset, d + 4 + 4 * part, 4);
            return offset;
        };
        if ((information & 0x1) != 0 && !UnixId(d, length, offsetOf(0), 1, &uid)) {
            return kernel::STATUS_NOT_SUPPORTED;
        }
        if ((information & 0x2) != 0 && !UnixId(d, length, offsetOf(1), 2, &gid)) {
            return kernel::STATUS_NOT_SUPPORTED;
        }
        mode_t mode = 0;
        if ((information & 0x4) != 0) {
            const uid_t owner = uid != static_cast<uid_t>(-1) ? uid : st.st_uid;
            const gid_t group = gid != static_cast<gid_t>(-1) ? gid : st.st_gid;
            if (!ModeOfDacl(d, length, offsetOf(3), owner, group, &mode)) {
                return kernel::STATUS_NOT_SUPPORTED;
            }
        }
        if ((uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) &&
            fchownat(f->fd, "", uid, gid, AT_EMPTY_PATH) != 0) {
            return Errno();
        }
        if ((information & 0x4) != 0) {
            // chown clears set-id bits; the special bits stay as the file has them otherwise.
            struct stat now {};
            if (fstat(f->fd, &now) != 0) {
                return Errno();
            }
            if (fchmodat(AT_FDCWD, FdPath(f->fd).c_str(), (now.st_mode & 07000) | mode, 0) != 0) {
                return Errno();
            }
        }
        return STATUS_SUCCESS;
    }

    // The changes: below the driver on an interposed volume, the mount's caches follow each.
    NTSTATUS Write(void* file, const std::int64_t* byteOffset, std::uint32_t length,
                   const void* buffer, std::uint32_t flags, std::uint32_t* done) override {
        const AsClient asClient;  // the client's own identity, unless it is root
        if (!asClient.ok()) {
            return kernel::STATUS_ACCESS_DENIED;
        }
        return Underneath(file, WriteFile(file, byteOffset, length, buffer, flags, done));
    }
    NTSTATUS SetInformation(void* file, const void* buffer, std::uint32_t length,
                            std::uint32_t informationClass,
                            const std::u16string& destination) override {
        const AsClient asClient;  // the client's own identity, unless it is root
        if (!asClient.ok()) {
            return kernel::STATUS_ACCESS_DENIED;
        }
        const NTSTATUS status =
            SetFileInformation(file, buffer, length, informationClass, destination);
        // A rename tells of both names itself.
        return informationClass == flt::FileRenameInformation ? status
                                                               : Underneath(file, status);
    }
    NTSTATUS FsControl(void* file, std::uint32_t code, const void* input,
                       std::uint32_t inputLength, void* output, std::uint32_t outputLength,
                       std::uint32_t* returned) override {
        const AsClient asClient;  // the client's own identity, unless it is root
        if (!asClient.ok()) {
            return kernel::STATUS_ACCESS_DENIED;
        }
        return Underneath(file, FileControl(file, code, input, inputLength, output, outputLength,
                                            returned));
    }
    NTSTATUS Tag(void* file, std::uint32_t tag, const std::uint8_t* guid, const void* data,
                 std::uint16_t dataLength) override {
        const AsClient asClient;  // the client's own identity, unless it is root
        if (!asClient.ok()) {
            return kernel::STATUS_ACCESS_DENIED;
        }
        return Underneath(file, TagFile(file, tag, guid, data, dataLength));
    }
    NTSTATUS Untag(void* file, std::uint32_t tag, const std::uint8_t* guid) override {
        const AsClient asClient;  // the client's own identity, unless it is root
        if (!asClient.ok()) {
            return kernel::STATUS_ACCESS_DENIED;
        }
        return Underneath(file, UntagFile(file, tag, guid));
    }
    NTSTATUS SetSecurity(void* file, std::uint32_t information, const void* descriptor,
                         std::uint32_t length, bool byPointer) override {
        const AsClient asClient;  // the client's own identity, unless it is root
        if (!asClient.ok()) {
            return kernel::STATUS_ACCESS_DENIED;
        }
        return Underneath(file, SetFileSecurity(file, information, descriptor, length, byPointer));
    }


  private:
    // Where a full name lies: below the directory underneath its volume, or as a path.
    // After a change of the file in the directory underneath an interposed volume's mount.
    NTSTATUS Underneath(void* file, NTSTATUS status) {
        const auto* f = static_cast<const LinuxFile*>(file);
        if (kernel::NtSuccess(status)) {
            ChangedUnderneath(*f, f->relative);
        }
        return status;
    }
    void ChangedUnderneath(const LinuxFile& f, const std::string& relative,
                           const std::string* renamedTo = nullptr) {
        if (f.root >= 0 && access_.changedUnderneath) {
            access_.changedUnderneath(f.volume, relative, renamedTo);
        }
    }

    NTSTATUS Locate(flt::Volume* volume, const std::u16string& name, LinuxFile* f) {
        const std::string full = user::Utf16ToUtf8(name);
        const std::string device = user::Utf16ToUtf8(volume->spec.deviceName);
        f->volume = volume;
        f->name = LastComponent(full);
        // Above the driver an interposed volume's files are reached through its mount (their
        // paths); below it through the directory underneath.
        const int root = volume->hostFileSystem || !f->below ? -1 : access_.underlying(volume);
        if (root < 0) {
            if (full.empty() || full[0] != '/') {
                return kernel::STATUS_OBJECT_PATH_SYNTAX_BAD;
            }
            f->relative = full;
            return STATUS_SUCCESS;
        }
        if (full.compare(0, device.size(), device) != 0 ||
            (full.size() > device.size() && full[device.size()] != '/')) {
            return kernel::STATUS_OBJECT_PATH_NOT_FOUND;
        }
        std::string rest = full.substr(device.size());
        while (!rest.empty() && rest[0] == '/') {
            rest.erase(0, 1);
        }
        // A copy of its own: the open outlives the volume's descriptor if the volume goes first.
        if (f->root < 0) {
            f->root = fcntl(root, F_DUPFD_CLOEXEC, 0);
            if (f->root < 0) {
                return Errno();
            }
        }
        f->relative = rest;
        return STATUS_SUCCESS;
    }

    std::uint32_t Attributes(const LinuxFile& f, std::uint32_t mode) const {
        std::uint32_t attributes = 0;
        if (S_ISDIR(mode)) attributes |= 0x10;
        if ((mode & 0222) == 0) attributes |= 0x1;  // read-only
        if (!f.name.empty() && f.name[0] == '.' && f.name != "." && f.name != "..") {
            attributes |= 0x2;  // hidden
        }
        if (S_ISLNK(mode)) attributes |= 0x400;  // reparse point
        return attributes == 0 ? 0x80 : attributes;
    }

    NTSTATUS SetBasic(const LinuxFile& f, const flt::BasicInformation& basic) {
        // Linux keeps no settable creation time and sets the change time itself.
        const timespec times[2] = {UnixTime(basic.lastAccessTime), UnixTime(basic.lastWriteTime)};
        if (times[0].tv_nsec != UTIME_OMIT || times[1].tv_nsec != UTIME_OMIT) {
            const int rc = f.pathOnly ? utimensat(DirFd(f), RelPath(f), times, AT_SYMLINK_NOFOLLOW)
                                      : futimens(f.fd, times);
            if (rc != 0) {
                return Errno();
            }
        }
        if (basic.fileAttributes == 0 || f.pathOnly) {
            return STATUS_SUCCESS;  // 0 leaves the attributes; a link has no mode of its own
        }
        struct stat st {};
        if (fstat(f.fd, &st) != 0) {
            return Errno();
        }
        mode_t mode = st.st_mode & 07777;
        if ((basic.fileAttributes & 0x1) != 0) {
            mode &= ~0222;
        } else if ((mode & 0222) == 0) {
            mode |= 0200;  // writable again, by its owner
        }
        return fchmod(f.fd, mode) == 0 ? STATUS_SUCCESS : Errno();
    }

    NTSTATUS RenameOrLink(LinuxFile* f, const std::u16string& destination, bool replace,
                          bool link) {
        LinuxFile target;
        target.below = f->below;
        // Borrows the file's own descriptor of the directory underneath; gives it back below.
        struct Borrowed {
            LinuxFile& file;
            ~Borrowed() { file.root = -1; }
        } borrowed{target};
        target.root = f->root;
        if (f->root >= 0) {
            // The destination must lie on the same volume: under its device name.
            const NTSTATUS status = Locate(f->volume, destination, &target);
            if (!kernel::NtSuccess(status)) {
                return status == kernel::STATUS_OBJECT_PATH_NOT_FOUND
                           ? kernel::STATUS_NOT_SAME_DEVICE
                           : status;
            }
        } else {
            target.relative = user::Utf16ToUtf8(destination);
            if (target.relative.empty() || target.relative[0] != '/') {
                return kernel::STATUS_OBJECT_PATH_SYNTAX_BAD;
            }
        }
        int rc;
        if (link) {
            if (replace) {
                (void)unlinkat(DirFd(target), RelPath(target), 0);
            }
            rc = linkat(DirFd(*f), RelPath(*f), DirFd(target), RelPath(target), 0);
        } else {
            rc = renameat2(DirFd(*f), RelPath(*f), DirFd(target), RelPath(target),
                           replace ? 0 : RENAME_NOREPLACE);
        }
        if (rc != 0) {
            return Errno();
        }
        if (link) {
            ChangedUnderneath(*f, target.relative);
        } else {
            ChangedUnderneath(*f, f->relative, &target.relative);
            f->relative = target.relative;
            f->name = LastComponent(target.relative);
        }
        return STATUS_SUCCESS;
    }

    // The open file becomes a symbolic link to target (a directory's link for a mount point).
    NTSTATUS MakeLink(LinuxFile* f, const std::string& target, bool directory) {
        struct stat st {};
        if (fstatat(DirFd(*f), RelPath(*f), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return Errno();
        }
        if (S_ISREG(st.st_mode) && st.st_size != 0) {
            return kernel::STATUS_NOT_SUPPORTED;  // a link in its place would lose the data
        }
        if (directory != S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
            return directory ? static_cast<NTSTATUS>(0xC0000103U)   // STATUS_NOT_A_DIRECTORY
                             : static_cast<NTSTATUS>(0xC00000BAU);  // STATUS_FILE_IS_A_DIRECTORY
        }
        return ReplaceWith(f, directory, target.c_str());
    }

    // Puts a symbolic link to target (or, when target is nullptr, an empty file or directory)
    // where the open file is, and reopens the handle on it.
    NTSTATUS ReplaceWith(LinuxFile* f, bool directory, const char* target) {
        struct stat st {};
        if (fstatat(DirFd(*f), RelPath(*f), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return Errno();
        }
        if (unlinkat(DirFd(*f), RelPath(*f), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
            return Errno();
        }
        int rc;
        if (target != nullptr) {
            rc = symlinkat(target, DirFd(*f), RelPath(*f));
        } else if (directory) {
            rc = mkdirat(DirFd(*f), RelPath(*f), 0777 & ~0022);
        } else {
            const int fd = openat(DirFd(*f), RelPath(*f), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC,
                                  0666 & ~0022);
            rc = fd < 0 ? -1 : close(fd);
        }
        if (rc != 0) {
            return Errno();
        }
        // The new entry keeps the old one's owner (the host is root; a failure leaves root's).
        (void)fchownat(DirFd(*f), RelPath(*f), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
        const int flags = target != nullptr ? O_PATH | O_NOFOLLOW | O_CLOEXEC
                                            : (directory ? O_RDONLY | O_DIRECTORY : O_RDWR) |
                                                  O_CLOEXEC;
        const int fd = openat(DirFd(*f), RelPath(*f), flags);
        if (fd < 0) {
            return Errno();
        }
        close(f->fd);
        f->fd = fd;
        f->pathOnly = target != nullptr;
        return STATUS_SUCCESS;
    }

    ssize_t GetAttribute(const LinuxFile& f, const char* name, void* value, std::size_t size,
                         bool partial = false) {
        ssize_t n = f.pathOnly ? lgetxattr(FullPath(f).c_str(), name, value, size)
                               : fgetxattr(f.fd, name, value, size);
        if (n < 0 && errno == ERANGE && partial) {
            std::vector<std::uint8_t> whole(65536);
            n = f.pathOnly ? lgetxattr(FullPath(f).c_str(), name, whole.data(), whole.size())
                           : fgetxattr(f.fd, name, whole.data(), whole.size());
            if (n >= 0) {
                std::memcpy(value, whole.data(), std::min<std::size_t>(size, n));
            }
        }
        return n;
    }

    NTSTATUS SetAttribute(const LinuxFile& f, const char* name, const void* value,
                          std::size_t size) {
        const int rc = f.pathOnly ? lsetxattr(FullPath(f).c_str(), name, value, size, 0)
                                  : fsetxattr(f.fd, name, value, size, 0);
        return rc == 0 ? STATUS_SUCCESS : Errno();
    }

    NTSTATUS RemoveAttribute(const LinuxFile& f, const char* name) {
        const int rc = f.pathOnly ? lremovexattr(FullPath(f).c_str(), name)
                                  : fremovexattr(f.fd, name);
        if (rc != 0 && errno == ENODATA) {
            return kernel::STATUS_OBJECT_NAME_NOT_FOUND;
        }
        return rc == 0 ? STATUS_SUCCESS : Errno();
    }

    // S-1-22-<kind>-<id> at offset in the descriptor.
    static bool UnixId(const std::uint8_t* d, std::uint32_t length, std::uint32_t offset,
                       std::uint32_t kind, std::uint32_t* id) {
        if (offset == 0 || offset >= length || !kernel::IsValidSid(d + offset, length - offset)) {
            return false;
        }
        const std::uint8_t* sid = d + offset;
        static const std::uint8_t unixAuthority[6] = {0, 0, 0, 0, 0, 22};
        std::uint32_t first;
        std::memcpy(&first, sid + 8, 4);
        if (sid[1] != 2 || std::memcmp(sid + 2, unixAuthority, 6) != 0 || first != kind) {
            return false;
        }
        std::memcpy(id, sid + 12, 4);
        return true;
    }

    // The DACL as mode bits: allow entries for the owner's user, the group and everyone only.
    static bool ModeOfDacl(const std::uint8_t* d, std::uint32_t length, std::uint32_t offset,
                           uid_t owner, gid_t group, mode_t* mode) {
        std::uint16_t control;
        std::memcpy(&control, d + 2, 2);
        if ((control & 0x4) == 0 || offset == 0 || offset + 8 > length) {
            return false;  // no DACL, or a null one (everyone, everything): not a mode
        }
        std::uint16_t aclSize, count;
        std::memcpy(&aclSize, d + offset + 2, 2);
        std::memcpy(&count, d + offset + 4, 2);
        if (offset + aclSize > length) {
            return false;
        }
        std::uint32_t at = offset + 8;
        *mode = 0;
        for (std::uint16_t i = 0; i < count; ++i) {
            if (at + 8 > offset + aclSize) {
                return false;
            }
            const std::uint8_t type = d[at];
            std::uint16_t size;
            std::memcpy(&size, d + at + 2, 2);
            std::uint32_t mask;
            std::memcpy(&mask, d + at + 4, 4);
            if (type != 0 || size < 8 + 8 || at + size > offset + aclSize ||
                !kernel::IsValidSid(d + at + 8, size - 8)) {
                return false;  // only allow entries carry a mode
            }
            const std::string sid = kernel::SidToString(d + at + 8);
            const unsigned bits = ((mask & 0x1) != 0 ? 4u : 0u) | ((mask & 0x2) != 0 ? 2u : 0u) |
                                  ((mask & 0x20) != 0 ? 1u : 0u);
            if (sid == "S-1-22-1-" + std::to_string(owner)) {
                *mode |= bits << 6;
            } else if (sid == "S-1-22-2-" + std::to_string(group)) {
                *mode |= bits << 3;
            } else if (sid == "S-1-1-0") {
                *mode |= bits;
            } else {
                return false;
            }
            at += size;
        }
        return true;
    }

    // While it lives, the observer reports this thread's calls on the file as its client's.
    std::shared_ptr<void> Seen(const LinuxFile& f) {
        if (!f.observed || !access_.actAsClient) {
            return nullptr;
        }
        linux_kernel::Requestor client = CurrentClient();
        if (client.threadId == 0) {
            client = f.client;
        }
        if (client.threadId == 0) {
            return nullptr;
        }
        return access_.actAsClient(client.threadId, client.fsUid, client.fsGid);
    }

    VolumeAccess access_;
};

}  // namespace

void InstallFileSystem(VolumeAccess access) {
    static LinuxFileSystem* installed = nullptr;
    if (installed == nullptr) {
        installed = new LinuxFileSystem(std::move(access));  // lives as long as the host
        flt::core::SetFileSystem(installed);
    }
}

}  // namespace linux_files
