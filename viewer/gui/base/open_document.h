#pragma once

#include <string_view>

namespace nimbrel {

// Opens a file or a web address with the desktop's default application for it. Raises
// std::runtime_error when the desktop cannot open it.
void OpenDocument(std::string_view Target);

}  // namespace nimbrel
