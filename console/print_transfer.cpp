// Blocks of reads, writes and flushes.
#include <algorithm>
#include <cinttypes>

#include "name_tables.h"
#include "output.h"
#include "printer_blocks.h"

namespace vesk::console {

namespace {

constexpr std::uint32_t kDataFollows = 0x8;
constexpr std::uint32_t kDataWithheld = 0x10;
constexpr std::uint32_t kBytesShown = 16;

}  // namespace

// The data bytes appear only when the pointer is set, the length is nonzero and kDataFollows is in
// the flags. At most kBytesShown are listed; for example, a Length of 20 prints 16 bytes, then
// "...".
std::string TransferBlock(const char* title, const RecordText& record) {
    const VeskTransferData& t = record.data.Transfer;
    std::string text = CommonLines(Format("  %s:\r\n", title).c_str(), record);
    text += Format("    Type = %s, flags = %X\r\n", TransferKindName(t.Kind), t.Flags);
    text += Format("    Offset = %" PRIu64 ", size = %u, key = %08X\r\n",
                   static_cast<std::uint64_t>(t.Offset), t.Length, t.Key);
    const std::uint32_t length = t.Length;  // a packed field: read by value, never by reference
    if (t.Data != nullptr && length != 0 && (t.Flags & kDataFollows) != 0) {
        text += "    Data = ";
        for (std::uint32_t i = 0; i < std::min(length, kBytesShown); ++i) {
            text += Format("%02X ", t.Data[i]);
        }
        if (length > kBytesShown) {
            text += "...";
        }
        text += "\r\n";
        // Only the first bytes of a larger transfer came with the record: say how many moved.
        std::uint64_t transferred = length;
        // The transferred line appears only when the data-cut flag is set and the library returns
        // a length; otherwise the line is left out.
        if ((t.Flags & VeskTransferDataCut) != 0 &&
            VeskGetTransferredLength(&record.notification, &record.data, &transferred)) {
            text += Format("    Transferred = %" PRIu64 " bytes (data cut after %u)\r\n",
                           transferred, length);
        }
    } else if ((t.Flags & kDataWithheld) != 0) {
        text += "    Data = (withheld: only root sees data, unless 'vesk-host data group')\r\n";
    }
    return text + "\r\n";
}

// The shared lines only, under the Flush title.
std::string FlushBlock(const RecordText& record) {
    return CommonLines("  Flush:\r\n", record) + "\r\n";
}

}  // namespace vesk::console
