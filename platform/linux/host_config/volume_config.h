// Which directories the host offers as volumes: host configuration in the registry, read by the
// host when it loads a driver (changes take effect at the next load).
//
// Kept in the value "Volumes" (REG_MULTI_SZ: each directory as UTF-16 with its terminator, then
// one more terminator) of the key "System\VeskHost" below HKEY_LOCAL_MACHINE. Every directory is
// canonical (absolute, resolved by realpath) and none is inside another, so no two volumes ever
// report the same file.
//
// A volume is observed (the kernel observer sees the system calls made there) unless it is also
// listed in "InterposedVolumes" (a FUSE file system is mounted over it). An observed volume may be
// "/" (the whole machine): the host's own threads are never reported, so it does not watch
// itself. An interposed one may be neither "/" nor the state and run directories (nor anything
// inside or around them): the host keeps its registry and its sockets there and must never pass
// its own work through its filter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host_config {

constexpr std::u16string_view kHostKey = u"System\\VeskHost";
constexpr std::u16string_view kVolumesValue = u"Volumes";
constexpr std::u16string_view kInterposedValue = u"InterposedVolumes";
// Written by the host at every load: the observed volumes it interposed instead because this kernel
// cannot observe, and the reason (one entry); both empty when it observes. `veskd load` reads them.
constexpr std::u16string_view kInterposedInsteadValue = u"InterposedInstead";
constexpr std::u16string_view kCannotObserveValue = u"CannotObserve";

struct ConfiguredVolume {
    std::string directory;
    bool interposed = false;
};

enum class VolumeError {
    None,
    NotADirectory,      // does not exist, or is not a directory (detail: the reason)
    NotUtf8,            // the path is not valid UTF-8, which the registry cannot keep
    Root,               // "/"
    Reserved,           // the state or run directory, inside one, or around one (detail: it)
    AlreadyConfigured,  // detail: the canonical path
    Overlaps,           // inside or around a configured one (detail: that one)
    NotConfigured,      // (removal) detail: the path looked for
    AccessDenied,       // not root
    RegistryFailed,     // the registry could not be read or written
};

struct VolumeResult {
    VolumeError error = VolumeError::None;
    std::string directory;  // the canonical directory the call worked on
    std::string detail;
};

// Whether one of two canonical paths is the other or lies inside it.
bool PathsOverlap(std::string_view a, std::string_view b);

// The decision for a canonical directory against the configured and the reserved ones (the
// reserved ones and "/" matter to an interposed volume only).
VolumeError CheckNewVolume(const std::string& canonical, const std::vector<std::string>& configured,
                           const std::vector<std::string>& reserved, std::string* conflict,
                           bool interposed = true);

VolumeResult AddVolume(const std::string& directory, bool interposed = false);
VolumeResult RemoveVolume(const std::string& directory);
// The configured directories in the order they were added; false when the registry cannot be
// read (an absent registry or value is an empty list).
bool ListVolumes(std::vector<std::string>* directories);
// The same with how each is watched.
bool ListConfiguredVolumes(std::vector<ConfiguredVolume>* volumes);

// Whether a directory configured as observed may be interposed when the kernel cannot observe
// ("/" and the state and run directories may not); *why says why not.
bool MayInterpose(const std::string& directory, std::string* why);
// The host's record of the observed volumes it interposed instead, and why (empty: none).
bool RecordInterposedInstead(const std::vector<std::string>& directories, const std::string& reason);
bool ListInterposedInstead(std::vector<std::string>* directories, std::string* reason);

// The value's data for a list and back; false for data that is not a well-formed multi-string.
std::vector<std::uint8_t> EncodeVolumes(const std::vector<std::string>& directories);
bool DecodeVolumes(const std::vector<std::uint8_t>& data, std::vector<std::string>* directories);

}  // namespace host_config
