// The command line of veskd: the command word and its arguments, checked and dispatched.
#pragma once

#include <string>
#include <vector>

#include "console_io.h"
#include "exit_status.h"

namespace vesk::console {

// arguments: everything after the program's name. Every outcome, errors included, is text on
// the output; the result is the program's exit status.
ExitStatus RunCommandLine(const std::vector<std::string>& arguments, const ConsoleIo& io);

}  // namespace vesk::console
