// The buffers of set-information, file-system-control and extended-attribute operations that a
// Linux file operation stands for. Both volume sources (FUSE requests and observed system calls)
// build their operations from these, so one change looks the same through either.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace linux_ops {

// A Linux time as the platform's system time: 100-ns units since 1601.
std::int64_t SystemTimeOf(const timespec& t);

// The rename or link buffer naming the full destination path (a rename information block with
// its name; the operation's length leaves the terminator out).
std::vector<std::uint8_t> RenameBuffer(const std::string& destination, bool replace);

// A symbolic-link reparse buffer: tag, data length, reserved, substitute name offset and length,
// print name offset and length, flags (1: relative), then the names.
std::vector<std::uint8_t> SymbolicLinkReparseBuffer(const std::string& target);

// One FILE_FULL_EA_INFORMATION entry: next entry offset, flags, name length, value length, the
// name with its terminator, the value. A zero-length value removes the attribute. Empty when the
// name or value is too long for the entry's fields.
std::vector<std::uint8_t> ExtendedAttributeEntry(const char* name, const char* value,
                                                 std::size_t size);

}  // namespace linux_ops
