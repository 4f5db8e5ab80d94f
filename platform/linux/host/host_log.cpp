#include "host_log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

namespace vesk_host {

namespace {

// Owned by StartHostLog and StopHostLog, which run on the main thread only.
struct LogState {
    int file = -1;        // the log file (what standard error was)
    int pipeRead = -1;
    int stop = -1;        // eventfd: the main thread asks the reader to drain and end
    std::string path;
    std::thread reader;
};
LogState g_log;
// Whether lines go through the reader (they then get their time stamps there).
std::atomic<bool> g_active{false};

void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // a full disk must not stop the host
        }
        done += static_cast<std::size_t>(n);
    }
}

// The file grew past the limit: it becomes host.log.1, and a new one takes its place.
void RotateIfFull(LogState& log) {
    struct stat status;
    if (fstat(log.file, &status) != 0 || status.st_size < kLimitBytes) {
        return;
    }
    const std::string old = log.path + ".1";
    if (::rename(log.path.c_str(), old.c_str()) != 0) {
        return;
    }
    const int fresh = ::open(log.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                             status.st_mode & 07777);
    if (fresh < 0) {
        return;  // go on in the renamed file
    }
    ::close(log.file);
    log.file = fresh;
}

void ReadLines(LogState* log) {
    std::string pending;
    char buffer[8192];
    bool stopping = false;
    while (true) {
        pollfd fds[2] = {{log->pipeRead, POLLIN, 0}, {log->stop, POLLIN, 0}};
        // Once asked to stop, only what is already in the pipe is read.
        const int ready = ::poll(fds, stopping ? 1 : 2, stopping ? 0 : -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (!stopping && ready > 0 && (fds[1].revents & POLLIN) != 0) {
            stopping = true;
            continue;
        }
        if (ready <= 0 || (fds[0].revents & (POLLIN | POLLHUP)) == 0) {
            break;
        }
        const ssize_t n = ::read(log->pipeRead, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        std::string out;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1) {
            out += HostLogTime() + " " + pending.substr(start, end + 1 - start);
        }
        pending.erase(0, start);
        if (!out.empty()) {
            WriteAll(log->file, out);
            RotateIfFull(*log);
        }
    }
    if (!pending.empty()) {
        WriteAll(log->file, HostLogTime() + " " + pending + "\n");
    }
}

}  // namespace

std::string HostLogTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
}

void HostLogLine(const std::string& text) {
    // Through the log thread the time is added there; straight to a terminal it is added here.
    const std::string line = "vesk-host: " + text + "\n";
    std::fflush(stderr);
    WriteAll(STDERR_FILENO, g_active.load() ? line : HostLogTime() + " " + line);
}

void StartHostLog() {
    if (g_log.file >= 0) {
        return;
    }
    struct stat status;
    if (fstat(STDERR_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) {
        return;
    }
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/fd/2", path, sizeof path - 1);
    if (length <= 0) {
        return;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    const int file = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    if (file < 0 || stop < 0 || ::dup2(pipeFds[1], STDERR_FILENO) < 0) {
        for (int fd : {pipeFds[0], pipeFds[1], file, stop}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        return;
    }
    ::close(pipeFds[1]);
    g_log.file = file;
    g_log.pipeRead = pipeFds[0];
    g_log.stop = stop;
    g_log.path.assign(path, static_cast<std::size_t>(length));
    g_log.reader = std::thread(ReadLines, &g_log);
    g_active.store(true);
}

void StopHostLog() {
    if (g_log.file < 0) {
        return;
    }
    std::fflush(stderr);
    g_active.store(false);
    // Standard error is the file again; a child that still holds the pipe cannot keep the reader
    // waiting, since it is told to stop once the pipe is empty.
    ::dup2(g_log.file, STDERR_FILENO);
    const std::uint64_t one = 1;
    (void)!::write(g_log.stop, &one, sizeof one);
    g_log.reader.join();
    ::close(g_log.pipeRead);
    ::close(g_log.stop);
    ::close(g_log.file);
    g_log = LogState{};
}

}  // namespace vesk_host
