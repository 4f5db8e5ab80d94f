/*
 * Translates a Linux open-style request kind and its open flags into the platform create
 * parameters and the create result. DispositionFor, OptionsFor and AccessFor each read the same
 * flags independently. CreateParametersFor packs the disposition into the top 8 bits of the
 * options word and fills in attributes, share and access. CreateResultFor reports what a
 * successful create did.
 */
#include "create_parameters.h"

#include <fcntl.h>

namespace linux_ops {
namespace {

// For Open, O_TRUNC means overwrite. For Create, O_EXCL wins, and otherwise O_TRUNC picks
// overwrite-if and its absence picks open-if.
std::uint32_t DispositionFor(OpenKind kind, int flags) {
    switch (kind) {
        case OpenKind::Open:
            return (flags & O_TRUNC) != 0 ? kDispositionOverwrite : kDispositionOpen;
        case OpenKind::Create:
            if ((flags & O_EXCL) != 0) {
                return kDispositionCreate;
            }
            return (flags & O_TRUNC) != 0 ? kDispositionOverwriteIf : kDispositionOpenIf;
        case OpenKind::Directory:
            return kDispositionOpen;
        case OpenKind::MakeDirectory:
        case OpenKind::MakeNode:
        case OpenKind::SymbolicLink:
            return kDispositionCreate;  // each fails on an existing name
    }
    // Reached only for a value outside the enumerators.
    return kDispositionOpen;
}

// Only Open and Create look at the access mode. Directories, nodes and links always get generic
// read.
std::uint32_t AccessFor(OpenKind kind, int flags) {
    if (kind != OpenKind::Open && kind != OpenKind::Create) {
        return kFileGenericRead;
    }
    // With O_APPEND, an O_RDWR open yields generic read together with append-only write.
    const std::uint32_t write =
        (flags & O_APPEND) != 0 ? kFileAppendOnlyWrite : kFileGenericWrite;
    // O_RDONLY, and any access-mode value other than O_WRONLY or O_RDWR, yields read only.
    switch (flags & O_ACCMODE) {
        case O_WRONLY:
            return write;
        case O_RDWR:
            return kFileGenericRead | write;
        default:
            return kFileGenericRead;
    }
}

std::uint32_t OptionsFor(OpenKind kind, int flags) {
    std::uint32_t options = kOptionSynchronousIoNonAlert;  // Linux I/O is synchronous
    switch (kind) {
        case OpenKind::Directory:
        case OpenKind::MakeDirectory:
            options |= kOptionDirectoryFile;
            break;
        case OpenKind::SymbolicLink:
            // A link is created as a non-directory that is opened as a reparse point.
            options |= kOptionNonDirectoryFile | kOptionOpenReparsePoint;
            break;
        default:
            options |= kOptionNonDirectoryFile;
            break;
    }
    if ((flags & (O_SYNC | O_DSYNC)) != 0) {
        options |= kOptionWriteThrough;
    }
    if ((flags & O_DIRECT) != 0) {
        options |= kOptionNoIntermediateBuffering;
    }
    return options;
}

}  // namespace

flt::CreateParameters CreateParametersFor(OpenKind kind, int openFlags) {
    flt::CreateParameters p{};
    // Options are masked to their low 24 bits so the disposition in the top 8 bits is kept. For
    // example, Create with O_EXCL gives 2 << 24 | 0x20 | 0x40 = 0x02000060.
    p.options = (DispositionFor(kind, openFlags) << 24) | (OptionsFor(kind, openFlags) & 0x00FFFFFF);
    // mkdir gets the directory attribute; create, mknod and symlink get normal; open and opendir
    // pass 0.
    p.fileAttributes = kind == OpenKind::MakeDirectory ? kAttributeDirectory
                       : kind == OpenKind::Create || kind == OpenKind::MakeNode ||
                               kind == OpenKind::SymbolicLink
                           ? kAttributeNormal
                           : 0;
    p.shareAccess = kShareAll;
    p.allocationSize = 0;
    p.desiredAccess = AccessFor(kind, openFlags);
    return p;
}

// Open with O_TRUNC reports overwritten, every creating kind reports created, and opendir reports
// opened.
std::uint64_t CreateResultFor(OpenKind kind, int openFlags) {
    switch (kind) {
        case OpenKind::Open:
            return (openFlags & O_TRUNC) != 0 ? kResultOverwritten : kResultOpened;
        case OpenKind::Create:
        case OpenKind::MakeDirectory:
        case OpenKind::MakeNode:
        case OpenKind::SymbolicLink:
            return kResultCreated;
        case OpenKind::Directory:
            return kResultOpened;
    }
    return kResultOpened;
}

}  // namespace linux_ops
