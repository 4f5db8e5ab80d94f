// From the engine's client records to the operations the monitoring data types can show:
//   create  that created (0 "Created"), overwrote (1 "Rewritten") or superseded (2 "Superseded")
//   read, write  with the bytes transferred
//   delete; rename (okMove) and hard link (okLink) with the target's full name
//   security  a security descriptor set
//   basic information with new attributes (okAttributes, the flags in the platform layout)
// Failed operations and every other class (plain opens, closes, flushes, sizes, volumes, ...)
// are not stored: the viewer has no kind for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/operation_record.h"
#include "vesk/vesklib.h"

namespace nimbrel::service {

// Kind, Path, Info and Attributes of the operation the record stands for; User, Process and
// TimeStamp are left for the caller. Nothing for a record that is not stored.
std::optional<TOperationRecord> MapFileRecord(const VeskNotification& Notification,
                                              const VeskOperationData& Data);

// File attributes from the port's wire encoding to the platform's bit layout (0x10 directory,
// 0x20 archive, ...); unknown wire bits are dropped.
std::uint32_t PlatformAttributes(std::uint32_t WireAttributes);

// UTF-8 of NUL-terminated UTF-16 text; unpaired surrogates become U+FFFD.
std::string Utf8(const VeskChar* Text);
std::string Utf8(std::u16string_view Text);
// UTF-16 of UTF-8 text; nullopt when the text is not valid UTF-8.
std::optional<std::u16string> Utf16(std::string_view Text);

// The text form "S-1-5-21-..." of a binary SID; empty when Sid is null.
std::string SidText(const void* Sid);
// The length in bytes of a binary SID (8 + 4 per sub-authority).
std::size_t SidLength(const void* Sid);

}  // namespace nimbrel::service
