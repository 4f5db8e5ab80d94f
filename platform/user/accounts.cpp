/*
 * Translates binary SIDs into account names and builds an owner security descriptor for the
 * current user, returning Win32 error codes with 0 for success. LookupAccountSid checks the layout
 * with SidLength, parses it, and renders it as "S-1-..." text. That text is matched against a
 * fixed table of well-known SIDs. Failing a match, S-1-22-1-<uid> and S-1-22-2-<gid> are resolved
 * through the reentrant passwd and group lookups. TokenOwnerDescriptor writes S-1-22-1-<uid> in
 * the same byte layout that Parse reads back.
 */
#include "platform/user/accounts.h"

#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/error_table.h"
#include "text.h"

namespace user {
namespace {

constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorNoneMapped = 1332;
// Caps the count byte, so a valid SID is at most 8 + 4 * 15 = 68 bytes long.
constexpr std::uint8_t kMaxSubAuthorities = 15;

// A row gives a SID's text form and the name, domain and use reported for it; the domain is empty
// for the top-level authorities.
struct WellKnown {
    std::string_view sid;
    std::u16string_view name;
    std::u16string_view domain;
    SidNameUse use;
};

constexpr WellKnown kWellKnown[] = {
    {"S-1-0-0", u"NULL SID", u"", SidTypeWellKnownGroup},
    {"S-1-1-0", u"Everyone", u"", SidTypeWellKnownGroup},
    {"S-1-2-0", u"LOCAL", u"", SidTypeWellKnownGroup},
    {"S-1-3-0", u"CREATOR OWNER", u"", SidTypeWellKnownGroup},
    {"S-1-3-1", u"CREATOR GROUP", u"", SidTypeWellKnownGroup},
    {"S-1-5-2", u"NETWORK", u"NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-4", u"INTERACTIVE", u"NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-6", u"SERVICE", u"NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-7", u"ANONYMOUS LOGON", u"NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-11", u"Authenticated Users", u"NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-18", u"SYSTEM", u"NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-19", u"LOCAL SERVICE", u"NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-20", u"NETWORK SERVICE", u"NT AUTHORITY", SidTypeWellKnownGroup},
    {"S-1-5-32-544", u"Administrators", u"BUILTIN", SidTypeAlias},
    {"S-1-5-32-545", u"Users", u"BUILTIN", SidTypeAlias},
    {"S-1-5-32-546", u"Guests", u"BUILTIN", SidTypeAlias},
};

struct ParsedSid {
    std::uint64_t authority = 0;
    std::vector<std::uint32_t> subAuthorities;
};

// Only reads bytes that SidLength has confirmed lie within available. It ORs into authority and
// appends to subAuthorities, so it must be given a fresh ParsedSid.
bool Parse(const std::uint8_t* bytes, std::uint32_t available, ParsedSid* sid) {
    const std::uint32_t length = SidLength(bytes, available);
    if (length == 0) {
        return false;
    }
    for (int i = 0; i < 6; ++i) {
        // The six authority bytes at offset 2 are big-endian: bytes 0,0,0,0,0,22 give 22.
        sid->authority = (sid->authority << 8) | bytes[2 + i];
    }
    for (std::uint8_t i = 0; i < bytes[1]; ++i) {
        std::uint32_t value;
        // memcpy avoids an unaligned read and keeps host byte order, matching how
        // TokenOwnerDescriptor stores the uid.
        std::memcpy(&value, bytes + 8 + 4 * i, 4);
        sid->subAuthorities.push_back(value);
    }
    return true;
}

// Authority 5 with sub-authorities 32 and 544 gives "S-1-5-32-544", the form kWellKnown is keyed
// by.
std::string Text(const ParsedSid& sid) {
    std::string text = "S-1-" + std::to_string(sid.authority);
    for (std::uint32_t value : sid.subAuthorities) {
        text += "-" + std::to_string(value);
    }
    return text;
}

// getpwuid_r and getgrgid_r with a scratch buffer grown until the entry fits.
template <typename Entry, typename Lookup>
std::uint32_t LookUp(Lookup lookup, std::string* name) {
    // Starts at 1024 bytes and doubles on ERANGE up to 1 MiB. An ERANGE at that size falls through
    // and is returned as a mapped errno.
    std::vector<char> scratch(1024);
    for (;;) {
        Entry entry{};
        Entry* found = nullptr;
        const int error = lookup(&entry, scratch.data(), scratch.size(), &found);
        if (error == ERANGE && scratch.size() < (1u << 20)) {
            scratch.resize(scratch.size() * 2);
            continue;
        }
        // ENOENT and ESRCH mean no entry rather than failure, so they reach the null check and
        // become kErrorNoneMapped.
        if (error != 0 && error != ENOENT && error != ESRCH) {
            return platform::Win32FromErrno(error);
        }
        if (found == nullptr) {
            return kErrorNoneMapped;
        }
        if constexpr (std::is_same_v<Entry, passwd>) {
            *name = found->pw_name;
        } else {
            *name = found->gr_name;
        }
        return 0;
    }
}

}  // namespace

// Yields 8 + 4 * count when the revision byte is 1, the count is at most 15 and all bytes fit in
// available, and 0 otherwise. A count of 2 needs 16 bytes, so available = 12 yields 0.
std::uint32_t SidLength(const void* sid, std::uint32_t available) {
    const auto* bytes = static_cast<const std::uint8_t*>(sid);
    if (bytes == nullptr || available < 8 || bytes[0] != 1 || bytes[1] > kMaxSubAuthorities) {
        return 0;
    }
    const std::uint32_t length = 8 + 4u * bytes[1];
    return length <= available ? length : 0;
}

std::uint32_t LookupAccountSid(const void* sid, std::uint32_t sidLength, std::u16string* name,
                               std::u16string* domain, SidNameUse* use) {
    ParsedSid parsed;
    if (!Parse(static_cast<const std::uint8_t*>(sid), sidLength, &parsed)) {
        return kErrorInvalidParameter;
    }
    const std::string text = Text(parsed);
    for (const WellKnown& known : kWellKnown) {
        if (known.sid == text) {
            *name = known.name;
            *domain = known.domain;
            *use = known.use;
            return 0;
        }
    }
    // Only two-part SIDs under authority 22 qualify: sub-authority 1 is a uid and 2 is a gid.
    if (parsed.authority == 22 && parsed.subAuthorities.size() == 2 &&
        (parsed.subAuthorities[0] == 1 || parsed.subAuthorities[0] == 2)) {
        const std::uint32_t id = parsed.subAuthorities[1];
        std::string found;
        std::uint32_t error;
        if (parsed.subAuthorities[0] == 1) {
            error = LookUp<passwd>([id](passwd* e, char* b, std::size_t n,
                                        passwd** r) { return getpwuid_r(id, e, b, n, r); },
                                   &found);
            *domain = u"Unix User";
            *use = SidTypeUser;
        } else {
            error = LookUp<group>([id](group* e, char* b, std::size_t n,
                                       group** r) { return getgrgid_r(id, e, b, n, r); },
                                  &found);
            *domain = u"Unix Group";
            *use = SidTypeGroup;
        }
        // The domain is cleared so a failure never reports a domain without a name. The use keeps
        // the value set above.
        if (error != 0) {
            domain->clear();
            return error;
        }
        *name = Utf8ToUtf16(found);
        return 0;
    }
    return kErrorNoneMapped;
}

}  // namespace user

namespace user {

// The process token reports the effective uid, and a thread the file-system uid.
std::uint32_t TokenOwnerDescriptor(bool processToken, void* buffer, std::uint32_t capacity,
                                   std::uint32_t* length) {
    // A thread's own user is its file-system uid (setfsuid with an invalid id only reads it).
    const std::uint32_t uid = processToken ? static_cast<std::uint32_t>(geteuid())
                                           : static_cast<std::uint32_t>(setfsuid(-1));
    // Header (revision 1, self-relative, owner at 20), then S-1-22-1-uid.
    std::uint8_t descriptor[36] = {1, 0, 0x00, 0x80, 20, 0, 0, 0};
    // Revision 1, two sub-authorities and authority 22 as six big-endian bytes, then sub-authority
    // 1. The uid goes at offset 32, giving 20 + 12 + 4 = 36 bytes.
    const std::uint8_t sid[12] = {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0};
    std::memcpy(descriptor + 20, sid, sizeof sid);
    std::memcpy(descriptor + 32, &uid, sizeof uid);
    *length = sizeof descriptor;
    // *length is set before this check, so a caller given 122 learns the 36 bytes it needs.
    if (buffer == nullptr || capacity < sizeof descriptor) {
        return 122;
    }
    std::memcpy(buffer, descriptor, sizeof descriptor);
    return 0;
}

}  // namespace user
