// The marks a running viewer leaves so that other programs (an installer that must not replace
// the files of a running viewer) can tell that one runs. They never stop a second viewer.
//
// Each mark is a lock file held with a shared lock for the life of the process: any number of
// viewers hold it together, and a program that wants to know takes the exclusive lock without
// waiting, which fails while a viewer runs. The kernel drops the lock when the process ends, also
// when it crashes, so a mark never outlives its viewer. Two marks, as two scopes:
//   the user's session  $XDG_RUNTIME_DIR/Tallowmere Nimbrel.lock (else the user's temp directory)
//   the whole machine   /tmp/Tallowmere Nimbrel.lock, readable and writable by every user.
#pragma once

#include <filesystem>
#include <vector>

namespace nimbrel {

inline constexpr const char* InstanceMarkName = "Tallowmere Nimbrel";

class TInstanceMarker {
  public:
    // Takes the shared lock on each mark in Directories (created when missing). A mark that
    // cannot be made is left out: the viewer runs without it.
    explicit TInstanceMarker(const std::vector<std::filesystem::path>& Directories);
    ~TInstanceMarker();

    TInstanceMarker(const TInstanceMarker&) = delete;
    TInstanceMarker& operator=(const TInstanceMarker&) = delete;

    // How many marks are held.
    int Held() const { return static_cast<int>(FDescriptors.size()); }

    // The session's and the machine's directories.
    static std::vector<std::filesystem::path> DefaultDirectories();

    // True while some process holds the mark in Directory.
    static bool IsRunning(const std::filesystem::path& Directory);

  private:
    std::vector<int> FDescriptors;
};

}  // namespace nimbrel
