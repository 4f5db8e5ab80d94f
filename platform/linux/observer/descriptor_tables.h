// Which descriptors of which process refer to which open file, for the files of observed volumes.
// The kernel says when a descriptor closes, not when an open file's last descriptor goes; these
// tables follow opens, dups, forks, close-on-exec and exits so that the close of the last one is
// known, and with it the file's cleanup and close. Files are named by the kernel's identity of the
// open file (its struct file), which fork and dup share.
//
// Not thread-safe: the observer's one drain thread owns it.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace linux_observer {

class DescriptorTables {
  public:
    // The descriptor refers to the file from now on (an open, a dup, a seed). A descriptor that
    // still referred to a file (a close that was lost) is closed first: its file is added to
    // released when that was its last descriptor.
    void Add(std::uint32_t pid, std::int32_t fd, std::uint64_t file, bool closeOnExec,
             std::vector<std::uint64_t>* released);
    // The descriptor is closed; its file is added to released when that was its last descriptor.
    void Close(std::uint32_t pid, std::int32_t fd, std::vector<std::uint64_t>* released);
    // close_range: every descriptor from first to last; with onlyMark, they become close-on-exec
    // instead.
    void CloseRange(std::uint32_t pid, std::uint32_t first, std::uint32_t last, bool onlyMark,
                    std::vector<std::uint64_t>* released);
    void SetCloseOnExec(std::uint32_t pid, std::int32_t fd, bool closeOnExec);
    // A new process starts with a copy of its parent's table.
    void Fork(std::uint32_t parent, std::uint32_t child);
    // An exec closes the close-on-exec descriptors.
    void Exec(std::uint32_t pid, std::vector<std::uint64_t>* released);
    // The process ended: every descriptor closes.
    void Exit(std::uint32_t pid, std::vector<std::uint64_t>* released);

    // The file the descriptor refers to; 0 when none is known.
    std::uint64_t FileOf(std::uint32_t pid, std::int32_t fd) const;
    // Descriptors of every process that refer to the file.
    std::uint32_t DescriptorsOf(std::uint64_t file) const;
    std::size_t Processes() const { return tables_.size(); }
    std::size_t Files() const { return files_.size(); }

  private:
    struct Entry {
        std::uint64_t file = 0;
        bool closeOnExec = false;
    };
    using Table = std::unordered_map<std::int32_t, Entry>;
    void Release(std::uint64_t file, std::vector<std::uint64_t>* released);

    std::unordered_map<std::uint32_t, Table> tables_;
    std::unordered_map<std::uint64_t, std::uint32_t> files_;  // descriptors per file
};

}  // namespace linux_observer
