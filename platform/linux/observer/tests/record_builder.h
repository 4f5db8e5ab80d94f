// Assembles observer records byte by byte, as the kernel writes them, for the decoder's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bpf/observer_records.h"

namespace linux_observer::testing {

class RecordBuilder {
public:
    RecordBuilder(vesk_u16 kind, std::size_t fixedSize);

    vesk_obs_header& header();
    template <typename Fixed>
    Fixed& fixed() { return *reinterpret_cast<Fixed*>(bytes_.data() + sizeof(vesk_obs_header)); }

    // A section with `payload` and its zero padding.
    RecordBuilder& Section(vesk_u16 type, const std::vector<std::uint8_t>& payload, vesk_u16 flags = 0);
    RecordBuilder& Walk(vesk_u16 type, vesk_u32 volume, vesk_u16 below, const std::vector<std::string>& names,
                        vesk_u16 flags = 0);
    RecordBuilder& String(vesk_u16 type, const std::string& text, vesk_u16 flags = 0);

    // The bytes with header.size set to their length.
    std::vector<std::uint8_t> Bytes() const;

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace linux_observer::testing
