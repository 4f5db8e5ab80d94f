/*
 * Builds observer records in memory for decoder tests: a zeroed header plus a fixed part, followed
 * by appended sections, each with an 8-byte section head, its payload and zero padding. The
 * constructor sizes the buffer. header() and fixed<>() give views into it for setting fields.
 * Section, Walk and String append sections in call order. Bytes() returns a copy with the header's
 * size field set.
 */
#include "record_builder.h"

#include <cstddef>
#include <cstring>

namespace linux_observer::testing {

// Every header and fixed-part byte starts at zero, so a test sets only the fields it checks; pid
// 100 and tid 101 are defaults that no decoder test reads back.
RecordBuilder::RecordBuilder(vesk_u16 kind, std::size_t fixedSize)
    : bytes_(sizeof(vesk_obs_header) + fixedSize, 0)
{
    header().kind = kind;
    header().pid = 100;
    header().tid = 101;
}

vesk_obs_header& RecordBuilder::header()
{
    // The reference points into bytes_. Appending a section may reallocate the vector, so take the
    // reference again after any append rather than keeping it.
    return *reinterpret_cast<vesk_obs_header*>(bytes_.data());
}

RecordBuilder& RecordBuilder::Section(vesk_u16 type, const std::vector<std::uint8_t>& payload, vesk_u16 flags)
{
    // The head records the unpadded payload length. A 5-byte payload stores 5 here, although 8
    // bytes of payload space follow.
    vesk_obs_section section{type, flags, static_cast<vesk_u32>(payload.size())};
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&section);
    bytes_.insert(bytes_.end(), raw, raw + sizeof section);
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    // Pads the whole record, not just this section, to a multiple of 8. After an 8-aligned start,
    // a 5-byte payload adds 8 + 5 bytes and then 3 zeros.
    while (bytes_.size() % 8 != 0)
        bytes_.push_back(0);
    return *this;
}

RecordBuilder& RecordBuilder::Walk(vesk_u16 type, vesk_u32 volume, vesk_u16 below,
                                   const std::vector<std::string>& names, vesk_u16 flags)
{
    vesk_obs_path path{};
    path.volume = volume;
    path.below = below;
    path.count = static_cast<vesk_u16>(names.size());
    path.flags = flags;
    // A fixed mount-namespace value that the open-record test expects to decode unchanged.
    path.mnt_ns = 4026531841u;
    std::vector<std::uint8_t> payload(sizeof path);
    std::memcpy(payload.data(), &path, sizeof path);
    // Each name is followed by its NUL, with no padding between names; only the section end is
    // padded. An empty name adds a lone NUL.
    for (const std::string& name : names) {
        payload.insert(payload.end(), name.begin(), name.end());
        payload.push_back(0);
    }
    return Section(type, payload);
}

RecordBuilder& RecordBuilder::String(vesk_u16 type, const std::string& text, vesk_u16 flags)
{
    // The NUL is always added, so an empty text still yields a one-byte payload and not an empty
    // section.
    std::vector<std::uint8_t> payload(text.begin(), text.end());
    payload.push_back(0);
    return Section(type, payload, flags);
}

std::vector<std::uint8_t> RecordBuilder::Bytes() const
{
    // Works on a copy, so the builder can be extended further and Bytes() called again. The size
    // counts the trailing padding too.
    std::vector<std::uint8_t> bytes = bytes_;
    auto size = static_cast<vesk_u32>(bytes.size());
    std::memcpy(bytes.data() + offsetof(vesk_obs_header, size), &size, sizeof size);
    return bytes;
}

}  // namespace linux_observer::testing
