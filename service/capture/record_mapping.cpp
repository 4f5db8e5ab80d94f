/*
 * Converts engine notifications into TOperationRecord values and provides the text and SID helpers
 * that mapping and callers need. MapFileRecord first filters on category, status and name. It then
 * picks the kind and its detail from the operation data and fills the record's Info variant with
 * the type that kind uses. PlatformAttributes, the UTF-8 and UTF-16 converters and the SID readers
 * are plain functions with no shared state.
 */
#include "capture/record_mapping.h"

#include <cstring>

namespace nimbrel::service {
namespace {

constexpr std::uint32_t kCreateResultCreated = 1;
constexpr std::uint32_t kCreateResultOverwritten = 3;
constexpr std::uint32_t kCreateResultSuperseded = 4;
constexpr std::uint32_t kWireOptionDirectory = 0x1;
constexpr std::uint32_t kTransferMdlStarted = 2;
constexpr std::uint32_t kDirectory = 0x10;

// Reads the status as signed, so any value with the top bit set, such as 0xC0000022, is a failure,
// and zero or a positive value is a success.
bool Succeeded(std::uint32_t Status) {
    return static_cast<std::int32_t>(Status) >= 0;
}

}  // namespace

std::uint32_t PlatformAttributes(std::uint32_t WireAttributes) {
    static constexpr std::pair<std::uint32_t, std::uint32_t> kTable[] = {
        {0x0001, 0x00000080}, {0x0002, 0x00000010}, {0x0004, 0x00000020}, {0x0008, 0x00000004},
        {0x0010, 0x00000002}, {0x0020, 0x00000001}, {0x0040, 0x00000100}, {0x0080, 0x00000800},
        {0x0100, 0x00004000}, {0x0200, 0x00002000}, {0x0400, 0x00000400}, {0x0800, 0x00000200},
        {0x1000, 0x00010000}, {0x2000, 0x00001000},
    };
    std::uint32_t platform = 0;
    // Each wire bit set in the input ORs its table bit into the result; a wire bit absent from the
    // table contributes nothing.
    for (const auto& [wire, bit] : kTable) {
        if ((WireAttributes & wire) != 0) {
            platform |= bit;
        }
    }
    return platform;
}

std::optional<std::u16string> Utf16(std::string_view Text) {
    std::u16string out;
    out.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size();) {
        const auto lead = static_cast<unsigned char>(Text[i]);
        // The lead byte gives the number of continuation bytes: none below 0x80, one for 110xxxxx,
        // two for 1110xxxx, three for 11110xxx; any other lead, including a stray continuation
        // byte, is rejected.
        const int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2
                                                                 : (lead >> 3) == 0x1E ? 3 : -1;
        // Rejects a sequence whose continuation bytes would run past the end of the text.
        if (extra < 0 || (extra > 0 && i + static_cast<std::size_t>(extra) >= Text.size())) {
            return std::nullopt;
        }
        // The mask keeps the payload bits of the lead: 0x1F for two-byte, 0x0F for three-byte and
        // 0x07 for four-byte sequences.
        std::uint32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(Text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            c = c << 6 | (next & 0x3F);
        }
        static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        // kLeast is the smallest code point each length may encode, so C0 80, which decodes to 0,
        // is refused as overlong.
        if (c < kLeast[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return std::nullopt;  // overlong, out of range, or a surrogate
        }
        // A code point above U+FFFF becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving a high unit 0xD800 + 0x3D = 0xD83D and a low unit 0xDC00 + 0x200 = 0xDE00.
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += 1 + static_cast<std::size_t>(extra);
    }
    return out;
}

std::string Utf8(std::u16string_view Text) {
    std::string out;
    out.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size(); ++i) {
        std::uint32_t c = Text[i];
        // A high surrogate followed by a low one is joined into one code point and both units are
        // consumed; any other surrogate becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 &&
            Text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (Text[i + 1] - 0xDC00u);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        // The output is one to four bytes, chosen by range: U+00E9 gives 0xC0|0x3 = C3 and then
        // 0x80|0x29 = A9.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string Utf8(const VeskChar* Text) {
    if (Text == nullptr) {
        return {};
    }
    // The view runs up to the terminating zero.
    return Utf8(std::u16string_view(Text));
}

std::size_t SidLength(const void* Sid) {
    if (Sid == nullptr) {
        return 0;
    }
    // Byte 1 holds the number of sub-authorities, and 8 covers revision, count and the six-byte
    // authority, so two sub-authorities give 16.
    return 8 + 4 * std::size_t{static_cast<const std::uint8_t*>(Sid)[1]};
}

std::string SidText(const void* Sid) {
    if (Sid == nullptr) {
        return {};
    }
    const auto* bytes = static_cast<const std::uint8_t*>(Sid);
    std::uint64_t authority = 0;
    // Bytes 2 to 7 form the authority, most significant byte first.
    for (int i = 2; i < 8; ++i) {
        authority = authority << 8 | bytes[i];
    }
    std::string text = "S-" + std::to_string(bytes[0]) + "-" + std::to_string(authority);
    for (std::size_t i = 0; i < bytes[1]; ++i) {
        std::uint32_t sub = 0;
        // Each sub-authority is copied as four bytes in the host's byte order.
        std::memcpy(&sub, bytes + 8 + 4 * i, 4);
        text += "-" + std::to_string(sub);
    }
    return text;
}

std::optional<TOperationRecord> MapFileRecord(const VeskNotification& Notification,
                                              const VeskOperationData& Data) {
    // Failed operations, other categories and records without a name are dropped before any
    // operation data is read.
    if (Notification.Category != VeskCategoryFileSystem || !Succeeded(Notification.Status) ||
        Notification.Name == nullptr || Notification.Name[0] == 0) {
        return std::nullopt;
    }
    // The record is built once the kind is known: the optional is filled in one step.
    TOperKind kind = okNone;
    std::uint32_t code = 0;   // create outcome or new attributes
    std::uint64_t bytes = 0;  // reads and writes
    std::string target;       // renames and links
    std::uint32_t attributes = 0;
    switch (Notification.Operation) {
        case VeskOpCreate:
            kind = okCreate;
            // Only these three create outcomes change the file; any other result drops the record.
            switch (Data.Create.Result) {
                case kCreateResultCreated:
                    code = 0;
                    break;
                case kCreateResultOverwritten:
                    code = 1;
                    break;
                case kCreateResultSuperseded:
                    code = 2;
                    break;
                default:
                    return std::nullopt;  // an open of what was there changes nothing
            }
            attributes = PlatformAttributes(Data.Create.Attributes);
            // The directory create option adds kDirectory on top of the mapped attributes.
            if ((Data.Create.CreateOptions & kWireOptionDirectory) != 0) {
                attributes |= kDirectory;
            }
            break;
        case VeskOpRead:
        case VeskOpWrite:
            // A memory-descriptor transfer is counted once, when it completes.
            if (Data.Transfer.Kind == kTransferMdlStarted) {
                return std::nullopt;
            }
            kind = Notification.Operation == VeskOpRead ? okRead : okWrite;
            bytes = Data.Transfer.Length;
            break;
        case VeskOpDelete:
            kind = okDelete;
            break;
        case VeskOpRename:
        case VeskOpLink:
            kind = Notification.Operation == VeskOpRename ? okMove : okLink;
            // A null target gives an empty string through Utf8.
            target = Utf8(Data.Link.Target);
            break;
        case VeskOpSecurity:
            kind = okSecurity;
            break;
        case VeskOpBasic:
            // Times alone are not an attribute change.
            if (Data.Basic.Attributes == 0) {
                return std::nullopt;
            }
            kind = okAttributes;
            attributes = PlatformAttributes(Data.Basic.Attributes);
            // The same mapped attributes go both into Attributes and into Info as the code.
            code = attributes;
            break;
        default:
            return std::nullopt;
    }
    std::optional<TOperationRecord> record(std::in_place);
    record->Kind = kind;
    record->Attributes = attributes;
    record->Path = Utf8(Notification.Name);
    // Info's alternative follows the kind: a uint32 code, a uint64 byte count or the target name;
    // delete and security keep Info's default.
    switch (kind) {
        case okCreate:
        case okAttributes:
            record->Info.emplace<std::uint32_t>(code);
            break;
        case okRead:
        case okWrite:
            record->Info.emplace<std::uint64_t>(bytes);
            break;
        case okMove:
        case okLink:
            record->Info.emplace<std::string>(std::move(target));
            break;
        default:
            break;
    }
    return record;
}

}  // namespace nimbrel::service
