// Whether a driver image may be loaded: the host runs the image as root, so whoever can change
// the file, or any directory on its way, could run code as root at the next load. The image and
// every directory above it must belong to root and be writable by no one else (the rule sshd
// applies to its keys). A directory that others may write is accepted only with the sticky bit
// (as /tmp): there no one but root can rename or remove the root-owned entry inside it.
#pragma once

#include <sys/types.h>

#include <string>

namespace vesk_host {

// True when the image at path passes. Otherwise false and *fault names the path that fails and
// why, as a sentence: "/home/u/build/lib/vesk.sys belongs to uid 1000, not root".
// fd, when not -1, is an open descriptor of the image: its own status is checked instead of the
// name's, so the file checked is the file then loaded.
bool ImageIsTrusted(const std::string& path, int fd, std::string* fault);

}  // namespace vesk_host
