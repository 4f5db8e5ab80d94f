#include "image_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vesk_host {
namespace {

std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The fault of one path's status, or empty. file: the image itself (no sticky-bit exception).
std::string FaultOf(const std::string& path, const struct stat& st, bool file,
                    bool nextIsRootOwned) {
    if (st.st_uid != 0) {
        return path + " belongs to uid " + std::to_string(st.st_uid) + ", not root";
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        return {};
    }
    if (!file && (st.st_mode & S_ISVTX) != 0 && nextIsRootOwned) {
        return {};  // as /tmp: only root renames or removes root's entries there
    }
    return path + " is writable by " +
           ((st.st_mode & S_IWOTH) != 0 ? std::string("others") : std::string("its group")) +
           " (mode " + Octal(st.st_mode) + ")";
}

}  // namespace

bool ImageIsTrusted(const std::string& path, int fd, std::string* fault) {
    // The directories checked are those of the file the descriptor holds, wherever the name led.
    char resolved[PATH_MAX];
    if (fd >= 0) {
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = ::readlink(link.c_str(), resolved, sizeof resolved - 1);
        if (length <= 0) {
            *fault = path + ": " + std::strerror(errno);
            return false;
        }
        resolved[length] = '\0';
    } else if (::realpath(path.c_str(), resolved) == nullptr) {
        *fault = path + ": " + std::strerror(errno);
        return false;
    }
    const std::string real = resolved;
    struct stat st {};
    if ((fd >= 0 ? ::fstat(fd, &st) : ::stat(real.c_str(), &st)) != 0) {
        *fault = real + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *fault = real + " is not a regular file";
        return false;
    }
    std::string why = FaultOf(real, st, true, false);
    // Each directory from the image's own up to "/"; the entry below it is root's (checked first).
    std::string below = real;
    while (why.empty() && below != "/") {
        const std::size_t slash = below.rfind('/');
        const std::string directory = slash == 0 ? "/" : below.substr(0, slash);
        struct stat dir {};
        if (::stat(directory.c_str(), &dir) != 0) {
            why = directory + ": " + std::strerror(errno);
            break;
        }
        why = FaultOf(directory, dir, false, true);
        below = directory;
    }
    if (!why.empty()) {
        *fault = why;
        return false;
    }
    return true;
}

}  // namespace vesk_host
