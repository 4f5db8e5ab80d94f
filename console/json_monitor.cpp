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
    if (!session.PrepareConsole()) {
        return kExitFailure;
    }
    const std::string lowerFilter = AsciiLowerCase(filter);
    // Records leave in large blocks; the printer, made after the blocks, is gone before them.
    BlockOutput records(io.output);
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
    Wake wake;
    while ((wake = session.Wait(-1)) == Wake::Timeout) {
    }
    return session.Finish(wake);
}

}  // namespace vesk::console
