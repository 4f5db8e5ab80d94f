/*
 * Looks up a container's name in the state files its runtime leaves on disk. ContainerName picks a
 * reader by runtime: Docker's per-container config, the containers/storage list podman and CRI-O
 * share, or containerd's task bundle spec. Each reader parses JSON through ReadJson and takes
 * strings through TextAt. Each returns empty when a file is missing, oversized or malformed, or a
 * value has the wrong type.
 */
#include "container_names.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace linux_containers {
namespace {

// Files above 64 MiB are not parsed.
constexpr std::uintmax_t kMaxStateFile = 64 * 1024 * 1024;

std::optional<nlohmann::json> ReadJson(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > kMaxStateFile) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // Parses with exceptions off, so bad JSON yields a discarded value rather than a throw.
    nlohmann::json parsed = nlohmann::json::parse(in, nullptr, false);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    return parsed;
}

std::string TextAt(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    const auto found = object.find(key);
    // A non-object, a missing key or a non-string value such as "Name":42 gives an empty string.
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string DockerName(const std::string& root, const std::string& id) {
    const auto config = ReadJson(std::filesystem::path(root) / "containers" / id / "config.v2.json");
    if (!config) {
        return {};
    }
    std::string name = TextAt(*config, "Name");
    // Docker stores names with a leading '/': "/nginx" becomes "nginx".
    if (!name.empty() && name[0] == '/') {
        name.erase(0, 1);
    }
    return name;
}

std::string StorageName(const std::string& root, const std::string& id) {
    std::error_code error;
    // Every <driver>-containers directory is searched. If the directory cannot be opened, error is
    // set and the loop runs zero times.
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
        const std::string directory = entry.path().filename().string();
        if (!directory.ends_with("-containers")) {
            continue;
        }
        const auto list = ReadJson(entry.path() / "containers.json");
        if (!list || !list->is_array()) {
            continue;
        }
        for (const auto& container : *list) {
            if (TextAt(container, "id") != id) {
                continue;
            }
            const auto names = container.find("names");
            if (names != container.end() && names->is_array() && !names->empty() &&
                names->front().is_string()) {
                return names->front().get<std::string>();
            }
            // The first entry with the id decides, even when it has no usable names.
            return {};
        }
    }
    return {};
}

std::string ContainerdName(const std::string& root, const std::string& id) {
    std::error_code error;
    const auto tasks = std::filesystem::path(root) / "io.containerd.runtime.v2.task";
    // Namespace directories are tried in turn, and the first that holds <id>/config.json decides.
    for (const auto& space : std::filesystem::directory_iterator(tasks, error)) {
        const auto spec = ReadJson(space.path() / id / "config.json");
        if (!spec) {
            continue;
        }
        const auto annotations = spec->find("annotations");
        if (annotations == spec->end()) {
            return {};
        }
        // The CRI container name is preferred over nerdctl's.
        for (const char* key : {"io.kubernetes.cri.container-name", "nerdctl/name"}) {
            std::string name = TextAt(*annotations, key);
            if (!name.empty()) {
                return name;
            }
        }
        return {};
    }
    return {};
}

}  // namespace

std::string ContainerName(const RuntimeStateDirectories& directories, const std::string& runtime,
                          const std::string& containerId) {
    // Ids containing '/' or starting with '.' are refused so they cannot lead outside the state
    // directories, for example "../../containers/secret".
    if (containerId.find('/') != std::string::npos || containerId.starts_with(".")) {
        return {};
    }
    if (runtime == "docker") {
        return DockerName(directories.docker, containerId);
    }
    if (runtime == "podman" || runtime == "crio") {
        return StorageName(directories.storage, containerId);
    }
    // "cri" ids, taken from bare ids under pod cgroups, are looked up among containerd's tasks.
    if (runtime == "containerd" || runtime == "cri") {
        return ContainerdName(directories.containerd, containerId);
    }
    return {};
}

}  // namespace linux_containers
