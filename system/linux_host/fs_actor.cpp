// A small program the Linux face's tests run as a child process: it performs a script of file
// operations given as arguments, one operation per argument ("write f.txt hello"), in the
// directory given by --dir, optionally as another user (--as uid:gid), and prints one line per
// operation: its name, then "ok" (with what it read) or the errno's name. "exit N" ends it with
// that status; a failing operation does not stop the script.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> Split(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

mode_t Mode(const std::string& octal) {
    return static_cast<mode_t>(std::strtoul(octal.c_str(), nullptr, 8));
}

// Runs one operation: 0 or the errno; *output gets what it read.
int Perform(const std::vector<std::string>& w, std::string* output) {
    const std::string& op = w[0];
    auto arg = [&](std::size_t i) -> const char* { return i < w.size() ? w[i].c_str() : ""; };
    auto check = [](int result) { return result < 0 ? errno : 0; };
    if (op == "create") {  // create PATH MODE: O_CREAT | O_EXCL
        const int fd = open(arg(1), O_WRONLY | O_CREAT | O_EXCL, Mode(arg(2)));
        return fd < 0 ? errno : check(close(fd));
    }
    if (op == "write" || op == "append") {  // write PATH TEXT: create or truncate, write, close
        const int flags = O_WRONLY | O_CREAT | (op == "write" ? O_TRUNC : O_APPEND);
        const int fd = open(arg(1), flags, 0644);
        if (fd < 0) {
            return errno;
        }
        const std::string text = arg(2);
        const ssize_t put = write(fd, text.data(), text.size());
        const int error = put < 0 ? errno : 0;
        close(fd);
        return error;
    }
    if (op == "fill") {  // fill PATH BYTES: create or truncate, one write of BYTES bytes, close
        const int fd = open(arg(1), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            return errno;
        }
        std::string bytes(std::strtoul(arg(2), nullptr, 10), '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>('a' + i % 26);
        }
        const ssize_t put = write(fd, bytes.data(), bytes.size());
        const int error = put < 0 ? errno : put != static_cast<ssize_t>(bytes.size()) ? EIO : 0;
        close(fd);
        return error;
    }
    if (op == "mkfifo") {  // mkfifo PATH MODE (the umask does not mask it)
        const int error = check(mkfifo(arg(1), Mode(arg(2))));
        return error != 0 ? error : check(chmod(arg(1), Mode(arg(2))));
    }
    if (op == "open") {  // open PATH HOW: r, w, rw, each with "n" for O_NONBLOCK; then close
        const std::string how = arg(2);
        const bool nonblocking = how.ends_with("n");
        const std::string access = nonblocking ? how.substr(0, how.size() - 1) : how;
        const int flags = (access == "rw" ? O_RDWR : access == "w" ? O_WRONLY : O_RDONLY) |
                          (nonblocking ? O_NONBLOCK : 0);
        const int fd = open(arg(1), flags);
        return fd < 0 ? errno : check(close(fd));
    }
    if (op == "reopen") {  // reopen PATH HOW: O_PATH first, then HOW through /proc/self/fd
        const int path = open(arg(1), O_PATH);
        if (path < 0) {
            return errno;
        }
        const std::string how = arg(2);
        const int flags = (how == "rw" ? O_RDWR : how == "w" ? O_WRONLY : O_RDONLY) | O_NONBLOCK;
        const int fd = open(("/proc/self/fd/" + std::to_string(path)).c_str(), flags);
        const int error = fd < 0 ? errno : check(close(fd));
        close(path);
        return error;
    }
    if (op == "read") {
        const int fd = open(arg(1), O_RDONLY);
        if (fd < 0) {
            return errno;
        }
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        const int error = got < 0 ? errno : 0;
        if (got > 0) {
            output->assign(buffer, static_cast<std::size_t>(got));
        }
        close(fd);
        return error;
    }
    if (op == "fsync") {  // fsync PATH TEXT: write then fsync before closing
        const int fd = open(arg(1), O_WRONLY | O_APPEND);
        if (fd < 0) {
            return errno;
        }
        const std::string text = arg(2);
        int error = write(fd, text.data(), text.size()) < 0 ? errno : 0;
        if (error == 0) {
            error = check(fsync(fd));
        }
        close(fd);
        return error;
    }
    if (op == "umask") {  // umask MODE: for what follows
        umask(Mode(arg(1)));
        return 0;
    }
    if (op == "unlinked-fstat") {  // unlinked-fstat PATH: open, unlink, fstat; links and size
        const int fd = open(arg(1), O_RDWR | O_CREAT, 0644);
        if (fd < 0) {
            return errno;
        }
        int error = write(fd, "four", 4) < 0 ? errno : check(unlink(arg(1)));
        struct stat st {};
        if (error == 0) {
            error = check(fstat(fd, &st));
        }
        close(fd);
        *output = "links " + std::to_string(st.st_nlink) + " size " + std::to_string(st.st_size);
        return error;
    }
    if (op == "deep") {  // deep NAME: directories of NAME entered one by one until the path
                         // from the start is 5000 characters long; at the bottom a file made,
                         // changed, renamed and linked by short names, then from 2000 deep by a
                         // relative path of 3000 characters; everything removed again
        const std::string name = arg(1);
        std::vector<std::string> below2000;  // the names below 2000 characters deep
        std::size_t depth = 0;
        int error = 0;
        while (error == 0 && depth < 5000) {
            error = mkdir(name.c_str(), 0755) == 0 && chdir(name.c_str()) == 0 ? 0 : errno;
            depth += name.size() + 1;
            if (depth > 2000) {
                below2000.push_back(name);
            }
        }
        const int fd = error == 0 ? open("f", O_WRONLY | O_CREAT, 0644) : -1;
        error = error != 0 ? error : (fd < 0 ? errno : check(close(fd)));
        error = error != 0 ? error : check(chmod("f", 0600));
        error = error != 0 ? error : check(truncate("f", 1));
        error = error != 0 ? error : check(rename("f", "g"));
        error = error != 0 ? error : check(link("g", "h"));
        error = error != 0 ? error : check(unlink("h"));
        std::string relative;
        for (const std::string& part : below2000) {
            relative += part + "/";
        }
        for (std::size_t i = 0; error == 0 && i < below2000.size(); ++i) {
            error = check(chdir(".."));
        }
        struct stat st {};
        error = error != 0 ? error : check(chmod((relative + "g").c_str(), 0640));
        error = error != 0 ? error : check(stat((relative + "g").c_str(), &st));
        const int again = error == 0 ? open((relative + "g").c_str(), O_RDONLY) : -1;
        error = error != 0 ? error : (again < 0 ? errno : check(close(again)));
        *output = "mode " + std::to_string(st.st_mode & 0777) + " size " + std::to_string(st.st_size);
        // Back down and out again, removing everything.
        if (chdir(relative.c_str()) == 0) {
            (void)unlink("g");
            while (depth > 0 && chdir("..") == 0) {
                (void)rmdir(name.c_str());
                depth -= name.size() + 1;
            }
        }
        return error;
    }
    if (op == "mode") {  // mode PATH: its permission bits
        struct stat st {};
        if (lstat(arg(1), &st) != 0) {
            return errno;
        }
        char text[16];
        std::snprintf(text, sizeof text, "%o", st.st_mode & 07777);
        *output = text;
        return 0;
    }
    if (op == "setsid") {  // a session of its own, with its id as output
        const pid_t session = setsid();
        if (session < 0) {
            return errno;
        }
        *output = std::to_string(session);
        return 0;
    }
    if (op == "rename") {
        return check(rename(arg(1), arg(2)));
    }
    if (op == "rename-noreplace") {
        return check(renameat2(AT_FDCWD, arg(1), AT_FDCWD, arg(2), RENAME_NOREPLACE));
    }
    if (op == "exchange") {
        return check(renameat2(AT_FDCWD, arg(1), AT_FDCWD, arg(2), RENAME_EXCHANGE));
    }
    if (op == "timed-pwrites") {
        // timed-pwrites PATH COUNT CLOCKS: COUNT one-byte writes at offsets 0, 1, ... of an open
        // descriptor, each between two readings of CLOCK_REALTIME (100 ns since 1601, as the
        // records' times), written to CLOCKS as pairs of 64-bit numbers.
        const int fd = open(arg(1), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            return errno;
        }
        const long count = std::strtol(arg(2), nullptr, 10);
        std::vector<std::int64_t> clocks(static_cast<std::size_t>(2 * count));
        const auto reading = [] {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            return (static_cast<std::int64_t>(now.tv_sec) + 11'644'473'600LL) * 10'000'000LL +
                   now.tv_nsec / 100;
        };
        for (long i = 0; i < count; ++i) {
            clocks[2 * i] = reading();
            if (pwrite(fd, "x", 1, i) != 1) {
                const int error = errno;
                close(fd);
                return error;
            }
            clocks[2 * i + 1] = reading();
        }
        close(fd);
        std::ofstream out(arg(3), std::ios::binary);
        out.write(reinterpret_cast<const char*>(clocks.data()),
                  static_cast<std::streamsize>(clocks.size() * sizeof(std::int64_t)));
        return out ? 0 : EIO;
    }
    if (op == "pwrite" || op == "pread") {  // pwrite PATH OFFSET TEXT, pread PATH OFFSET LENGTH
        const bool writing = op == "pwrite";
        const int fd = open(arg(1), writing ? O_WRONLY : O_RDONLY);
        if (fd < 0) {
            return errno;
        }
        const off_t offset = std::atoll(arg(2));
        std::string text = arg(3);
        if (!writing) {
            text.assign(static_cast<std::size_t>(std::atoll(arg(3))), '\0');
        }
        const ssize_t moved = writing ? pwrite(fd, text.data(), text.size(), offset)
                                      : pread(fd, text.data(), text.size(), offset);
        const int error = moved < 0 ? errno : 0;
        if (!writing && moved > 0) {
            output->assign(text.data(), static_cast<std::size_t>(moved));
        }
        close(fd);
        return error;
    }
    if (op == "hold") {  // hold PATH: open it and keep it open until the program ends
        return open(arg(1), O_RDONLY) < 0 ? errno : 0;
    }
    if (op == "link") {
        return check(link(arg(1), arg(2)));
    }
    if (op == "pause") {  // pause MS
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg(1))));
        return 0;
    }
    if (op == "unlink") {
        return check(unlink(arg(1)));
    }
    if (op == "mkdir") {
        return check(mkdir(arg(1), Mode(arg(2))));
    }
    if (op == "rmdir") {
        return check(rmdir(arg(1)));
    }
    if (op == "symlink") {  // symlink TARGET PATH
        return check(symlink(arg(1), arg(2)));
    }
    if (op == "readlink") {
        char target[4096];
        const ssize_t length = readlink(arg(1), target, sizeof target);
        if (length < 0) {
            return errno;
        }
        output->assign(target, static_cast<std::size_t>(length));
        return 0;
    }
    if (op == "truncate") {
        return check(truncate(arg(1), std::atoll(arg(2))));
    }
    if (op == "chmod") {
        return check(chmod(arg(1), Mode(arg(2))));
    }
    // The "l" forms act on a symbolic link itself, not on what it points to.
    const bool onLink = op.starts_with("l");
    if (op == "chown" || op == "lchown") {
        return check((onLink ? lchown : chown)(arg(1), static_cast<uid_t>(std::atol(arg(2))),
                                               static_cast<gid_t>(std::atol(arg(3)))));
    }
    if (op == "utimes") {  // utimes PATH ATIME MTIME (seconds)
        const timespec times[2] = {{std::atol(arg(2)), 0}, {std::atol(arg(3)), 0}};
        return check(utimensat(AT_FDCWD, arg(1), times, 0));
    }
    if (op == "setxattr" || op == "lsetxattr") {
        return check((onLink ? lsetxattr : setxattr)(arg(1), arg(2), arg(3), std::strlen(arg(3)), 0));
    }
    if (op == "removexattr" || op == "lremovexattr") {
        return check((onLink ? lremovexattr : removexattr)(arg(1), arg(2)));
    }
    if (op == "getxattr" || op == "lgetxattr") {
        char value[4096];
        const ssize_t length = (onLink ? lgetxattr : getxattr)(arg(1), arg(2), value, sizeof value);
        if (length < 0) {
            return errno;
        }
        output->assign(value, static_cast<std::size_t>(length));
        return 0;
    }
    if (op == "fallocate") {
        const int fd = open(arg(1), O_WRONLY);
        if (fd < 0) {
            return errno;
        }
        const int error = posix_fallocate(fd, 0, std::atoll(arg(2)));
        close(fd);
        return error;
    }
    if (op == "stat") {
        struct stat st {};
        if (lstat(arg(1), &st) != 0) {
            return errno;
        }
        *output = std::to_string(st.st_mode) + ":" + std::to_string(st.st_uid) + ":" +
                  std::to_string(st.st_gid) + ":" + std::to_string(st.st_size);
        return 0;
    }
    if (op == "list") {
        // Directory listings are queries: they work through the volume like everything else.
        std::string names;
        std::vector<std::string> sorted;
        if (auto* dir = opendir(arg(1))) {
            while (auto* entry = readdir(dir)) {
                sorted.push_back(entry->d_name);
            }
            closedir(dir);
        } else {
            return errno;
        }
        std::sort(sorted.begin(), sorted.end());
        for (const auto& n : sorted) {
            names += n + ",";
        }
        *output = names;
        return 0;
    }
    return EINVAL;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    for (; first + 1 < argc; first += 2) {
        const std::string option = argv[first];
        if (option == "--dir") {
            if (chdir(argv[first + 1]) != 0) {
                std::perror("chdir");
                return 100;
            }
        } else if (option == "--as") {
            unsigned uid = 0, gid = 0;
            if (std::sscanf(argv[first + 1], "%u:%u", &uid, &gid) != 2 || setgroups(0, nullptr) != 0 ||
                setgid(gid) != 0 || setuid(uid) != 0) {
                std::perror("dropping privileges");
                return 101;
            }
        } else {
            break;
        }
    }
    umask(022);
    for (int i = first; i < argc; ++i) {
        const std::vector<std::string> words = Split(argv[i]);
        if (words.empty()) {
            continue;
        }
        if (words[0] == "exit") {
            std::fflush(stdout);
            return words.size() > 1 ? std::atoi(words[1].c_str()) : 0;
        }
        std::string output;
        const int error = Perform(words, &output);
        std::printf("%s %s%s%s\n", words[0].c_str(), error == 0 ? "ok" : strerrorname_np(error),
                    output.empty() ? "" : " ", output.c_str());
    }
    return 0;
}
