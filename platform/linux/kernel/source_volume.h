// A configured directory as the filter manager sees it: one volume whose device name is the
// directory, whichever source reports what happens there. Two sources exist: the FUSE file
// system mounted over the directory (interposed: every request passes through the filter) and the
// kernel observer (observed: system calls are seen at their end). The host's kernel holds its
// volumes through this interface only, so neither source knows of the other.
#pragma once

#include <string>

namespace flt {
class Volume;
}

namespace linux_kernel {

class SourceVolume {
  public:
    // Ends the source's reports for the volume; the volume is marked dismounted. The host runs
    // the dismount operation and the instance's teardown before.
    virtual ~SourceVolume() = default;
    virtual const std::string& directory() const = 0;
    virtual flt::Volume* volume() const = 0;
};

// A new volume in the filter manager's table for the directory (not yet offered to a filter):
// device name the directory, a disk file system of unknown type, freed when unused.
flt::Volume* NewDirectoryVolume(const std::string& directory, const char16_t* fileSystemDriver);

}  // namespace linux_kernel
