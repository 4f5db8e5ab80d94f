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

#include <functional>

namespace flt {
class Volume;
}

namespace linux_files {

// The descriptor of the directory underneath a volume's mount (an interposed volume's), or -1
// when its files are reached by their paths.
using UnderlyingDirectory = std::function<int(flt::Volume*)>;

// Makes these routines the face's file system. Call before the driver loads.
void InstallFileSystem(UnderlyingDirectory underlying);

// Names of the extended attributes that keep what Linux has no place for.
inline constexpr const char* kReparseAttribute = "trusted.vesk.reparse";    // tag, GUID, data
inline constexpr const char* kObjectIdAttribute = "trusted.vesk.objectid";  // 64 bytes

}  // namespace linux_files
