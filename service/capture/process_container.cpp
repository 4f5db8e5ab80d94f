/*
 * Turns the engine's process context into a TProcessContainer, builds from it the process name the
 * viewer shows, and tests capture-filter patterns against it.
 */
#include "capture/process_container.h"

#include "capture/record_mapping.h"
#include "server/name_wildcard.h"

namespace nimbrel::service {

namespace {

constexpr std::size_t kShortId = 12;

}  // namespace

std::optional<TProcessContainer> ContainerOfContext(const VeskProcessContext& Context) {
    // Runtime and id are both required; a missing name alone still gives a container, with Name
    // left empty.
    if (Context.Runtime == nullptr || Context.ContainerId == nullptr) {
        return std::nullopt;
    }
    TProcessContainer container{Utf8(Context.Runtime), Utf8(Context.ContainerId), {}};
    if (Context.ContainerName != nullptr) {
        container.Name = Utf8(Context.ContainerName);
    }
    return container;
}

std::string ProcessNameWithContainer(std::string_view Image,
                                     const std::optional<TProcessContainer>& Container) {
    std::string name(Image);
    if (Container) {
        // substr keeps an id shorter than kShortId whole.
        name += " [" + Container->Runtime + " " + Container->Id.substr(0, kShortId) + "]";
    }
    return name;
}

bool PatternNamesContainer(std::string_view Pattern, const TProcessContainer& Container) {
    const std::string prefix = Container.Runtime + ":";
    if (MatchesWildcard(prefix + Container.Id, Pattern)) {
        return true;
    }
    // An empty Name is skipped, so a pattern such as "*" cannot name a nameless container through
    // its name.
    return !Container.Name.empty() && (MatchesWildcard(prefix + Container.Name, Pattern) ||
                                       MatchesWildcard(Container.Name, Pattern));
}

}  // namespace nimbrel::service
