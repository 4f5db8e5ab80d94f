/*
 * Builds a self-relative security descriptor from a change of owner, group or mode, and reports
 * which of those parts the change sets. It makes the owner and group SIDs from uid and gid
 * numbers. When the mode is set, it builds a DACL with an allow entry for each nonzero owner,
 * group or world class. It then serializes the absolute descriptor, which points into local
 * buffers, into one byte vector.
 */
#include "mode_security.h"

#include <string>

#include "platform/kernel/security_descriptor.h"
#include "platform/kernel/sid.h"

namespace linux_ops {
namespace {

constexpr std::uint32_t kFileGenericRead = 0x00120089;
constexpr std::uint32_t kFileGenericWrite = 0x00120116;
constexpr std::uint32_t kFileGenericExecute = 0x001200A0;

}  // namespace

// Bit 4 adds read, 2 adds write and 1 adds execute. For example, 5 gives 0x00120089 | 0x001200A0 =
// 0x001200A9, and 0 gives an empty mask.
std::uint32_t AccessMaskOfModeBits(unsigned bits) {
    std::uint32_t mask = 0;
    if ((bits & 4) != 0) {
        mask |= kFileGenericRead;
    }
    if ((bits & 2) != 0) {
        mask |= kFileGenericWrite;
    }
    if ((bits & 1) != 0) {
        mask |= kFileGenericExecute;
    }
    return mask;
}

// Sets one information bit for each optional that is present, so a change of mode alone yields
// only the DACL bit.
std::uint32_t SecurityInformationOf(const SecurityChange& change) {
    return (change.owner ? kOwnerSecurityInformation : 0) |
           (change.group ? kGroupSecurityInformation : 0) |
           (change.mode ? kDaclSecurityInformation : 0);
}

std::vector<std::uint8_t> SecurityDescriptorFor(const SecurityChange& change) {
    // When no new owner is given, this falls back to the file's owner; the result is attached only
    // when the owner changes.
    std::vector<std::uint8_t> owner =
        kernel::SidFromString("S-1-22-1-" + std::to_string(change.owner.value_or(change.fileOwner)));
    std::vector<std::uint8_t> group =
        kernel::SidFromString("S-1-22-2-" + std::to_string(change.group.value_or(change.fileGroup)));
    std::vector<std::uint8_t> world = kernel::SidFromString("S-1-1-0");
    // The DACL entries always name the file's owner and group after the change, taken from
    // fileOwner and fileGroup rather than from the optionals.
    std::vector<std::uint8_t> fileOwner =
        kernel::SidFromString("S-1-22-1-" + std::to_string(change.fileOwner));
    std::vector<std::uint8_t> fileGroup =
        kernel::SidFromString("S-1-22-2-" + std::to_string(change.fileGroup));

    kernel::SecurityDescriptor descriptor{};
    if (!kernel::NtSuccess(
            kernel::CreateSecurityDescriptor(&descriptor, kernel::kSecurityDescriptorRevision))) {
        return {};
    }
    // The descriptor holds pointers into these local vectors, so they must stay alive until the
    // self-relative copy below is made.
    if (change.owner) {
        descriptor.Owner = owner.data();
    }
    if (change.group) {
        descriptor.Group = group.data();
    }
    std::vector<std::uint8_t> aclBytes;
    if (change.mode) {
        const mode_t mode = *change.mode;
        const struct {
            const std::vector<std::uint8_t>* sid;
            unsigned bits;
        } entries[] = {{&fileOwner, (mode >> 6) & 7U}, {&fileGroup, (mode >> 3) & 7U},
                       {&world, mode & 7U}};
        // The ACL header plus, for each class with any bit set, an ACE header, a 4-byte mask and
        // the SID. For mode 0750, only the owner (7) and group (5) entries are counted.
        std::uint32_t length = sizeof(kernel::Acl);
        for (const auto& e : entries) {
            if (e.bits != 0) {
                length += static_cast<std::uint32_t>(sizeof(kernel::AceHeader) + 4 + e.sid->size());
            }
        }
        aclBytes.assign(length, 0);
        auto* acl = reinterpret_cast<kernel::Acl*>(aclBytes.data());
        // Any failing step returns an empty vector, which callers take as failure.
        if (!kernel::NtSuccess(kernel::CreateAcl(acl, length, kernel::kAclRevision))) {
            return {};
        }
        for (const auto& e : entries) {
            if (e.bits != 0 &&
                !kernel::NtSuccess(kernel::AddAccessAllowedAce(
                    acl, kernel::kAclRevision, AccessMaskOfModeBits(e.bits), e.sid->data()))) {
                return {};
            }
        }
        // The DACL is marked present and not defaulted.
        if (!kernel::NtSuccess(kernel::SetDaclSecurityDescriptor(&descriptor, true, acl, false))) {
            return {};
        }
    }
    // The first call, with no buffer, only reports the size needed. A size of 0 means that query
    // failed.
    std::uint32_t size = 0;
    (void)kernel::MakeSelfRelativeSecurityDescriptor(descriptor, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    if (size == 0 ||
        !kernel::NtSuccess(kernel::MakeSelfRelativeSecurityDescriptor(descriptor, bytes.data(), &size))) {
        return {};
    }
    // Trims to the size the second call actually wrote.
    bytes.resize(size);
    return bytes;
}

}  // namespace linux_ops
