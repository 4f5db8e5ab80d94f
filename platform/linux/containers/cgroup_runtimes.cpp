/*
 * Works out which container runtime, container id and Kubernetes pod a cgroup v2 path belongs to.
 * The path is split into components and walked from the root down. Each component is tested first
 * as a pod cgroup and then against the kPatterns table. A later match overwrites an earlier one,
 * so the innermost wins. A bare hex id directly under a pod cgroup is credited to "cri".
 * CgroupV2Path takes the path from /proc/<pid>/cgroup text, and UnescapeUnitName undoes systemd's
 * \xNN escapes in nspawn machine names.
 */
#include "cgroup_runtimes.h"

#include <array>
#include <vector>

namespace linux_containers {
namespace {

enum class IdForm {
    Hex,        // a container id: at least 12 lowercase hex digits (conmon's scopes have none)
    UnitName,   // a machine's name in a systemd unit name
};

// One cgroup directory name a runtime makes: prefix, id, suffix. A pattern with an empty prefix
// and suffix after a parent (cgroupfs drivers: "/docker/<id>") matches a directory under it.
struct RuntimePattern {
    std::string_view runtime;
    std::string_view parent;  // the directory above, when the name alone says nothing
    std::string_view prefix;
    std::string_view suffix;
    IdForm form;
};

constexpr std::array kPatterns = {
    // systemd cgroup driver
    RuntimePattern{"docker", "", "docker-", ".scope", IdForm::Hex},
    RuntimePattern{"containerd", "", "cri-containerd-", ".scope", IdForm::Hex},
    RuntimePattern{"crio", "", "crio-", ".scope", IdForm::Hex},
    RuntimePattern{"podman", "", "libpod-", ".scope", IdForm::Hex},
    RuntimePattern{"nspawn", "machine.slice", "systemd-nspawn@", ".service", IdForm::UnitName},
    // cgroupfs cgroup driver
    RuntimePattern{"docker", "docker", "", "", IdForm::Hex},
    RuntimePattern{"podman", "libpod_parent", "libpod-", "", IdForm::Hex},
    RuntimePattern{"crio", "", "crio-", "", IdForm::Hex},
};

// Accepts only 12 to 128 lowercase hex characters, which turns away "libpod-conmon-<id>.scope":
// its id part "conmon-<id>" holds non-hex letters and a dash.
bool IsHexId(std::string_view id) {
    if (id.size() < 12 || id.size() > 128) {
        return false;
    }
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::optional<std::string_view> Match(const RuntimePattern& pattern, std::string_view parent,
                                      std::string_view name) {
    if (!pattern.parent.empty() && parent != pattern.parent) {
        return std::nullopt;
    }
    // A pattern with no prefix, suffix or parent would accept every name, so it is refused
    // outright.
    if (pattern.prefix.empty() && pattern.suffix.empty() && pattern.parent.empty()) {
        return std::nullopt;
    }
    // The name must be strictly longer than prefix plus suffix, so the id is never empty:
    // "docker-.scope" is 13 characters against 7+6 and fails.
    if (name.size() <= pattern.prefix.size() + pattern.suffix.size() ||
        !name.starts_with(pattern.prefix) || !name.ends_with(pattern.suffix)) {
        return std::nullopt;
    }
    const std::string_view id = name.substr(
        pattern.prefix.size(), name.size() - pattern.prefix.size() - pattern.suffix.size());
    if (pattern.form == IdForm::Hex && !IsHexId(id)) {
        return std::nullopt;
    }
    return id;
}

// "pod<uid>" (cgroupfs) or "kubepods-<qos>-pod<uid with '_'>.slice" (systemd); nullopt otherwise.
std::optional<std::string> PodUidOf(std::string_view name) {
    // Systemd form: strip ".slice", take what follows the last "-pod" and turn its underscores
    // back into dashes; a uid under 32 characters is rejected.
    if (name.ends_with(".slice")) {
        name.remove_suffix(6);
        const std::size_t at = name.rfind("-pod");
        if (!name.starts_with("kubepods") || at == std::string_view::npos) {
            return std::nullopt;
        }
        std::string uid(name.substr(at + 4));
        for (char& c : uid) {
            if (c == '_') {
                c = '-';
            }
        }
        return uid.size() >= 32 ? std::optional(uid) : std::nullopt;
    }
    // Cgroupfs form: "pod" plus at least 32 more characters, for example "pod" and a 36-character
    // uid, 39 in all.
    if (name.starts_with("pod") && name.size() >= 35) {
        return std::string(name.substr(3));
    }
    return std::nullopt;
}

// Splits on '/' and drops empty pieces, so "//a/b/" gives {"a","b"} and "/" gives nothing.
std::vector<std::string_view> Components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (end > at) {
            parts.push_back(path.substr(at, end - at));
        }
        at = end + 1;
    }
    return parts;
}

}  // namespace

std::string UnescapeUnitName(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Needs two characters after "\x" (i+3 < size), and strtol must consume both; otherwise
        // the backslash is copied as an ordinary character, so "\xzz1" stays as it is.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            const std::string hex(name.substr(i + 2, 2));
            char* end = nullptr;
            const long value = std::strtol(hex.c_str(), &end, 16);
            if (end == hex.c_str() + 2) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += name[i];
    }
    return out;
}

CgroupContainer ContainerOfCgroup(std::string_view cgroupPath) {
    CgroupContainer found;
    const std::vector<std::string_view> parts = Components(cgroupPath);
    bool inKubepods = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view parent = i == 0 ? std::string_view() : parts[i - 1];
        // Once a component starting with "kubepods" is seen, that component and every one below it
        // are checked for a pod cgroup.
        if (parts[i].starts_with("kubepods")) {
            inKubepods = true;
        }
        if (inKubepods) {
            if (auto uid = PodUidOf(parts[i])) {
                found.podUid = *uid;
                // A pod cgroup is never also tried as a container.
                continue;
            }
        }
        // Within one component the first matching pattern wins. A deeper component overwrites
        // runtime, id and name, while podUid is kept.
        for (const RuntimePattern& pattern : kPatterns) {
            if (auto id = Match(pattern, parent, parts[i])) {
                found.runtime = std::string(pattern.runtime);
                found.containerId = pattern.form == IdForm::UnitName ? UnescapeUnitName(*id)
                                                                     : std::string(*id);
                found.name = pattern.form == IdForm::UnitName ? found.containerId : std::string();
                break;
            }
        }
        // A bare id under a pod's cgroup (cgroupfs driver): the pod's runtime does not say which.
        if (!found.podUid.empty() && i > 0 && PodUidOf(parent) && IsHexId(parts[i])) {
            found.runtime = "cri";
            found.containerId = std::string(parts[i]);
            found.name.clear();
        }
    }
    return found;
}

std::optional<std::string> CgroupV2Path(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(at, end - at);
        // Only the unified hierarchy's line begins "0::"; v1 lines such as "4:memory:/x" are
        // skipped.
        if (line.starts_with("0::")) {
            return std::string(line.substr(3));
        }
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace linux_containers
