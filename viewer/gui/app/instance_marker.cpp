#include "app/instance_marker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace nimbrel {
namespace {

std::filesystem::path MarkPath(const std::filesystem::path& Directory) {
    return Directory / (std::string(InstanceMarkName) + ".lock");
}

// No O_TRUNC and no following of links: in a shared directory the name may have been put there
// by another user; opening it must not write through it.
int OpenMark(const std::filesystem::path& Directory, int Flags) {
    return ::open(MarkPath(Directory).c_str(), Flags | O_CLOEXEC | O_NOFOLLOW, 0666);
}

}  // namespace

TInstanceMarker::TInstanceMarker(const std::vector<std::filesystem::path>& Directories) {
    for (const auto& directory : Directories) {
        const int fd = OpenMark(directory, O_RDWR | O_CREAT);
        if (fd < 0) {
            continue;
        }
        // Every user may open the machine-wide mark (the umask would narrow the mode).
        static_cast<void>(::fchmod(fd, 0666));
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        FDescriptors.push_back(fd);
    }
}

TInstanceMarker::~TInstanceMarker() {
    for (const int fd : FDescriptors) {
        ::close(fd);
    }
}

std::vector<std::filesystem::path> TInstanceMarker::DefaultDirectories() {
    std::filesystem::path session;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
        session = runtime;
    } else {
        std::error_code error;
        session = std::filesystem::temp_directory_path(error) /
                  ("nimbrel-" + std::to_string(::getuid()));
        std::filesystem::create_directories(session, error);
    }
    return {session, "/tmp"};
}

bool TInstanceMarker::IsRunning(const std::filesystem::path& Directory) {
    const int fd = OpenMark(Directory, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

}  // namespace nimbrel
