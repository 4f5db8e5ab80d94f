// The file services the driver carries out for its client (I/O commands 127 to 149): opens and
// every request on an open file, sent through the filter manager's kernel routines. Requests on
// an open file start at the driver's own instance, so the driver never reports them; an open
// reaches the driver's own callbacks unless the client asked for it to go below them.
//
// The driver keeps no table of handles: a handle is the platform's, valid for any later command
// until closed. Services take no driver lock; a move replaces the stream's cached name by atomic
// exchange.
#pragma once

#include <cstdint>
#include <span>

#include "control/command_handlers.h"
#include "platform/fltmgr/objects.h"

namespace vesk::driver {

class FileServices final : public FileCommands {
  public:
    kernel::NTSTATUS Execute(std::uint32_t command, std::span<const std::uint8_t> message,
                             std::span<std::uint8_t> output, std::uint32_t* replyLength) override;
};

// The reparse buffers the driver builds for a link target of n bytes (pool "Frep", zero-filled):
// symbolic link and mount point n + 24 bytes, other tags n + 28 bytes, laid out as the link
// commands promise their callers. *length receives the buffer's size. STATUS_IO_REPARSE_DATA_INVALID
// when the sizes do not fit their 16-bit fields.
kernel::NTSTATUS BuildSymbolicLinkBuffer(std::span<const std::uint8_t> target,
                                         std::uint32_t symlinkFlags, void** buffer,
                                         std::uint16_t* length);
kernel::NTSTATUS BuildMountPointBuffer(std::span<const std::uint8_t> target, void** buffer,
                                       std::uint16_t* length);
kernel::NTSTATUS BuildReparseBuffer(std::uint32_t tag, std::span<const std::uint8_t> data,
                                    void** buffer, std::uint16_t* length);
void FreeReparseBuffer(void* buffer);

// Wire values to the platform's, as the open services convert them.
std::uint32_t PlatformCreateOptions(std::uint32_t wireOptions);
std::uint32_t PlatformOpenAttributes(std::uint32_t wireAttributes);
std::uint32_t WireFileMode(std::uint32_t platformMode);

}  // namespace vesk::driver
