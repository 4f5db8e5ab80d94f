/*
 * Builds a process's context from /proc. ReadProcessContext reads the cgroup v2 path and stats it
 * under the host's cgroup2 mount to get the cgroup id. It names the container from the path, then
 * from runtime state files. It compares the process's mount namespace and root with the reader's
 * own (proc/self). For a process in another namespace, PathPairs matches its mount table against
 * the host's to give path prefix pairs. A process only under another root gets one pair from its
 * root link.
 */
#include "process_context_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "cgroup_runtimes.h"

namespace linux_containers {
namespace {

std::optional<std::string> ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<struct stat> Stat(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return st;
}

// Whether path is inner or below it; the part below ("" for inner itself) in *rest.
bool Below(const std::string& path, const std::string& inner, std::string* rest) {
    // With inner "/", every absolute path is below it and the whole path is the rest; "/" itself
    // gives an empty rest.
    if (inner == "/") {
        *rest = path == "/" ? std::string() : path;
        return !path.empty() && path[0] == '/';
    }
    if (path == inner) {
        rest->clear();
        return true;
    }
    // The '/' check keeps "/abc" from counting as below "/ab".
    if (path.size() > inner.size() && path.compare(0, inner.size(), inner) == 0 &&
        path[inner.size()] == '/') {
        *rest = path.substr(inner.size());
        return true;
    }
    return false;
}

// rest starts with '/', so ("/mnt", "/a") gives "/mnt/a" and ("/", "/a") gives "/a".
std::string Join(const std::string& directory, const std::string& rest) {
    if (rest.empty()) {
        return directory;
    }
    return directory == "/" ? rest : directory + rest;
}

// The first cgroup2 mount of the host's mount table.
std::string CgroupV2Mount(const std::vector<mounts::MountEntry>& host) {
    for (const auto& entry : host) {
        if (entry.fsType == "cgroup2") {
            return entry.mountPoint;
        }
    }
    return {};
}

}  // namespace

std::vector<std::pair<std::string, std::string>> PathPairs(
    const std::vector<mounts::MountEntry>& host, const std::vector<mounts::MountEntry>& seen) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::set<std::pair<std::string, std::string>> made;
    // Only mounts of the same device are compared, and whichever root contains the other decides
    // which side gets the extra part. A host mount of root "/" at "/data" and the process's mount
    // of root "/vol" at "/srv" give ("/data/vol", "/srv").
    for (const auto& mine : seen) {
        for (const auto& theirs : host) {
            if (theirs.device != mine.device) {
                continue;
            }
            std::string rest;
            std::pair<std::string, std::string> pair;
            if (Below(mine.root, theirs.root, &rest)) {
                pair = {Join(theirs.mountPoint, rest), mine.mountPoint};
            } else if (Below(theirs.root, mine.root, &rest)) {
                pair = {theirs.mountPoint, Join(mine.mountPoint, rest)};
            } else {
                continue;
            }
            // The set drops duplicate pairs, and output stops at kMaxContextPaths pairs.
            if (made.insert(pair).second) {
                pairs.push_back(std::move(pair));
            }
            if (pairs.size() == port_socket::kMaxContextPaths) {
                return pairs;
            }
        }
    }
    return pairs;
}

std::optional<port_socket::ProcessContext> ReadProcessContext(const ContextSources& sources,
                                                              std::uint32_t processId) {
    const std::string self = sources.proc + "/self";
    const std::string process = sources.proc + "/" + std::to_string(processId);
    const auto cgroupText = ReadText(process + "/cgroup");
    if (!cgroupText) {
        return std::nullopt;
    }
    port_socket::ProcessContext context;
    // The host's mount table only where it is needed: the cgroup2 mount (once) and the paths of a
    // process in another mount namespace.
    std::vector<mounts::MountEntry> host;
    bool hostRead = false;
    // The host table is parsed at most once per call, and only when the cgroup2 mount is not yet
    // cached or the process is in another mount namespace.
    auto hostMounts = [&]() -> const std::vector<mounts::MountEntry>& {
        if (!hostRead) {
            hostRead = true;
            if (auto text = ReadText(self + "/mountinfo")) {
                host = mounts::ParseMountInfo(*text);
            }
        }
        return host;
    };
    if (auto path = CgroupV2Path(*cgroupText)) {
        context.cgroup = *path;
        // The cgroup2 mount point is cached per proc directory for the program's lifetime and
        // shared across threads under mountLock; an empty result is cached too.
        static std::mutex mountLock;
        static std::map<std::string, std::string> mountOfProc;  // protected by mountLock
        std::string mount;
        {
            std::lock_guard lock(mountLock);
            auto found = mountOfProc.find(sources.proc);
            if (found == mountOfProc.end()) {
                found = mountOfProc.emplace(sources.proc, CgroupV2Mount(hostMounts())).first;
            }
            mount = found->second;
        }
        if (!mount.empty()) {
            // Path "/" maps to the mount point itself, otherwise the path is appended, as
            // "/sys/fs/cgroup" with "/system.slice/a.scope"; the directory's inode number becomes
            // cgroupId.
            if (auto st = Stat(Join(mount, *path == "/" ? std::string() : *path))) {
                context.cgroupId = st->st_ino;
            }
        }
        const CgroupContainer container = ContainerOfCgroup(*path);
        context.runtime = container.runtime;
        context.containerId = container.containerId;
        context.podUid = container.podUid;
        // A name carried by the cgroup path (nspawn) wins. Otherwise the runtime state files are
        // read, which gives empty when no runtime was found.
        context.containerName = !container.name.empty()
                                    ? container.name
                                    : ContainerName(sources.runtimes, container.runtime,
                                                    container.containerId);
    }
    const auto ns = Stat(process + "/ns/mnt");
    // The reader's own namespace and root stand for the host's; if either stat fails, no flag is
    // set.
    const auto hostNs = Stat(self + "/ns/mnt");
    if (ns) {
        context.mountNamespaceId = ns->st_ino;
    }
    if (ns && hostNs && ns->st_ino != hostNs->st_ino) {
        context.flags |= port_socket::kContextOtherMountNamespace;
        if (auto seenText = ReadText(process + "/mountinfo")) {
            context.paths = PathPairs(hostMounts(), mounts::ParseMountInfo(*seenText));
        }
    }
    const auto root = Stat(process + "/root/");
    const auto hostRoot = Stat(self + "/root/");
    // The roots differ when either their device or their inode differs.
    if (root && hostRoot && (root->st_dev != hostRoot->st_dev || root->st_ino != hostRoot->st_ino)) {
        context.flags |= port_socket::kContextOtherRoot;
        if ((context.flags & port_socket::kContextOtherMountNamespace) == 0) {
            // In the host's namespace: the root is a host path, and so is everything below it.
            char target[4096];
            // readlink writes no terminator, so the returned length bounds the string; on failure
            // (-1) no pair is added.
            const ssize_t length =
                readlink((process + "/root").c_str(), target, sizeof target - 1);
            if (length > 0) {
                context.paths.emplace_back(std::string(target, static_cast<std::size_t>(length)),
                                           "/");
            }
        }
    }
    return context;
}

}  // namespace linux_containers
