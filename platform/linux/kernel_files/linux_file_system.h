// The kernel's own file requests on Linux (the driver's file services): real opens, transfers,
// queries and changes of the files of a volume, below every filter. An interposed volume's files
// are reached through the directory underneath its FUSE mount, so the host's own work never
// re-enters the filter; an observed volume's and the machine's files through their paths (the
// observer never reports the host's own system calls).
//
// What the platform has and Linux does not stays with the file where Linux can keep it: symbolic
// links and mount points are real symbolic links; other reparse points and object ids live in
// extended attributes of the trusted namespace; owner, group and DACL become owner, group and
// mode bits. What cannot be represented gives STATUS_NOT_SUPPORTED.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace flt {
class Volume;
}

namespace linux_files {

// What the host tells the file services about its volumes.
struct VolumeAccess {
    // The descriptor of the directory underneath a volume's mount (an interposed volume's), or
    // -1 when its files are reached by their paths.
    std::function<int(flt::Volume*)> underlying;
    // Whether an observer reports the volume's system calls (an observed volume).
    std::function<bool(flt::Volume*)> observed;
    // While the returned object lives, the observer reports the calling host thread's system
    // calls as the client thread's, with the client's file-system ids; nullptr when it cannot.
    std::function<std::shared_ptr<void>(std::uint32_t clientThread, std::uint32_t fsUid,
                                        std::uint32_t fsGid)>
        actAsClient;
    // A change made in the directory underneath an interposed volume's mount, at relative (a
    // rename: to renamedTo), that the mount's caches must follow.
    std::function<void(flt::Volume*, const std::string& relative, const std::string* renamedTo)>
        changedUnderneath;
};

// Makes these routines the face's file system. Call before the driver loads.
void InstallFileSystem(VolumeAccess access);

// Names of the extended attributes that keep what Linux has no place for.
inline constexpr const char* kReparseAttribute = "trusted.vesk.reparse";    // tag, GUID, data
inline constexpr const char* kObjectIdAttribute = "trusted.vesk.objectid";  // 64 bytes

}  // namespace linux_files
