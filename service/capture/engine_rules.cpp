#include "capture/engine_rules.h"

#include <algorithm>

#include "capture/record_mapping.h"
#include "vesk/vesklib.h"

namespace nimbrel::service {
namespace {

// A cross product of folders and masks larger than this keeps the folders only (still broader
// than the filter): every rule is checked for every event while capture runs.
//
// Every pattern the service adds has a doubled star, which matches what one star does. The driver
// deletes the first rule whose pattern equals the one named, so the service's patterns must not
// be ones an administrator writes: "**" is the service's mark.
constexpr std::size_t kMostPatterns = 256;

constexpr std::uint32_t kAnyProcess = 0xFFFFFFFFu;

std::uint32_t ClassesOf(const TOperKinds& Kinds) {
    struct Row {
        TOperKind Kind;
        std::uint32_t Classes;
    };
    static constexpr Row kRows[] = {
        {okCreate, VeskOpCreate},     {okRead, VeskOpRead},     {okWrite, VeskOpWrite},
        {okDelete, VeskOpDelete},     {okMove, VeskOpRename},   {okLink, VeskOpLink},
        {okSecurity, VeskOpSecurity}, {okAttributes, VeskOpBasic},
    };
    std::uint32_t classes = 0;
    for (const Row& row : kRows) {
        if (Kinds.Contains(row.Kind)) {
            classes |= row.Classes;
        }
    }
    return classes;
}

bool HasDriverWildcard(const std::string& Name) {
    return Name.find_first_of("<>\"") != std::string::npos;
}

// The names of an inclusive list that rules can carry; empty when the list does not restrict
// (exclusive, empty, or holding a name the driver would read differently).
std::vector<std::string> Mappable(TFilterType Type, const TStringList& Names) {
    std::vector<std::string> out;
    if (Type != ftInclusive) {
        return {};
    }
    for (const std::string& name : Names) {
        if (name.empty()) {
            continue;
        }
        if (HasDriverWildcard(name)) {
            return {};
        }
        out.push_back(name);
    }
    return out;
}

std::string WithoutTrailingSlashes(std::string Folder) {
    while (Folder.size() > 1 && Folder.back() == '/') {
        Folder.pop_back();
    }
    return Folder;
}

}  // namespace

std::vector<TEngineRule> EngineRulesFor(const TFilter& Filter) {
    const std::uint32_t classes = ClassesOf(Filter.OperKinds());
    std::vector<TEngineRule> rules;
    // Process records keep the service's image cache true whatever the filter says.
    rules.push_back({VeskCategoryProcess, 0, u"/**"});
    if (classes == 0) {
        return rules;  // the kinds let nothing through: file records are never stored
    }
    std::vector<std::string> folders;
    for (const std::string& folder : Mappable(Filter.PathType(), Filter.PathNames())) {
        folders.push_back(WithoutTrailingSlashes(folder));
    }
    const std::vector<std::string> masks = Mappable(Filter.MaskType(), Filter.MaskNames());

    std::vector<std::string> patterns;
    const bool cross = !folders.empty() && !masks.empty() &&
                       folders.size() * masks.size() <= kMostPatterns;
    if (cross) {
        for (const std::string& folder : folders) {
            const std::string below = folder == "/" ? "/**" : folder + "/**";
            for (const std::string& mask : masks) {
                patterns.push_back(below + mask);
            }
            // The folder's own records, whose name a mask may match too.
            patterns.push_back("**" + folder);
        }
    } else if (!folders.empty()) {
        // The folder itself and everything below it (and, more broadly, its siblings that begin
        // with its name: the service's own check tells them apart).
        for (const std::string& folder : folders) {
            patterns.push_back(folder == "/" ? "/**" : folder + "**");
        }
    } else if (!masks.empty()) {
        for (const std::string& mask : masks) {
            patterns.push_back("**/" + mask);
        }
    } else {
        patterns.push_back("/**");  // every name: only the classes restrict
    }
    // Two settings can give one pattern; the table needs it once.
    std::sort(patterns.begin(), patterns.end());
    patterns.erase(std::unique(patterns.begin(), patterns.end()), patterns.end());
    for (const std::string& pattern : patterns) {
        std::optional<std::u16string> wide = Utf16(pattern);
        if (!wide) {
            // A setting that is not UTF-8 cannot be a rule: the classes alone, the service
            // checks the names.
            rules.resize(1);
            rules.push_back({VeskCategoryFileSystem, classes, u"/**"});
            return rules;
        }
        rules.push_back({VeskCategoryFileSystem, classes, std::move(*wide)});
    }
    return rules;
}

bool TEngineRules::Install(const std::vector<TEngineRule>& Rules, std::uint32_t* Error) {
    std::lock_guard lock(FLock);
    RemoveLocked();
    for (const TEngineRule& rule : Rules) {
        VeskGuid id{};
        if (!VeskCreateId(&id, 1) ||
            !VeskAddRule(id, rule.Pattern.c_str(), rule.Category, rule.Operations, kAnyProcess,
                         0)) {
            *Error = VeskGetErrorCode();
            // A part of the rules would be narrower than the filter: none at all is right.
            RemoveLocked();
            return false;
        }
        FInstalled.push_back(rule.Pattern);
    }
    return true;
}

void TEngineRules::Remove() {
    std::lock_guard lock(FLock);
    RemoveLocked();
}

void TEngineRules::RemoveLocked() {
    for (auto it = FInstalled.rbegin(); it != FInstalled.rend(); ++it) {
        VeskDeleteRule(it->c_str(), VeskRuleStoreMemory);
    }
    FInstalled.clear();
}

}  // namespace nimbrel::service
