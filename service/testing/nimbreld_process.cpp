/*
 * Runs nimbreld as a child process for tests and follows it with non-blocking waitpid polls. FPid
 * is the child's pid while it may still run and -1 once it has been reaped, so the destructor,
 * Wait and Stop find nothing left to kill or reap. FreeLoopbackPort gives a test a port to pass
 * before the child starts.
 */
#include "testing/nimbreld_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace nimbrel::service::testing {

using namespace std::chrono_literals;

// Binding port 0 lets the kernel pick an unused port, which getsockname reads back; -1 when either
// call fails.
int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

TNimbreldProcess::TNimbreldProcess(const std::vector<std::string>& Arguments,
                                   const std::string& LogFile) {
    std::vector<std::string> keep = Arguments;
    keep.insert(keep.begin(), "--foreground");
    // Started as root, nimbreld becomes its own account, which a test machine need not have:
    // the tests run it as root on purpose unless they name an account.
    if (geteuid() == 0 && std::find(keep.begin(), keep.end(), "--user") == keep.end()) {
        keep.insert(keep.end(), {"--user", "root"});
    }
    // NIMBRELD goes first as argv[0]; argv points into keep's strings, so keep must not change
    // before execv.
    keep.insert(keep.begin(), NIMBRELD);
    std::vector<char*> argv;
    for (std::string& argument : keep) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    FPid = fork();
    if (FPid == 0) {
        // A test that dies (a crash, a closed pipe) takes its service with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // When LogFile cannot be opened, the child keeps the test's own standard error.
        const int log = open(LogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (log >= 0) {
            dup2(log, STDERR_FILENO);
        }
        execv(NIMBRELD, argv.data());
        // _exit, not exit: the forked copy of the test must not run its atexit handlers or flush
        // its copied stdio buffers. 127 marks the failed exec.
        _exit(127);
    }
}

TNimbreldProcess::~TNimbreldProcess() {
    if (FPid > 0) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
}

bool TNimbreldProcess::WaitForPort(int Port) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
        // A child that already ended, for example on a bad argument, is reaped here, so the wait
        // stops at once instead of probing the port for 30 s.
        if (FPid <= 0 || waitpid(FPid, nullptr, WNOHANG) == FPid) {
            FPid = -1;
            return false;
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(Port));
        const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (open) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

int TNimbreldProcess::Wait() {
    const auto until = std::chrono::steady_clock::now() + 30s;
    int status = 0;
    while (FPid > 0 && std::chrono::steady_clock::now() < until) {
        if (waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = -1;
            // A child ended by a signal reports -1, the same as a timeout.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

int TNimbreldProcess::Stop(int Signal) {
    if (FPid <= 0) {
        return -1;
    }
    // When Wait times out, FPid stays set, so the destructor still kills the child with SIGKILL
    // and reaps it.
    kill(FPid, Signal);
    return Wait();
}

}  // namespace nimbrel::service::testing
