/*
 * Lists ProcRoot and keeps the entries whose names are all decimal digits fitting in 32 bits,
 * mapping each process id to the target of its exe link or, when that cannot be read, to its comm
 * name in brackets. A process that ends during the scan is skipped, and a root that cannot be
 * opened leaves Processes untouched.
 */
#include "protocol/running_processes.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <memory>

namespace nimbrel::service {

void ReadRunningProcesses(TIdentifiedNameDict<std::uint32_t>& Processes,
                          const std::string& ProcRoot) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(ProcRoot.c_str()), closedir);
    if (!dir) {
        return;
    }
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        std::uint32_t pid = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // Names such as self or 12a are skipped, as is a number too large for uint32_t.
        if (error != std::errc() || end != name.data() + name.size()) {
            continue;
        }
        const std::string base = ProcRoot + "/" + std::string(name);
        char target[4096];
        // readlink does not terminate the text, so its returned length is used as is; a target
        // longer than the buffer arrives cut short.
        const ssize_t length = readlink((base + "/exe").c_str(), target, sizeof target - 1);
        std::string image;
        if (length > 0) {
            image.assign(target, static_cast<std::size_t>(length));
        } else {
            std::ifstream comm(base + "/comm");
            std::getline(comm, image);
            if (image.empty()) {
                continue;  // ended meanwhile
            }
            image = "[" + image + "]";
        }
        Processes.Add(pid, std::move(image));
    }
}

}  // namespace nimbrel::service
