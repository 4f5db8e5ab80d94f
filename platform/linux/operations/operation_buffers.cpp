// The buffers of set-information, file-system-control and extended-attribute operations that a
// Linux file operation stands for; both volume sources build their operations from them.
#include "operation_buffers.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/fltmgr/callback_data.h"
#include "text.h"

namespace linux_ops {

// A Linux time as the platform's system time: 100-ns units since 1601.
std::int64_t SystemTimeOf(const timespec& t) {
    constexpr std::int64_t kEpochDifference = 11'644'473'600LL;
    return (static_cast<std::int64_t>(t.tv_sec) + kEpochDifference) * 10'000'000LL +
           t.tv_nsec / 100;
}

// The rename or link buffer naming the full destination path.
std::vector<std::uint8_t> RenameBuffer(const std::string& destination, bool replace) {
    const std::u16string target = user::Utf8ToUtf16(destination);
    const std::uint32_t bytes = static_cast<std::uint32_t>(target.size() * sizeof(char16_t));
    std::vector<std::uint8_t> buffer(offsetof(flt::RenameInformation, fileName) + bytes +
                                     sizeof(char16_t));
    auto* info = reinterpret_cast<flt::RenameInformation*>(buffer.data());
    info->replaceIfExists = replace ? 1 : 0;
    info->rootDirectory = nullptr;
    info->fileNameLength = bytes;
    std::memcpy(info->fileName, target.data(), bytes);
    return buffer;
}

// A symbolic-link reparse buffer: tag, data length, reserved, substitute name offset and length,
// print name offset and length, flags (1: relative), then the names.
std::vector<std::uint8_t> SymbolicLinkReparseBuffer(const std::string& target) {
    const std::u16string text = user::Utf8ToUtf16(target);
    const auto bytes = static_cast<std::uint16_t>(
        std::min<std::size_t>(text.size() * sizeof(char16_t), 0x7FF0));
    std::vector<std::uint8_t> buffer(20 + 2 * static_cast<std::size_t>(bytes), 0);
    const std::uint32_t tag = flt::IO_REPARSE_TAG_SYMLINK;
    const auto dataLength = static_cast<std::uint16_t>(12 + 2 * bytes);
    const std::uint16_t substituteOffset = 0;
    const std::uint16_t printOffset = bytes;
    const std::uint32_t flags = !target.empty() && target[0] == '/' ? 0 : 1;
    std::memcpy(buffer.data(), &tag, 4);
    std::memcpy(buffer.data() + 4, &dataLength, 2);
    std::memcpy(buffer.data() + 8, &substituteOffset, 2);
    std::memcpy(buffer.data() + 10, &bytes, 2);
    std::memcpy(buffer.data() + 12, &printOffset, 2);
    std::memcpy(buffer.data() + 14, &bytes, 2);
    std::memcpy(buffer.data() + 16, &flags, 4);
    std::memcpy(buffer.data() + 20, text.data(), bytes);
    std::memcpy(buffer.data() + 20 + bytes, text.data(), bytes);
    return buffer;
}

// One FILE_FULL_EA_INFORMATION entry: next entry offset, flags, name length, value length, the
// name with its terminator, the value. A zero-length value removes the attribute. Empty when the
// name or value is too long for the entry's fields.
std::vector<std::uint8_t> ExtendedAttributeEntry(const char* name, const char* value,
                                                 std::size_t size) {
    const std::size_t nameLength = std::strlen(name);
    if (nameLength > 255 || size > 0xFFFF) {
        return {};
    }
    std::vector<std::uint8_t> entry(8 + nameLength + 1 + size, 0);
    entry[5] = static_cast<std::uint8_t>(nameLength);
    const auto valueLength = static_cast<std::uint16_t>(size);
    std::memcpy(entry.data() + 6, &valueLength, 2);
    std::memcpy(entry.data() + 8, name, nameLength);
    if (size != 0) {
        std::memcpy(entry.data() + 8 + nameLength + 1, value, size);
    }
    return entry;
}

}  // namespace linux_ops
