// What the settings' filter lets the service record: folders (a path is in a folder when it is
// the folder or lies below it), file name masks (wildcards * and ?), process names (matched
// against the image's file name or its full path, also with wildcards; for a process in a
// container also against the name the viewer shows, "nginx [docker 3f2a9c1b7e4d]", and the
// container's own forms, process_container.h: "docker:*", "podman:web", "web") and operation kinds.
//
// A list that is empty restricts nothing, whether it includes or excludes; the kinds restrict
// always (an empty set records nothing).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "capture/process_container.h"
#include "settings/filter.h"
#include "tree/oper_kind.h"

namespace nimbrel::service {

class TCaptureFilter {
  public:
    TCaptureFilter() : FKinds(TOperKinds::FromMask(0x1FE)) {}
    explicit TCaptureFilter(const TFilter& Filter);

    // Process: the image's path; Container: where it runs, nullptr for no container.
    bool Passes(std::string_view Path, std::string_view Process, TOperKind Kind,
                const TProcessContainer* Container = nullptr) const;

  private:
    struct TList {
        bool Exclusive = false;
        std::vector<std::string> Names;
    };

    static bool Allowed(const TList& List, bool AnyMatches);

    TList FPaths, FMasks, FProcs;
    TOperKinds FKinds;
};

}  // namespace nimbrel::service
