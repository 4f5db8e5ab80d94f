/*
 * Takes a live mode through preparing the console, starting and activating the engine, waiting,
 * and ending. One StopFlag records which stop came first. Activate, Finish, FinishAfterFailure and
 * StatusCallback each call TrySet, and a false result is read as another path having stopped
 * first, which decides the ending printed and the exit status. StatusCallback does not stop the
 * engine itself: it records the reason and raises the terminal's interrupt, and the main thread
 * then calls VeskUninitialize. At a stop, outputs wait at most kStopGrace, and their dropped
 * writes are summed and reported on diagnostics.
 */
#include "live_session.h"

#include <cinttypes>
#include <chrono>

#include "hints.h"
#include "printer.h"

namespace vesk::console {

namespace {

// How long a stop lets an output take its last texts before dropping them.
constexpr std::chrono::milliseconds kStopGrace{250};

}  // namespace

LiveSession::LiveSession(const ConsoleIo& io)
    : output_(io.output),
      diagnostics_(io.diagnostics),
      terminal_(io.inputDescriptor, io.outputDescriptor),
      catchStopSignals_(io.catchStopSignals) {}

bool LiveSession::PrepareConsole() {
    output_.Write("Monitoring.\r\n  Preparing console...\r\n");
    if (const std::uint32_t error = terminal_.PrepareInput(); error != 0) {
        output_.Write("  ERROR: console mode could not be changed.\r\n");
        output_.Print("         Win32 error code = %u\r\n", error);
        return false;
    }
    if (const std::uint32_t error = terminal_.InstallStopHandler(catchStopSignals_); error != 0) {
        output_.Write("  ERROR: control handler was not installed.\r\n");
        output_.Print("         Win32 error code = %u\r\n", error);
        return false;
    }
    // records_ is registered only if SetRecordOutput came before this call. It may be null, or the
    // same object as output_; registering a descriptor twice on a DescriptorOutput is harmless,
    // since a slot already holding it is kept.
    for (Output* output : {&output_, records_}) {
        if (output != nullptr) {
            output->GiveUpWhenReadable(terminal_.SignalDescriptor());
            output->GiveUpWhenReadable(terminal_.InterruptDescriptor());
        }
    }
    return true;
}

void LiveSession::StopWaitingForOutputs() {
    output_.StopWaiting(kStopGrace);
    if (records_ != nullptr) {
        records_->StopWaiting(kStopGrace);
    }
}

void LiveSession::ReportDroppedOutput() {
    // Flushing first lets anything the records output still holds be written, or dropped and
    // counted, before the counts below are read.
    if (records_ != nullptr) {
        records_->Flush();
    }
    Output::Dropped dropped = output_.DroppedSoFar();
    // The identity check keeps an output that serves as both from being counted twice.
    if (records_ != nullptr && records_ != &output_) {
        const Output::Dropped more = records_->DroppedSoFar();
        dropped.writes += more.writes;
        dropped.bytes += more.bytes;
    }
    if (dropped.writes != 0) {
        diagnostics_.Print("veskd: %" PRIu64 " writes (%" PRIu64
                           " bytes) could not be made to the output and were dropped.\r\n",
                           dropped.writes, dropped.bytes);
    }
}

bool LiveSession::StartEngine(std::uint32_t mode, VeskNotificationCallback fileCallback,
                              VeskNotificationCallback processCallback) {
    output_.Write("  Initializing engine...\r\n");
    // The session is the client context, so the static callbacks reach it. The printer must
    // already be set, because PrintFileOperation dereferences printer_ without a check.
    if (!VeskInitialize(mode, &LiveSession::StatusCallback, fileCallback, processCallback, this)) {
        const std::uint32_t error = VeskGetErrorCode();
        output_.Write("  ERROR: initialization failed.\r\n");
        output_.Print("         Win32 error code = %u.\r\n", error);
        output_.Write(HintForThisMachine(HintSituation::UseDriver, error));
        return false;
    }
    output_.Write("  Initialized successfully.\r\n");
    return true;
}

bool LiveSession::Activate() {
    output_.Write("  Activating engine...\r\n");
    if (!VeskActivate()) {
        const std::uint32_t error = VeskGetErrorCode();
        output_.Write("  ERROR: filtering engine was not activated.\r\n");
        output_.Print("         Win32 error code = %u\r\n", error);
        output_.Write(HintForThisMachine(HintSituation::UseDriver, error));
        // Setting the reason first makes StatusCallback return early for any engine error that
        // follows, so nothing raises the interrupt during this teardown.
        stop_.TrySet(StopReason::Failure);
        VeskUninitialize();
        return false;
    }
    return true;
}

void LiveSession::Cleanup() {
    output_.Write("Performing cleanup...\r\n");
    VeskUninitialize();
    output_.Write("Done.\r\n");
}

void LiveSession::CloseConsole() {
    output_.Write("Closing console...\r\nPerforming cleanup tasks...\r\n");
    VeskUninitialize();
    output_.Write("Done.\r\n");
}

void LiveSession::ShutDown() {
    output_.Write("Shutting down...\r\n");
    VeskUninitialize();
    output_.Write("Done.\r\n");
}

ExitStatus LiveSession::Finish(Wake wake) {
    // A Timeout wake is no stop, so outputs keep waiting in full; it only reports drops and reads
    // the reason already set.
    if (wake != Wake::Timeout) {
        StopWaitingForOutputs();
    }
    switch (wake) {
        case Wake::Key:
            // TrySet succeeds only when the key is the first stop; then the pending input is
            // discarded and the plain cleanup ending is printed.
            if (stop_.TrySet(StopReason::Key)) {
                terminal_.DiscardInput();
                Cleanup();
                break;
            }
            // An engine error got there first and asked for the Ctrl+C ending.
            CloseConsole();
            break;
        case Wake::Interrupt:
            // The result is ignored. A Ctrl+C and an engine error (which raises this interrupt)
            // both end with CloseConsole, and the reason that won still decides the exit status.
            stop_.TrySet(StopReason::Interrupt);
            CloseConsole();
            break;
        case Wake::Close:
            stop_.TrySet(StopReason::Close);
            ShutDown();
            break;
        case Wake::Timeout:
            break;
    }
    ReportDroppedOutput();
    // Example: an engine error sets EngineError and the interrupt wakes the wait. The Interrupt
    // TrySet fails, so the status is kExitFailure. A key press that came first gives kExitSuccess.
    return stop_.Reason() == StopReason::EngineError ? kExitFailure : kExitSuccess;
}

void LiveSession::FinishAfterFailure() {
    StopWaitingForOutputs();
    if (stop_.TrySet(StopReason::Failure)) {
        terminal_.DiscardInput();
        Cleanup();
    } else {
        CloseConsole();
    }
    ReportDroppedOutput();
}

VeskBool LiveSession::StatusCallback(void* context, std::uint32_t event, std::uint32_t value,
                                     std::uintptr_t) {
    auto* session = static_cast<LiveSession*>(context);
    // Only the two failure events matter, and only while no stop is set; everything else returns 0
    // at once.
    if ((event != VeskEventPortFailed && event != VeskEventReceiveError) ||
        session->stop_.IsSet()) {
        return 0;
    }
    if (!session->stop_.TrySet(StopReason::EngineError)) {
        // Reached only when another path set the reason between the IsSet check and this TrySet.
        return 1;
    }
    if (event == VeskEventReceiveError) {
        session->output_.Print("ERROR: error notification, code = %u.\r\n", value);
    }
    // This wakes the main thread's Wait, which then ends through Finish's Interrupt case.
    session->terminal_.RaiseInterrupt();
    return 0;
}

void LiveSession::PrintFileOperation(void* argument, const VeskNotification* notification,
                                     const VeskOperationData* data) {
    static_cast<LiveSession*>(argument)->printer_->PrintFileOperation(*notification, *data);
}

void LiveSession::PrintProcess(void* argument, const VeskNotification* notification,
                               const VeskOperationData* data) {
    static_cast<LiveSession*>(argument)->printer_->PrintProcess(*notification, *data);
}

// A callback for a category whose records are not printed.
void LiveSession::Ignore(void*, const VeskNotification*, const VeskOperationData*) {}

}  // namespace vesk::console
