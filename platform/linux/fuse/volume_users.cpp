/*
 * Finds which other processes hold something below a directory, by reading /proc. For each numeric
 * /proc entry except the caller's own, Uses checks the cwd and root links, each open descriptor's
 * link, then every mapped file path, stopping at the first match. Matching processes are listed
 * with their comm name, and DescribeUsers joins them into one comma-separated line.
 */
#include "volume_users.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace linux_fuse {
namespace {

// A plain prefix is not enough: "/mnt/vol" matches "/mnt/vol" and "/mnt/vol/a" but not
// "/mnt/volume".
bool Below(std::string_view path, std::string_view directory) {
    return path.substr(0, directory.size()) == directory &&
           (path.size() == directory.size() || path[directory.size()] == '/');
}

bool LinkBelow(const std::string& link, const std::string& directory) {
    char target[PATH_MAX];
    // readlink does not NUL-terminate, so only the returned length is compared; a vanished or
    // unreadable link gives a negative length and no match.
    const ssize_t length = readlink(link.c_str(), target, sizeof target);
    return length > 0 && Below(std::string_view(target, static_cast<std::size_t>(length)), directory);
}

bool Uses(const std::string& proc, const std::string& directory) {
    if (LinkBelow(proc + "/cwd", directory) || LinkBelow(proc + "/root", directory)) {
        return true;
    }
    if (DIR* fds = opendir((proc + "/fd").c_str())) {
        bool found = false;
        while (dirent* entry = readdir(fds)) {
            // Skips the "." and ".." entries of the fd directory.
            if (entry->d_name[0] != '.' && LinkBelow(proc + "/fd/" + entry->d_name, directory)) {
                found = true;
                break;
            }
        }
        closedir(fds);
        if (found) {
            return true;
        }
    }
    std::ifstream maps(proc + "/maps");
    for (std::string line; std::getline(maps, line);) {
        // A mapping's file path is the line's last field and starts at its first '/'; anonymous
        // mappings have none and are skipped.
        const std::size_t path = line.find('/');
        if (path != std::string::npos && Below(std::string_view(line).substr(path), directory)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<VolumeUser> ProcessesUsing(const std::string& directory) {
    std::vector<VolumeUser> users;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return users;
    }
    const pid_t self = getpid();
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only names that are wholly a decimal number are processes.
        if (end == entry->d_name || *end != '\0' || pid == self) {
            continue;
        }
        const std::string path = std::string("/proc/") + entry->d_name;
        if (Uses(path, directory)) {
            VolumeUser user;
            user.pid = static_cast<pid_t>(pid);
            // Reading with >> keeps only the name's first whitespace-separated word; an unreadable
            // comm leaves it empty.
            std::ifstream(path + "/comm") >> user.command;
            users.push_back(user);
        }
    }
    closedir(proc);
    return users;
}

std::string DescribeUsers(const std::vector<VolumeUser>& users) {
    std::string text;
    for (const VolumeUser& user : users) {
        text += (text.empty() ? "" : ", ") + std::to_string(user.pid) + " (" + user.command + ")";
    }
    return text;
}

}  // namespace linux_fuse
