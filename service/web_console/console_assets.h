// The web console's files (page, script modules, style sheet), compiled into the program from
// service/web_console/assets/ by embed_assets.cmake.
#pragma once

#include <string_view>

namespace nimbrel::service {

struct TConsoleAsset {
    std::string_view Name;  // the file's name in assets/, e.g. "app.js"
    std::string_view MediaType;
    std::string_view Content;
};

// The file of that name, or null.
const TConsoleAsset* FindConsoleAsset(std::string_view Name);

}  // namespace nimbrel::service
