// nimbreld itself, run by a test as a child process in the foreground.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace nimbrel::service::testing {

// A TCP port on the loopback address that was free a moment ago.
int FreeLoopbackPort();

class TNimbreldProcess {
  public:
    // Starts NIMBRELD with Arguments (after "--foreground"); standard error goes to LogFile.
    TNimbreldProcess(const std::vector<std::string>& Arguments, const std::string& LogFile);
    ~TNimbreldProcess();  // kills it when it still runs
    TNimbreldProcess(const TNimbreldProcess&) = delete;
    TNimbreldProcess& operator=(const TNimbreldProcess&) = delete;

    // Waits up to 30 s until Port accepts connections; false when the process ended first.
    bool WaitForPort(int Port);
    // Sends Signal and waits up to 30 s: the exit code, or -1 (killed by a signal, or hung).
    int Stop(int Signal);
    // Waits up to 30 s for the process to end by itself: the exit code, or -1.
    int Wait();
    pid_t Pid() const { return FPid; }

  private:
    pid_t FPid = -1;
};

}  // namespace nimbrel::service::testing
