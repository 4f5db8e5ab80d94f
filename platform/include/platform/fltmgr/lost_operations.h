// Operations that happened on the filter's volumes but never reached its callbacks: the platform
// could not keep up with them (a full buffer between the file system and the filter manager),
// refused a record too large for its buffer, could not read one back, or could not name it. A
// platform that sees every operation on the road of the request never loses one and answers 0.
// Losses are counted by where they happened and by what kind of operation was lost, so that a
// client can tell lost reads from a lost rename.
#pragma once

#include <cstdint>

namespace flt {

// What was lost. A record that could not be read back may not say: Unknown.
enum class LostKind : std::uint32_t {
    Create = 0,          // opens and creates (mkdir, mknod, symlink)
    Close = 1,           // cleanup and close
    Read = 2,
    Write = 3,
    SetInformation = 4,  // rename, link, delete, end of file, allocation, times, mode, owner
    Other = 5,           // flushes, extended attributes, mounts, descriptor bookkeeping
    Process = 6,         // process creation and exit
    Unknown = 7,
};
inline constexpr std::uint32_t kLostKinds = 8;

// Where it was lost.
enum class LostPlace : std::uint32_t {
    BufferFull = 0,   // the kernel's buffer to the host was full
    SizeCheck = 1,    // the kernel refused a record larger than its buffer takes
    Unnamed = 2,      // the host could not name the file (a name cut by the kernel's bounds)
    Undecodable = 3,  // the host could not read the record back
    DriverQueue = 4,  // the driver's queue to its client was full (counted by the driver)
};
inline constexpr std::uint32_t kLostPlaces = 5;

struct LostOperations {
    std::uint64_t count[kLostPlaces][kLostKinds] = {};

    std::uint64_t& At(LostPlace place, LostKind kind) {
        return count[static_cast<std::uint32_t>(place)][static_cast<std::uint32_t>(kind)];
    }
    std::uint64_t Total() const {
        std::uint64_t total = 0;
        for (const auto& place : count) {
            for (const std::uint64_t n : place) {
                total += n;
            }
        }
        return total;
    }
    LostOperations& operator+=(const LostOperations& other) {
        for (std::uint32_t p = 0; p < kLostPlaces; ++p) {
            for (std::uint32_t k = 0; k < kLostKinds; ++k) {
                count[p][k] += other.count[p][k];
            }
        }
        return *this;
    }
};

// Counted since the platform started; no count ever decreases.
std::uint64_t QueryLostOperations();
LostOperations QueryLostOperationsByKind();

}  // namespace flt
