// The exit status of veskd, for the scripts and service managers that run it. The printed texts
// say what went wrong; the status says only whether it did, and whose fault it was.
//
//   0  the command did what it was asked (a live mode ended by a key, Ctrl+C or a close)
//   1  the command failed: the engine, the driver or the system refused or broke off (a live mode
//      ended by an engine error included)
//   2  the command line was wrong: unknown command, missing or redundant arguments, an unknown
//      rule store or filter; nothing was done
#pragma once

namespace vesk::console {

enum ExitStatus : int {
    kExitSuccess = 0,
    kExitFailure = 1,
    kExitUsage = 2,
};

}  // namespace vesk::console
