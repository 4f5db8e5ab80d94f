// One record of the kernel observer, decoded and checked: what the host's threads turn into a
// filter operation. Plain values only; the decoder (record_decoder.h) fills it from the ring
// buffer's bytes and refuses anything that does not add up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bpf/observer_records.h"

namespace linux_observer {

// A walk from a dentry towards the root, as the kernel saw it.
struct WalkedPath {
    bool present = false;        // the record had this section
    std::uint32_t volume = 0;    // slot + 1 of the volume root met, 0: none
    std::uint16_t below = 0;     // names below that root
    std::uint16_t flags = 0;     // VESK_OBS_PATH_*
    std::uint32_t mountNamespace = 0;
    std::vector<std::string> names;  // leaf first
};

// A path string a process passed, as far as the kernel copied it.
struct PassedString {
    bool present = false;
    bool cut = false;
    std::string text;
};

struct ObservedRecord {
    vesk_obs_header header{};
    // The fixed part of the record's kind, as it came (which member is meaningful follows kind).
    union Fixed {
        vesk_obs_open open;
        vesk_obs_make make;
        vesk_obs_fd fd;
        vesk_obs_close_range closeRange;
        vesk_obs_dup dup;
        vesk_obs_transfer transfer;
        vesk_obs_two_names twoNames;
        vesk_obs_unlink unlink;
        vesk_obs_change change;
        vesk_obs_fork fork;
        vesk_obs_exit exit;
    } fixed{};

    WalkedPath path;         // VESK_OBS_SEC_PATH
    WalkedPath base;         // VESK_OBS_SEC_BASE
    PassedString string;     // VESK_OBS_SEC_PATH_STRING
    WalkedPath base2;        // VESK_OBS_SEC_BASE2
    PassedString string2;    // VESK_OBS_SEC_PATH_STRING2
    PassedString target;     // VESK_OBS_SEC_TARGET_STRING
    std::vector<std::uint8_t> data;        // VESK_OBS_SEC_DATA
    PassedString xattrName;                // VESK_OBS_SEC_XATTR_NAME
    std::vector<std::uint8_t> xattrValue;  // VESK_OBS_SEC_XATTR_VALUE

    vesk_obs_kind kind() const { return static_cast<vesk_obs_kind>(header.kind); }
};

}  // namespace linux_observer
