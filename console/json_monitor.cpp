// The monitor for programs: records as JSON lines on the output, the console's texts (progress,
// errors, hints, the endings) on the diagnostics, so that the output can go straight to jq.
#include "block_output.h"
#include "json_printer.h"
#include "live_modes.h"
#include "live_session.h"
#include "text_conversion.h"

namespace vesk::console {

ExitStatus RunJsonMonitor(const ConsoleIo& io, std::string_view filter,
                          std::u16string_view pattern) {
    const ConsoleIo texts{io.diagnostics, io.inputDescriptor, io.outputDescriptor,
                          io.catchStopSignals, io.diagnostics};
    LiveSession session(texts);
    session.SetRecordOutput(&io.output);
    if (!session.PrepareConsole()) {
        return kExitFailure;
    }
    const std::string lowerFilter = AsciiLowerCase(filter);
    // Records leave in large blocks (one write(2) per 64 KiB instead of one per line); a quiet
    // monitor's last lines follow at most 50 ms later. The printer, made after the blocks, is gone
    // before them; the blocks' thread starts after the console blocked the stop signals, which
    // only the main thread takes. The session flushes the blocks when the engine has stopped,
    // before it says what was dropped.
    BlockOutput records(io.output);
    session.SetRecordOutput(&records);
    // The printer outlives the engine, as in the console's monitor.
    JsonPrinter printer(records, lowerFilter, std::u16string(pattern));
    session.SetPrinter(&printer);
    if (!session.StartEngine(0, &LiveSession::PrintFileOperation, &LiveSession::PrintProcess)) {
        return kExitFailure;
    }
    if (!session.Activate()) {
        return kExitFailure;
    }
    texts.output.Write("  Press any key to exit...\r\n");
    // Operations lost while the monitor runs (the driver's queue full because the reader did not
    // keep up, a kernel buffer full) are said in the stream itself, once a second at most.
    // The driver counts from the activation, so everything it counts is this session's: starting
    // from what it says now would swallow what was lost before this loop's first look.
    // Each object splits what it says by kind and place, from the difference of two readings.
    VeskLostOperations said{};
    VeskLostOperations probe{};
    const bool countable = VeskGetLostOperationsByKind(&probe) != 0;
    Wake wake;
    while ((wake = session.Wait(countable ? 1000 : -1)) == Wake::Timeout) {
        VeskLostOperations lost{};
        if (VeskGetLostOperationsByKind(&lost) && lost.Total > said.Total) {
            VeskLostOperations since{};
            since.Total = lost.Total - said.Total;
            for (int p = 0; p < VeskLostPlaceCount; ++p) {
                for (int k = 0; k < VeskLostKindCount; ++k) {
                    const std::uint64_t now = lost.Lost[p][k];
                    since.Lost[p][k] = now > said.Lost[p][k] ? now - said.Lost[p][k] : 0;
                }
            }
            printer.PrintLost(since.Total, lost.Total, &since);
            said = lost;
        }
    }
    return session.Finish(wake);
}

}  // namespace vesk::console
