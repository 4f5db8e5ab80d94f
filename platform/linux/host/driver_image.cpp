#include "driver_image.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image_trust.h"

namespace vesk_host {

kernel::NTSTATUS DriverImage::Open(const std::string& path, std::string* detail) {
    Close();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *detail = path + ": no such image file";
        return kernel::STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // The image runs as root: it is loaded only when no one but root can have changed it. The
    // file checked is the one loaded (through its descriptor), whatever happens to the name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *detail = path + ": no such image file";
        return kernel::STATUS_OBJECT_NAME_NOT_FOUND;
    }
    std::string fault;
    if (!ImageIsTrusted(path, fd, &fault)) {
        ::close(fd);
        *detail = "the driver image " + path + " is not loaded: " + fault +
                  " (the image and every directory above it must belong to root and be "
                  "writable by no one else)";
        return kStatusInvalidImageHash;
    }
    // RTLD_LOCAL: two images never see each other's symbols; RTLD_NOW: an image whose platform
    // routines the host lacks fails here, not in the middle of a file operation.
    handle_ = ::dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(fd);
    if (handle_ == nullptr) {
        const char* why = ::dlerror();
        *detail = path + ": " + (why != nullptr ? why : "not a loadable image");
        return kernel::STATUS_INVALID_IMAGE_FORMAT;
    }
    entry_ = reinterpret_cast<DriverEntryRoutine>(::dlsym(handle_, "DriverEntry"));
    if (entry_ == nullptr) {
        *detail = path + ": the image has no DriverEntry";
        Close();
        return kernel::STATUS_ENTRYPOINT_NOT_FOUND;
    }
    return kernel::STATUS_SUCCESS;
}

void DriverImage::Close() {
    if (handle_ != nullptr) {
        ::dlclose(handle_);
    }
    handle_ = nullptr;
    entry_ = nullptr;
}

}  // namespace vesk_host
