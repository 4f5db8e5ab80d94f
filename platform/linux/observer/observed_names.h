// Names of observed operations: what a walk up the kernel's dentries, or a path string a process
// passed, stands for as a path of the host's mount namespace, and which observed volume holds it.
// Pure functions over the decoded record; the observer keeps the volume directories.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "observed_record.h"

namespace linux_observer {

// An absolute path with "//" and "." removed and ".." taken back (never above "/"); a relative
// path is taken from "/".
std::string NormalizePath(std::string_view path);

// The directory followed by the names a walk found below the volume root (the walk lists them leaf
// first). The directory itself when there are none.
std::string NameBelow(const std::string& directory, const WalkedPath& walk);

// The path a walk that reached the root of its mount namespace spells ("/" for no names).
std::string WholePath(const WalkedPath& walk);

// The slot of the volume whose directory holds the path (the longest directory that is the path or
// a parent of it; "/" holds every path). directories[slot] is empty for a free slot.
std::optional<std::uint32_t> VolumeHolding(const std::vector<std::string>& directories,
                                           const std::string& path);

// Where a walk's start is, as a path: below its volume's directory, or whole. nullopt when the
// walk knows neither (it did not meet a volume root and did not reach its namespace's root).
std::optional<std::string> WalkedPlace(const std::vector<std::string>& directories,
                                       const WalkedPath& walk);

// The path a path string names. base is the walk of the directory it starts from: the directory
// descriptor or working directory for a relative string, the process's root for an absolute one.
// nullopt when the base's place is unknown, or the string was cut.
std::optional<std::string> ResolvePassedPath(const std::vector<std::string>& directories,
                                             const WalkedPath& base, const PassedString& string);

}  // namespace linux_observer
