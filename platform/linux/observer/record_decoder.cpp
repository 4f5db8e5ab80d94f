/*
 * Decodes one kernel observer record: a header, then a fixed part whose size depends on the kind,
 * then a run of sections, each a small head and a zero-padded payload. DecodeRecord checks each
 * length against the bytes left before copying anything. It hands each known section to
 * DecodeWalk, DecodeString or DecodeBytes, which fill one field of the ObservedRecord and refuse a
 * second section of the same type. Any failure refuses the whole record, while unknown section
 * types are stepped over.
 */
#include "record_decoder.h"

#include <cstring>

namespace linux_observer {

namespace {

constexpr std::size_t kAlign = 8;

std::size_t Padded(std::size_t length)
{
    // Rounds up to a multiple of 8 with a mask, which works only because kAlign is a power of two:
    // 13 gives (13+7)&~7 = 16, and 16 stays 16.
    return (length + kAlign - 1) & ~(kAlign - 1);
}

// A walk: vesk_obs_path, then `count` NUL-terminated names filling the rest exactly.
bool DecodeWalk(const std::uint8_t* p, std::size_t length, WalkedPath* out)
{
    // A field already present means a second section of this type, so the record is refused.
    if (out->present || length < sizeof(vesk_obs_path))
        return false;
    vesk_obs_path head;
    std::memcpy(&head, p, sizeof head);
    // The head's below count may not exceed its count of names.
    if (head.below > head.count)
        return false;
    out->present = true;
    out->volume = head.volume;
    out->below = head.below;
    out->flags = head.flags;
    out->mountNamespace = head.mnt_ns;
    out->names.clear();
    const char* at = reinterpret_cast<const char*>(p + sizeof head);
    const char* end = reinterpret_cast<const char*>(p + length);
    for (unsigned i = 0; i < head.count; ++i) {
        // The search stops at the section's end, so a missing NUL fails instead of reading into
        // the next section.
        const void* nul = std::memchr(at, 0, static_cast<std::size_t>(end - at));
        if (!nul)
            return false;
        const char* stop = static_cast<const char*>(nul);
        out->names.emplace_back(at, stop);
        at = stop + 1;
    }
    // The names must fill the section exactly: count 2 over "a\0b\0c\0" leaves "c\0" unread and is
    // refused.
    return at == end;
}

// A string a process passed: NUL included as the last byte; empty only when cut (unreadable).
bool DecodeString(const std::uint8_t* p, std::size_t length, std::uint16_t flags, PassedString* out)
{
    if (out->present)
        return false;
    out->present = true;
    out->cut = (flags & VESK_OBS_SEC_FLAG_CUT) != 0;
    // An empty payload is accepted only when the section is flagged cut.
    if (length == 0) {
        out->text.clear();
        return out->cut;
    }
    const char* text = reinterpret_cast<const char*>(p);
    // Exactly one NUL, as the last byte: "ab\0" of length 3 gives "ab", while "a\0b\0" is refused.
    if (text[length - 1] != 0 || std::memchr(text, 0, length - 1) != nullptr)
        return false;
    out->text.assign(text, length - 1);
    return true;
}

// seen is a per-record flag owned by DecodeRecord, so a second data or value section is refused.
bool DecodeBytes(const std::uint8_t* p, std::size_t length, bool* seen, std::vector<std::uint8_t>* out)
{
    if (*seen)
        return false;
    *seen = true;
    out->assign(p, p + length);
    return true;
}

}  // namespace

std::size_t FixedPartSize(unsigned kind)
{
    switch (kind) {
    case VESK_OBS_OPEN: return sizeof(vesk_obs_open);
    case VESK_OBS_MKDIR:
    case VESK_OBS_MKNOD:
    case VESK_OBS_SYMLINK:
    case VESK_OBS_MOUNT:
    case VESK_OBS_UMOUNT: return sizeof(vesk_obs_make);
    case VESK_OBS_CLOSE:
    case VESK_OBS_FSYNC:
    case VESK_OBS_SEED_END: return sizeof(vesk_obs_fd);
    case VESK_OBS_CLOSE_RANGE: return sizeof(vesk_obs_close_range);
    case VESK_OBS_DUP:
    case VESK_OBS_SET_CLOEXEC:
    case VESK_OBS_SEED_FILE: return sizeof(vesk_obs_dup);
    case VESK_OBS_READ:
    case VESK_OBS_WRITE: return sizeof(vesk_obs_transfer);
    case VESK_OBS_RENAME:
    case VESK_OBS_LINK: return sizeof(vesk_obs_two_names);
    case VESK_OBS_UNLINK: return sizeof(vesk_obs_unlink);
    case VESK_OBS_TRUNCATE:
    case VESK_OBS_FALLOCATE:
    case VESK_OBS_CHMOD:
    case VESK_OBS_CHOWN:
    case VESK_OBS_UTIMES:
    case VESK_OBS_SETXATTR:
    case VESK_OBS_REMOVEXATTR: return sizeof(vesk_obs_change);
    case VESK_OBS_FORK:
    case VESK_OBS_EXEC: return sizeof(vesk_obs_fork);
    case VESK_OBS_EXIT: return sizeof(vesk_obs_exit);
    // Zero makes DecodeRecord refuse a record of an unknown kind.
    default: return 0;
    }
}

bool DecodeRecord(const void* bytes, std::size_t size, ObservedRecord* out)
{
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    // The size is bounded before the header is copied out of the bytes.
    if (!p || size < sizeof(vesk_obs_header) || size > VESK_OBS_RECORD_MAX)
        return false;
    *out = ObservedRecord{};
    std::memcpy(&out->header, p, sizeof out->header);
    const vesk_obs_header& h = out->header;
    // The header's own size must match the bytes handed in and be a multiple of 8.
    if (h.size != size || h.size % kAlign != 0)
        return false;
    std::size_t fixed = FixedPartSize(h.kind);
    // The subtraction cannot underflow, because size was checked against the header's size above.
    if (fixed == 0 || size - sizeof h < fixed)
        return false;
    // Only this kind's fixed size is copied, and the rest of out->fixed stays as reset.
    std::memcpy(&out->fixed, p + sizeof h, fixed);

    bool dataSeen = false;
    bool valueSeen = false;
    std::size_t at = sizeof h + fixed;
    while (at < size) {
        if (size - at < sizeof(vesk_obs_section))
            return false;
        vesk_obs_section section;
        std::memcpy(&section, p + at, sizeof section);
        at += sizeof section;
        std::size_t room = size - at;
        // The padded length must also fit. A length of 5 needs 8 bytes of room, so the padding
        // check below stays inside the record.
        if (section.length > room || Padded(section.length) > room)
            return false;
        const std::uint8_t* payload = p + at;
        // Padding bytes must be zero, or the record is refused.
        for (std::size_t i = section.length; i < Padded(section.length); ++i) {
            if (payload[i] != 0)
                return false;
        }
        bool ok = true;
        switch (section.type) {
        case VESK_OBS_SEC_PATH: ok = DecodeWalk(payload, section.length, &out->path); break;
        case VESK_OBS_SEC_BASE: ok = DecodeWalk(payload, section.length, &out->base); break;
        case VESK_OBS_SEC_BASE2: ok = DecodeWalk(payload, section.length, &out->base2); break;
        case VESK_OBS_SEC_PATH_STRING: ok = DecodeString(payload, section.length, section.flags, &out->string); break;
        case VESK_OBS_SEC_PATH_STRING2: ok = DecodeString(payload, section.length, section.flags, &out->string2); break;
        case VESK_OBS_SEC_TARGET_STRING: ok = DecodeString(payload, section.length, section.flags, &out->target); break;
        case VESK_OBS_SEC_XATTR_NAME: ok = DecodeString(payload, section.length, section.flags, &out->xattrName); break;
        case VESK_OBS_SEC_DATA: ok = DecodeBytes(payload, section.length, &dataSeen, &out->data); break;
        case VESK_OBS_SEC_XATTR_VALUE: ok = DecodeBytes(payload, section.length, &valueSeen, &out->xattrValue); break;
        default: break;  // a section of a later layout: skipped
        }
        if (!ok)
            return false;
        // Stepping by the padded length keeps the next section head aligned to 8, unknown sections
        // included.
        at += Padded(section.length);
    }
    return true;
}

}  // namespace linux_observer
