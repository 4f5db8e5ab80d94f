// The FUSE low-level operations of a filtered volume. Requests that change something become
// filter operations (pre-operation callback, the real operation as the caller, post-operation
// callback with its final status); look-ups, attributes, directory listings, links' targets,
// extended-attribute reads and file-system statistics are queries and reach no filter.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <mutex>

#include "../kernel/linux_objects.h"

namespace flt {
class FileObject;
}

struct fuse_lowlevel_ops;

namespace linux_fuse {

const fuse_lowlevel_ops& Operations();

// One open FUSE file handle: the file object the filter sees, and the real descriptor.
struct OpenFile {
    flt::FileObject* fileObject = nullptr;
    std::uint64_t node = 0;
    int fd = -1;
    DIR* dir = nullptr;
    // Who last closed a descriptor of this open file (its flush): the kernel sends the release
    // itself, without a requestor, once the last descriptor is gone.
    std::mutex lock;
    linux_kernel::Requestor lastCloser;
};

// An open file whose release never came (the connection ended first): closed, its file object's
// cleanup and close run, freed.
void CloseAbandoned(OpenFile* file);

}  // namespace linux_fuse
