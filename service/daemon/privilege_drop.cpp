/*
 * Lets nimbreld, started as root, give up root for a named account. If not root it returns at once
 * with nothing changed. It first hands the state directory tree to the account, then takes the
 * account's supplementary groups, group and user id in that order, and finally checks that root
 * cannot be taken back. Every failure ends in std::runtime_error, and the returned TPrivilegeDrop
 * tells the caller what to log.
 */
#include "daemon/privilege_drop.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace nimbrel::service {
namespace {

// Reads errno when it throws, so it must follow the failing call directly, before anything else
// can change errno.
[[noreturn]] void Fail(const std::string& What) {
    throw std::runtime_error(What + ": " + std::strerror(errno));
}

// The directory and what lies in it (symbolic links themselves, never what they point to).
void GiveTree(const std::string& Directory, uid_t User, gid_t Group) {
    // lchown changes a symbolic link itself, so a link inside the state directory never hands its
    // target to the account.
    if (lchown(Directory.c_str(), User, Group) != 0) {
        Fail("Cannot give " + Directory + " to the service's account");
    }
    std::error_code error;
    for (auto at = std::filesystem::recursive_directory_iterator(Directory, error);
         !error && at != std::filesystem::recursive_directory_iterator(); at.increment(error)) {
        const std::string path = at->path().string();
        if (lchown(path.c_str(), User, Group) != 0) {
            Fail("Cannot give " + path + " to the service's account");
        }
    }
    if (error) {
        throw std::runtime_error("Cannot read " + Directory + ": " + error.message());
    }
}

}  // namespace

TPrivilegeDrop DropPrivileges(const std::string& User, const std::string& StateDir) {
    TPrivilegeDrop result;
    // When the process is not root, Dropped stays false and Note empty, so there is nothing to
    // log.
    if (geteuid() != 0) {
        return result;
    }
    if (User == "root") {
        result.Note =
            "Running as root (--user root): the service parses network input with every "
            "privilege";
        return result;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    const int error = getpwnam_r(User.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // A null result covers both a missing account and a failed lookup, and both are reported the
    // same way.
    if (found == nullptr) {
        errno = error;
        throw std::runtime_error(
            "Started as root, nimbreld runs as the account \"" + User +
            "\", which does not exist: install the package (it makes the account nimbrel), make "
            "the account (adduser --system --group " +
            User + "; adduser " + User + " vesk), or name another with --user");
    }
    const uid_t uid = entry.pw_uid;
    const gid_t gid = entry.pw_gid;
    if (uid == 0) {
        throw std::runtime_error("The account \"" + User + "\" is root: name an unprivileged one");
    }
    // The tree must change owner while still root; after setuid, chown on root's files would be
    // denied.
    GiveTree(StateDir, uid, gid);
    // The group changes need root, so they come before setuid. Done afterwards they would fail or
    // leave root's groups in place.
    if (initgroups(entry.pw_name, gid) != 0) {
        Fail("Cannot take the groups of " + User);
    }
    if (setgid(gid) != 0) {
        Fail("Cannot take the group of " + User);
    }
    if (setuid(uid) != 0) {
        Fail("Cannot become " + User);
    }
    // For good: a process that could take root back would gain nothing by the switch.
    if (setuid(0) == 0 || geteuid() == 0) {
        throw std::runtime_error("Root privileges could not be given up");
    }
    result.Dropped = true;
    result.Note = "Started as root: running as " + User + " (uid " + std::to_string(uid) + ")";
    return result;
}

}  // namespace nimbrel::service
