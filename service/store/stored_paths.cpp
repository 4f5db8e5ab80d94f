/*
 * Cuts a path into node names and joins them back. PathComponents returns views into Path, valid
 * only while that string lives.
 */
#include "store/stored_paths.h"

namespace nimbrel::service {

std::vector<std::string_view> PathComponents(std::string_view Path) {
    std::vector<std::string_view> parts;
    if (Path.starts_with('/')) {
        parts.push_back("/");
    }
    std::size_t start = 0;
    while (start < Path.size()) {
        std::size_t end = Path.find('/', start);
        if (end == std::string_view::npos) {
            end = Path.size();
        }
        // Repeated or trailing slashes give empty spans, which are skipped: "/a//b/" yields "/",
        // "a", "b".
        if (end > start) {
            parts.push_back(Path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

std::string JoinPath(const std::string& Parent, std::string_view Name) {
    if (Parent.empty()) {
        return std::string(Name);
    }
    std::string path = Parent;
    if (!path.ends_with('/')) {
        path += '/';
    }
    path += Name;
    return path;
}

}  // namespace nimbrel::service
