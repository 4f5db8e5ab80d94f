// What a command works with: the text output, the terminal's input and output descriptors,
// whether the live modes take over the stop signals (the program does; tests that run a mode in
// their own process do not), and where the console's texts go when the output carries records for
// programs (standard error in the program; the same output when nothing else is asked).
#pragma once

#include "output.h"

namespace vesk::console {

struct ConsoleIo {
    Output& output;
    int inputDescriptor;
    int outputDescriptor;
    bool catchStopSignals;
    Output& diagnostics;
};

}  // namespace vesk::console
