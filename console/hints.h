// What a Linux user should do about a failure: lines printed after the error and its code, each on
// its own line, so the messages and codes stay exactly as they are and scripts that read them
// keep working.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::console {

// What the failing command was doing with the engine.
enum class HintSituation {
    UseDriver,  // connecting to the driver: mon, stat, rule
    Load,
    Unload,
    Register,  // install, uninstall
};

// "  Hint: ...\r\n" lines for this Win32 code, or "" when there is nothing useful to add.
// runDirectory is where the host writes host.log.
std::string HintFor(HintSituation situation, std::uint32_t code, std::string_view runDirectory);

// After a load: a line for every configured volume whose directory is not there (the host
// attaches the others and leaves it alone). isDirectory answers for one directory.
std::string MissingVolumeHints(const std::vector<std::string>& volumes,
                               const std::function<bool(const std::string&)>& isDirectory);

// A registered image the host will refuse to load, with the fault image_trust.h found.
std::string ImageNotTrustedHint(const std::string& image, const std::string& fault);

// The port is held by another client, described as "nimbreld (pid 812)".
std::string BusyPortHint(std::string_view holder);

// After a load: a line for every observed volume the host interposed instead, because this
// kernel cannot observe (reason).
std::string InterposedInsteadHints(const std::vector<std::string>& volumes, const std::string& reason);

// The same for this machine's configuration and run directory.
std::string MissingVolumeHintsForThisMachine();
std::string InterposedInsteadHintsForThisMachine();
std::string HintForThisMachine(HintSituation situation, std::uint32_t code);

}  // namespace vesk::console
