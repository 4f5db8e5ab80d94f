/*
 * Keeps the host's volume list in the machine registry and changes it for the volumes command.
 * AddVolume and RemoveVolume check administrator rights, canonicalise the path and take a
 * ListLock. They then read the list through ListValue, check it and write it back with Store. The
 * volumes list and the interposed list are two separate values under one key, so a change may
 * rewrite both in turn. CheckNewVolume and PathsOverlap decide whether a directory may join.
 * EncodeVolumes and DecodeVolumes convert between string lists and the UTF-16 multi-string bytes
 * kept in a value.
 */
#include "volume_config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/user/machine_registry.h"
#include "run_directory.h"

namespace host_config {
namespace {

// Converts in two ICU passes. The first call has a null buffer and only measures the length; the
// U_BUFFER_OVERFLOW_ERROR it reports is expected, and any other failure (such as invalid UTF-8)
// returns false. The second call fills the string resized to exactly that length.
// U_STRING_NOT_TERMINATED_WARNING (no room for a NUL) counts as success because std::u16string
// keeps its own terminator.
bool ToUtf16(std::string_view text, std::u16string* out) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return false;
    }
    out->resize(static_cast<std::size_t>(length));
    status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(out->data()), length, nullptr, text.data(),
                  static_cast<int32_t>(text.size()), &status);
    return U_SUCCESS(status) || status == U_STRING_NOT_TERMINATED_WARNING;
}

// Uses the same measure-then-fill pattern in the other direction. It fails on UTF-16 that ICU
// cannot convert, such as an unpaired surrogate, and DecodeVolumes then rejects the whole value.
bool ToUtf8(std::u16string_view text, std::string* out) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strToUTF8(nullptr, 0, &length, reinterpret_cast<const UChar*>(text.data()),
                static_cast<int32_t>(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return false;
    }
    out->resize(static_cast<std::size_t>(length));
    status = U_ZERO_ERROR;
    u_strToUTF8(out->data(), length, nullptr, reinterpret_cast<const UChar*>(text.data()),
                static_cast<int32_t>(text.size()), &status);
    return U_SUCCESS(status) || status == U_STRING_NOT_TERMINATED_WARNING;
}

// The canonical form of a directory that may no longer exist: realpath when it resolves,
// otherwise the text without trailing slashes.
std::string Canonical(const std::string& directory) {
    char resolved[PATH_MAX];
    if (realpath(directory.c_str(), resolved) != nullptr) {
        return resolved;
    }
    std::string text = directory;
    // Keeps a lone "/" while stripping trailing slashes, so "/srv/data//" becomes "/srv/data".
    // This lets a deleted directory still match the slash-free realpath form that AddVolume
    // stored.
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// Returns the state and run directories in canonical form. Canonical is used rather than plain
// realpath, so a directory that does not exist yet still counts as reserved.
std::vector<std::string> ReservedDirectories() {
    return {Canonical(port_socket::StateDirectory()), Canonical(port_socket::RunDirectory())};
}

// Builds a refusal; detail stays empty for errors whose message needs no extra text.
VolumeResult Failure(VolumeError error, std::string directory, std::string detail = {}) {
    return VolumeResult{error, std::move(directory), std::move(detail)};
}

// Serialises the read, check and write of the list between "volumes" commands running at once,
// which would otherwise each write back the list they read and lose the other's change. The lock
// file lives in the state directory, next to the registry (opening the registry for writing
// creates the directory).
class ListLock {
  public:
    // The registry store is opened only for its effect on the state directory and is dropped at
    // once. If the open fails, fd_ stays -1 and Held() reports false, so callers refuse to touch
    // the list.
    ListLock() {
        std::unique_ptr<registry::RegistryStore> store;
        if (user::OpenMachineRegistryForWrite(&store) != 0) {
            return;
        }
        fd_ = ::open((port_socket::StateDirectory() + "/volumes.lock").c_str(),
                     O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        // flock with LOCK_EX blocks until no other descriptor holds the lock. If flock fails, the
        // descriptor is closed so that Held() cannot claim a lock that was never taken.
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ListLock() {
        if (fd_ >= 0) {
            ::close(fd_);  // lets the lock go
        }
    }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;
    bool Held() const { return fd_ >= 0; }

  private:
    // -1 means no lock is held; closing the descriptor in the destructor releases it.
    int fd_ = -1;
};

// Overwrites one value under the host key with the encoded list, creating the key when it is
// absent; valueName defaults to the volumes list. Type code 7 is the code that ListValue demands
// when reading back. Returns false if the open, the key creation or the write fails.
bool Store(const std::vector<std::string>& directories,
           std::u16string_view valueName = kVolumesValue) {
    std::unique_ptr<registry::RegistryStore> store;
    if (user::OpenMachineRegistryForWrite(&store) != 0) {
        return false;
    }
    registry::KeyId key = 0;
    const auto data = EncodeVolumes(directories);
    return store->CreateKey(registry::kRootKey, user::MachineKeyPath(kHostKey), &key) ==
               registry::Result::Ok &&
           store->SetValue(key, valueName, 7, data) == registry::Result::Ok;
}

// Reads one list value. Several cases give an empty list and true, so a fresh machine simply has
// no volumes: a read open that succeeds with no store, a missing key and a missing value. Any
// other registry error, another type code or undecodable data gives false.
bool ListValue(std::u16string_view valueName, std::vector<std::string>* directories) {
    directories->clear();
    std::unique_ptr<registry::RegistryStore> store;
    if (user::OpenMachineRegistryForRead(&store) != 0) {
        return false;
    }
    if (!store) {
        return true;
    }
    registry::KeyId key = 0;
    registry::Result result =
        store->OpenKey(registry::kRootKey, user::MachineKeyPath(kHostKey), &key);
    registry::Value value;
    // QueryValue runs only when the key opened, so the NotFound tested below may come from either
    // call.
    if (result == registry::Result::Ok) {
        result = store->QueryValue(key, valueName, &value);
    }
    if (result == registry::Result::NotFound) {
        return true;
    }
    return result == registry::Result::Ok && value.type == 7 &&
           DecodeVolumes(value.data, directories);
}

}  // namespace

// Swaps the two so that a is the shorter path, then requires b to start with a at a component
// boundary. "/" is accepted outright because it already ends in the separator, so it overlaps
// every absolute path.
bool PathsOverlap(std::string_view a, std::string_view b) {
    if (a.size() > b.size()) {
        std::swap(a, b);
    }
    // a is the shorter: b is a itself or lies inside it.
    if (b.compare(0, a.size(), a) != 0) {
        return false;
    }
    // For example, with a="/srv/data" (9 chars), b="/srv/data2" has '2' at index 9 and does not
    // overlap, while b="/srv/data/sub" has '/' there and does.
    return b.size() == a.size() || a == "/" || b[a.size()] == '/';
}

// Checks in a fixed order and returns the first reason found: root, then each reserved directory
// (both only when interposed), then each configured one. An exact match is reported as
// AlreadyConfigured before the overlap test, which it would also pass. conflict is written only
// for Reserved, AlreadyConfigured and Overlaps. For example, "/" observed against configured
// "/srv/data" gives Overlaps with "/srv/data".
VolumeError CheckNewVolume(const std::string& canonical, const std::vector<std::string>& configured,
                           const std::vector<std::string>& reserved, std::string* conflict,
                           bool interposed) {
    if (interposed && canonical == "/") {
        return VolumeError::Root;
    }
    for (const std::string& directory : reserved) {
        if (interposed && PathsOverlap(canonical, directory)) {
            *conflict = directory;
            return VolumeError::Reserved;
        }
    }
    for (const std::string& directory : configured) {
        if (directory == canonical) {
            *conflict = directory;
            return VolumeError::AlreadyConfigured;
        }
        if (PathsOverlap(canonical, directory)) {
            *conflict = directory;
            return VolumeError::Overlaps;
        }
    }
    return VolumeError::None;
}

VolumeResult AddVolume(const std::string& directory, bool interposed) {
    if (!user::IsAdministrator()) {
        return Failure(VolumeError::AccessDenied, directory);
    }
    char resolved[PATH_MAX];
    // realpath resolves ".", ".." and symlinks and fails for a missing path; the errno text then
    // becomes the detail.
    if (realpath(directory.c_str(), resolved) == nullptr) {
        return Failure(VolumeError::NotADirectory, directory, std::strerror(errno));
    }
    const std::string canonical = resolved;
    struct stat st {};
    // realpath also succeeds on regular files, so stat confirms that the result is a directory.
    if (stat(canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return Failure(VolumeError::NotADirectory, canonical, std::strerror(ENOTDIR));
    }
    std::u16string wide;
    // Converts only to prove the path is valid UTF-8 before anything is written; the converted
    // text is not kept.
    if (!ToUtf16(canonical, &wide)) {
        return Failure(VolumeError::NotUtf8, canonical);
    }
    // The lock is held until return and covers the read, the checks and both writes.
    const ListLock lock;
    std::vector<std::string> configured;
    if (!lock.Held() || !ListVolumes(&configured)) {
        return Failure(VolumeError::RegistryFailed, canonical);
    }
    std::string conflict;
    const VolumeError error =
        CheckNewVolume(canonical, configured, ReservedDirectories(), &conflict, interposed);
    if (error != VolumeError::None) {
        return Failure(error, canonical, conflict);
    }
    // How it is watched first: a directory named there but not among the volumes is ignored.
    std::vector<std::string> interposedList;
    if (!ListValue(kInterposedValue, &interposedList)) {
        return Failure(VolumeError::RegistryFailed, canonical);
    }
    // Removes any earlier entry for this path before the mode is added again. The interposed list
    // therefore never holds the path twice, and an observed add clears an old interposed mark.
    interposedList.erase(std::remove(interposedList.begin(), interposedList.end(), canonical),
                         interposedList.end());
    if (interposed) {
        interposedList.push_back(canonical);
    }
    configured.push_back(canonical);
    // Writes the interposed list first. If the volumes write then fails, the directory is left
    // only in the interposed list, which ListConfiguredVolumes does not show because it walks the
    // volumes list.
    if (!Store(interposedList, kInterposedValue) || !Store(configured)) {
        return Failure(VolumeError::RegistryFailed, canonical);
    }
    return VolumeResult{VolumeError::None, canonical, {}};
}

VolumeResult RemoveVolume(const std::string& directory) {
    if (!user::IsAdministrator()) {
        return Failure(VolumeError::AccessDenied, directory);
    }
    // Uses Canonical instead of realpath so that a directory deleted since it was added can still
    // be named.
    const std::string canonical = Canonical(directory);
    const ListLock lock;
    std::vector<std::string> configured;
    if (!lock.Held() || !ListVolumes(&configured)) {
        return Failure(VolumeError::RegistryFailed, canonical);
    }
    // A configured directory may have gone since; it is then named by its text.
    auto found = std::find(configured.begin(), configured.end(), canonical);
    if (found == configured.end()) {
        found = std::find(configured.begin(), configured.end(), Canonical(std::string(directory)));
    }
    if (found == configured.end()) {
        return Failure(VolumeError::NotConfigured, canonical);
    }
    // Copies the entry before the erase invalidates found, because the text is still needed to
    // clear the interposed mark.
    const std::string removed = *found;
    configured.erase(found);
    std::vector<std::string> interposedList;
    // Stores the volumes list before reading the interposed list; the interposed list is rewritten
    // only when it actually held the directory.
    if (!Store(configured) || !ListValue(kInterposedValue, &interposedList)) {
        return Failure(VolumeError::RegistryFailed, canonical);
    }
    const auto before = interposedList.size();
    interposedList.erase(std::remove(interposedList.begin(), interposedList.end(), removed),
                         interposedList.end());
    if (interposedList.size() != before && !Store(interposedList, kInterposedValue)) {
        return Failure(VolumeError::RegistryFailed, canonical);
    }
    return VolumeResult{VolumeError::None, canonical, {}};
}

bool ListVolumes(std::vector<std::string>* directories) {
    return ListValue(kVolumesValue, directories);
}

// Keeps the order of the volumes list and marks each volume interposed when its exact text also
// appears in the interposed list. Interposed entries missing from the volumes list are dropped.
bool ListConfiguredVolumes(std::vector<ConfiguredVolume>* volumes) {
    volumes->clear();
    std::vector<std::string> directories, interposed;
    if (!ListValue(kVolumesValue, &directories) || !ListValue(kInterposedValue, &interposed)) {
        return false;
    }
    for (std::string& directory : directories) {
        const bool isInterposed =
            std::find(interposed.begin(), interposed.end(), directory) != interposed.end();
        volumes->push_back({std::move(directory), isInterposed});
    }
    return true;
}

// Runs CheckNewVolume as an interposed volume with an empty configured list, so only Root or
// Reserved can come back; every other result means yes. The caller must pass an already canonical
// directory.
bool MayInterpose(const std::string& directory, std::string* why) {
    std::string conflict;
    switch (CheckNewVolume(directory, {}, ReservedDirectories(), &conflict, true)) {
        case VolumeError::Root:
            *why = "/ cannot be interposed";
            return false;
        case VolumeError::Reserved:
            *why = "the host keeps its own state in " + conflict;
            return false;
        default:
            return true;
    }
}

// Writes two values: the directories, then the reason as a one-entry list, or an empty list when
// reason is empty. An empty entry would read back as the end of the list anyway.
bool RecordInterposedInstead(const std::vector<std::string>& directories, const std::string& reason) {
    return Store(directories, kInterposedInsteadValue) &&
           Store(reason.empty() ? std::vector<std::string>{} : std::vector<std::string>{reason},
                 kCannotObserveValue);
}

// Reads both values back; the first stored reason is returned, or an empty string when there is
// none.
bool ListInterposedInstead(std::vector<std::string>* directories, std::string* reason) {
    std::vector<std::string> reasons;
    if (!ListValue(kInterposedInsteadValue, directories) || !ListValue(kCannotObserveValue, &reasons)) {
        return false;
    }
    *reason = reasons.empty() ? std::string() : reasons.front();
    return true;
}

// Writes each directory as UTF-16 followed by a NUL, then one more NUL to end the list. For
// example, {"/a"} becomes u"/a\0\0": 4 code units, 8 bytes in host byte order. An empty list
// encodes to one NUL, 2 bytes. A conversion failure is not reported here.
std::vector<std::uint8_t> EncodeVolumes(const std::vector<std::string>& directories) {
    std::u16string text;
    for (const std::string& directory : directories) {
        std::u16string wide;
        ToUtf16(directory, &wide);
        text += wide;
        text += u'\0';
    }
    text += u'\0';
    std::vector<std::uint8_t> data(text.size() * 2);
    std::memcpy(data.data(), text.data(), data.size());
    return data;
}

// Rejects an odd byte count, then walks the NUL-terminated entries until an empty one, ignoring
// any bytes after it. It fails if it runs out of NULs first or if an entry does not convert.
// Entries decoded before a failure stay in directories.
bool DecodeVolumes(const std::vector<std::uint8_t>& data, std::vector<std::string>* directories) {
    directories->clear();
    if (data.size() % 2 != 0) {
        return false;
    }
    std::u16string text(data.size() / 2, u'\0');
    std::memcpy(text.data(), data.data(), data.size());
    // Each entry ends with a terminator, and an empty entry ends the list.
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = text.find(u'\0', at);
        if (end == std::u16string::npos) {
            return false;
        }
        if (end == at) {
            return true;
        }
        std::string directory;
        if (!ToUtf8(std::u16string_view(text).substr(at, end - at), &directory)) {
            return false;
        }
        directories->push_back(std::move(directory));
        at = end + 1;
    }
}

}  // namespace host_config
