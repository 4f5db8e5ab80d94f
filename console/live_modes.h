// The two live modes: the monitor, which prints every record that passes a class filter and a
// name pattern, and the statistics screen, which redraws the driver's counters once a second.
// Both return when stopped by a key, a signal or an engine error, with the exit status
// (exit_status.h): a failure to start, or an engine error that stopped the mode, is 1.
#pragma once

#include <string_view>

#include "console_io.h"
#include "exit_status.h"

namespace vesk::console {

// filter: class letters (any case), "*" or empty; pattern: name patterns separated by ";",
// "*" or empty.
ExitStatus RunMonitor(const ConsoleIo& io, std::string_view filter, std::u16string_view pattern);

// The monitor for programs: one JSON object per record on io.output (nothing else goes there);
// the texts of the console, errors included, go to io.diagnostics.
ExitStatus RunJsonMonitor(const ConsoleIo& io, std::string_view filter,
                          std::u16string_view pattern);

ExitStatus RunStatisticsScreen(const ConsoleIo& io);

}  // namespace vesk::console
