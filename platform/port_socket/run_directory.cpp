/*
 * Derives the run and state directories from VESK_ROOT or fixed machine paths, and turns a port
 * name into a socket path under the run directory. It also creates directories and files through
 * MakeDirectories and open. The private variants then narrow the mode of anything that already
 * existed.
 */
#include "run_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace port_socket {

namespace {

// $VESK_ROOT/leaf when VESK_ROOT is set and not empty, otherwise the machine's directory.
std::string UnderRoot(const char* leaf, const char* machineDirectory) {
    const char* root = std::getenv("VESK_ROOT");
    if (root != nullptr && *root != '\0') {
        std::string directory(root);
        // Trailing slashes are dropped but a lone "/" is kept, so VESK_ROOT="/tmp/v//" gives
        // "/tmp/v/run".
        while (directory.size() > 1 && directory.back() == '/') {
            directory.pop_back();
        }
        return directory + "/" + leaf;
    }
    return machineDirectory;
}

}  // namespace

std::string RunDirectory() {
    return UnderRoot("run", "/run/vesk");
}

std::string StateDirectory() {
    return UnderRoot("state", "/var/lib/vesk");
}

std::string SocketPathForPort(std::string_view portName) {
    while (!portName.empty() && portName.front() == '\\') {
        portName.remove_prefix(1);
    }
    if (portName.empty()) {
        return {};
    }
    std::string file;
    for (char c : portName) {
        // Example: "\\Tallow\Port/A" loses its leading backslashes and becomes
        // "Tallow-Port-A.sock".
        file += (c == '\\' || c == '/') ? '-' : c;
    }
    std::string path = RunDirectory() + "/" + file + ".sock";
    // Refusing a path of sun_path's size or more leaves room for the terminating NUL.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        return {};
    }
    return path;
}

namespace {

// Creates every missing directory along the path (the parents 0755, the last one leafMode) and
// checks that the path is a directory; *st describes it.
bool MakeDirectories(const std::string& directory, mode_t leafMode, struct stat* st) {
    std::string prefix;
    std::size_t at = 0;
    while (at != std::string::npos) {
        // Searching from at + 1 skips a leading '/', so "/a/b" is made as "/a" with 0755 and then
        // "/a/b" with leafMode.
        at = directory.find('/', at + 1);
        prefix = directory.substr(0, at);
        if (prefix.empty()) {
            continue;
        }
        const mode_t mode = at == std::string::npos ? leafMode : 0755;
        // An existing directory keeps its mode, and the stat below decides whether the path is
        // usable.
        if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
            return false;
        }
    }
    if (stat(directory.c_str(), st) != 0) {
        return false;
    }
    if (!S_ISDIR(st->st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

}  // namespace

bool EnsurePrivateDirectory(const std::string& directory) {
    struct stat st {};
    if (!MakeDirectories(directory, 0700, &st)) {
        return false;
    }
    // Only a directory of this user with group or other bits is changed. 07700 keeps the special
    // and owner bits, so 0755 becomes 0700. A directory owned by someone else passes unchanged.
    if (st.st_uid == geteuid() && (st.st_mode & 077) != 0 &&
        chmod(directory.c_str(), st.st_mode & 07700) != 0) {
        return false;
    }
    return true;
}

bool EnsurePrivateFile(const std::string& path) {
    // O_NOFOLLOW refuses a symbolic link as the last component, and fchmod then acts on the opened
    // file rather than on the path again.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (ok && st.st_uid == geteuid() && (st.st_mode & 077) != 0) {
        ok = fchmod(fd, st.st_mode & 07700) == 0;
    }
    close(fd);
    return ok;
}

bool EnsureRunDirectory(const std::string& directory) {
    struct stat st {};
    return MakeDirectories(directory, 0755, &st);
}

}  // namespace port_socket
