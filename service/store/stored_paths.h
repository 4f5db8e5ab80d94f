// How the stores cut a full path into the tree's nodes and put a node's path together again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::service {

// The path's components: "/" first for an absolute path, then every non-empty component.
std::vector<std::string_view> PathComponents(std::string_view Path);

// Parent's path with Name below it (Name alone under an empty parent, the root's "/" kept single).
std::string JoinPath(const std::string& Parent, std::string_view Name);

}  // namespace nimbrel::service
