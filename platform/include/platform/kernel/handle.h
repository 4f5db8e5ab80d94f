// Kernel handles: entries of the kernel's handle table that name an object (a process, an open
// file). Every handle a caller opened is closed with CloseHandle; closing the last handle of a
// file runs its cleanup.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/status.h"

namespace kernel {

class Handle;

// Below DISPATCH_LEVEL. STATUS_INVALID_HANDLE for a handle that is not open.
NTSTATUS CloseHandle(Handle* handle);

// File handles also have a 32-bit value (never 0) by which messages from user mode name them; it
// stays valid for any thread until the handle is closed.
std::uint32_t HandleValue(Handle* handle);  // 0 for a handle that is not open
NTSTATUS CloseHandle(std::uint32_t handleValue);

// A handle opened while answering a port client's message belongs to that client's connection:
// when the client goes away the platform closes those still open, so that what one client left
// open never outlives it (the port calls this; returns how many it closed).
std::size_t ClosePortClientHandles(const void* portClient);

}  // namespace kernel
