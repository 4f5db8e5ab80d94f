// The kernel's debug output: one line of text from a driver to whoever watches the system (on the
// Linux host, its log). Callable at any IRQL; the text is copied before the call returns.
#pragma once

namespace kernel {

// Writes one line (no trailing newline needed). Lines longer than 255 bytes are cut.
void DebugPrint(const char* text);

// Where the lines go: the host sets its log, tests a collector. Without a sink, the lines go to
// standard error. The sink must not call back into a driver.
using DebugPrintSink = void (*)(const char* line);
void SetDebugPrintSink(DebugPrintSink sink);

}  // namespace kernel
