/*
 * Registers a directory as a filter-manager volume: a spec holds the UTF-16 directory as device
 * name and the given driver, AddVolume enters it, and reclaim is set on the returned volume.
 */
#include "source_volume.h"

#include "fltmgr_core.h"
#include "platform/fltmgr/volumes.h"
#include "text.h"

namespace linux_kernel {

flt::Volume* NewDirectoryVolume(const std::string& directory, const char16_t* fileSystemDriver) {
    flt::core::VolumeSpec spec;
    spec.deviceName = user::Utf8ToUtf16(directory);
    spec.deviceType = flt::kDeviceDiskFileSystem;
    spec.fileSystemDriver = fileSystemDriver;
    spec.fileSystemType = flt::kFileSystemTypeUnknown;
    flt::Volume* volume = flt::core::AddVolume(spec);
    volume->reclaim = true;
    return volume;
}

}  // namespace linux_kernel
