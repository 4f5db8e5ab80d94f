#include "observed_names.h"

namespace linux_observer {

std::string NormalizePath(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view part = path.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    if (parts.empty()) {
        return "/";
    }
    std::string result;
    for (std::string_view part : parts) {
        result += '/';
        result += part;
    }
    return result;
}

std::string NameBelow(const std::string& directory, const WalkedPath& walk) {
    std::string name = directory == "/" ? std::string() : directory;
    const std::size_t below = std::min<std::size_t>(walk.below, walk.names.size());
    for (std::size_t i = below; i-- > 0;) {
        name += '/';
        name += walk.names[i];
    }
    return name.empty() ? "/" : name;
}

std::string WholePath(const WalkedPath& walk) {
    std::string path;
    for (std::size_t i = walk.names.size(); i-- > 0;) {
        path += '/';
        path += walk.names[i];
    }
    return path.empty() ? "/" : path;
}

std::optional<std::uint32_t> VolumeHolding(const std::vector<std::string>& directories,
                                           const std::string& path) {
    std::optional<std::uint32_t> best;
    std::size_t bestLength = 0;
    for (std::uint32_t slot = 0; slot < directories.size(); ++slot) {
        const std::string& d = directories[slot];
        if (d.empty()) {
            continue;
        }
        const bool holds =
            d == "/" || path == d ||
            (path.size() > d.size() && path.compare(0, d.size(), d) == 0 && path[d.size()] == '/');
        if (holds && (!best || d.size() > bestLength)) {
            best = slot;
            bestLength = d.size();
        }
    }
    return best;
}

std::optional<std::string> WalkedPlace(const std::vector<std::string>& directories,
                                       const WalkedPath& walk) {
    if ((walk.flags & VESK_OBS_PATH_CUT) != 0) {
        return std::nullopt;
    }
    if (walk.volume != 0 && walk.volume <= directories.size() &&
        !directories[walk.volume - 1].empty()) {
        return NameBelow(directories[walk.volume - 1], walk);
    }
    if ((walk.flags & VESK_OBS_PATH_WHOLE) != 0) {
        return WholePath(walk);
    }
    return std::nullopt;
}

std::optional<std::string> ResolvePassedPath(const std::vector<std::string>& directories,
                                             const WalkedPath& base, const PassedString& string) {
    if (!string.present || string.cut) {
        return std::nullopt;
    }
    // A missing base is the host's own root: the kernel leaves it out when it is the real one.
    std::optional<std::string> start =
        base.present ? WalkedPlace(directories, base) : std::optional<std::string>("/");
    if (!start) {
        return std::nullopt;
    }
    if (!string.text.empty() && string.text[0] == '/') {
        // ".." never leaves the process's root.
        const std::string inside = NormalizePath(string.text);
        return *start == "/" ? inside : NormalizePath(*start + inside);
    }
    return NormalizePath(*start + "/" + string.text);
}

}  // namespace linux_observer
