// The installation utility: installs and loads the engine driver vesk.sys lying next to it, or
// removes it, speaking only through message boxes; its result is an error code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "setup_boxes.h"

namespace vesk::setup {

inline constexpr std::uint32_t kCancelledByUser = 1223;  // the user answered No

// Runs the utility with its arguments (without the program name). ProgramDirectory is where the
// utility's own executable lies. Returns 0, kCancelledByUser or the error code shown.
std::uint32_t RunSetup(const std::vector<std::string>& Arguments,
                       const std::filesystem::path& ProgramDirectory, ISetupBoxes& Boxes);

// The texts of the boxes.
std::string ConfirmText(bool Uninstall);
std::string SuccessText(bool Uninstall);
std::string PrivilegeErrorText(std::uint32_t Code);
std::string FailureText(std::uint32_t Code);

// A process exit status carries 8 bits: the code's low byte, except that a failure whose low
// byte is 0 exits with 1, so that no failure reads as success.
int ExitStatusOf(std::uint32_t Code);

}  // namespace vesk::setup
