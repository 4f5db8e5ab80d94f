// The installation utility's command line: "/ask", "/silent" and "/uninstall" in any case; other
// arguments are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::setup {

inline constexpr std::uint32_t kOptionSilent = 1;     // no message box after success
inline constexpr std::uint32_t kOptionNoConfirm = 2;  // do not ask first (cleared by "/ask")
inline constexpr std::uint32_t kOptionUninstall = 4;  // remove instead of installing

// The option flags of the arguments (without the program name); initially kOptionNoConfirm.
std::uint32_t ParseOptions(const std::vector<std::string>& Arguments);

}  // namespace vesk::setup
