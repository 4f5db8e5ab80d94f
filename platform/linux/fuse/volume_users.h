// The processes that use a directory: an open descriptor, the working or root directory, or a
// mapping of a file below it. Read from /proc; the calling process is left out.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace linux_fuse {

struct VolumeUser {
    pid_t pid = 0;
    std::string command;  // its name (comm)
};

std::vector<VolumeUser> ProcessesUsing(const std::string& directory);

// "1234 (bash), 1240 (less)"
std::string DescribeUsers(const std::vector<VolumeUser>& users);

}  // namespace linux_fuse
