/*
 * Decides whether one captured file operation is recorded. The constructor copies the settings'
 * three name lists, dropping empty names. Passes checks the operation kind first, then folders
 * against the full path, masks against the file name and process patterns against the process,
 * stopping at the first list that refuses. Each list is judged by Allowed: an empty list lets
 * everything through, and a non-empty one passes on a match when inclusive or on no match when
 * exclusive.
 */
#include "capture/capture_filter.h"

#include <algorithm>

#include "server/name_wildcard.h"

namespace nimbrel::service {
namespace {

// The part after the last slash, or the whole string when there is none: "/usr/bin/cp" gives "cp".
std::string_view FileName(std::string_view Path) {
    const auto slash = Path.rfind('/');
    return slash == std::string_view::npos ? Path : Path.substr(slash + 1);
}

bool InFolder(std::string_view Path, std::string_view Folder) {
    // Trailing slashes are dropped but a lone "/" is kept, so "/srv/data/" is compared as
    // "/srv/data".
    while (Folder.size() > 1 && Folder.ends_with('/')) {
        Folder.remove_suffix(1);
    }
    if (Folder == "/") {
        return Path.starts_with('/');
    }
    // The boundary check keeps "/srv/database" out of "/srv/data": the character after the prefix
    // is 'b', not '/'.
    return Path.starts_with(Folder) && (Path.size() == Folder.size() || Path[Folder.size()] == '/');
}

}  // namespace

TCaptureFilter::TCaptureFilter(const TFilter& Filter) : FKinds(Filter.OperKinds()) {
    const auto copy = [](TList& List, TFilterType Type, const TStringList& Names) {
        List.Exclusive = Type == ftExclusive;
        for (const std::string& name : Names) {
            // Empty names are skipped, so a list made only of empty names restricts nothing.
            if (!name.empty()) {
                List.Names.push_back(name);
            }
        }
    };
    copy(FPaths, Filter.PathType(), Filter.PathNames());
    copy(FMasks, Filter.MaskType(), Filter.MaskNames());
    copy(FProcs, Filter.ProcType(), Filter.ProcNames());
}

bool TCaptureFilter::Allowed(const TList& List, bool AnyMatches) {
    // With AnyMatches true, an inclusive list passes and an exclusive one refuses; with false, the
    // reverse.
    return List.Names.empty() || AnyMatches != List.Exclusive;
}

bool TCaptureFilter::Passes(std::string_view Path, std::string_view Process, TOperKind Kind,
                            const TProcessContainer* Container) const {
    if (!FKinds.Contains(Kind)) {
        return false;
    }
    const auto any = [](const TList& List, auto Matches) {
        return std::any_of(List.Names.begin(), List.Names.end(), Matches);
    };
    if (!Allowed(FPaths, any(FPaths, [&](const std::string& f) { return InFolder(Path, f); }))) {
        return false;
    }
    const std::string_view name = FileName(Path);
    if (!Allowed(FMasks,
                 any(FMasks, [&](const std::string& m) { return MatchesWildcard(name, m); }))) {
        return false;
    }
    const std::string_view image = FileName(Process);
    // The viewer's name is built only when there is a container and a process list to match it
    // against.
    const std::string shown =
        Container != nullptr && !FProcs.Names.empty()
            ? ProcessNameWithContainer(image, *Container) : std::string();
    return Allowed(FProcs, any(FProcs, [&](const std::string& p) {
                       return MatchesWildcard(image, p) || MatchesWildcard(Process, p) ||
                              (Container != nullptr && (MatchesWildcard(shown, p) ||
                                                        PatternNamesContainer(p, *Container)));
                   }));
}

}  // namespace nimbrel::service
