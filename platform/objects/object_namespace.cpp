#include "object_namespace.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/process.h"
#include "platform/kernel/string_routines.h"
#include "platform/kernel/symbolic_link.h"

namespace kernel {

// A handle to an opened link: a paged pool block holding a copy of the target, so that the link
// may be removed from the namespace while the handle is open.
class SymbolicLink {
  public:
    // Byte length of target, without a terminator.
    std::uint16_t targetBytes;
    // Declared with one element; the block is allocated as sizeof(SymbolicLink) plus the target's
    // bytes, so the copy runs on past this array.
    char16_t target[1];
};

}  // namespace kernel

namespace kernel::objects {
namespace {

// AllocatePool and FreePool both use this tag, so an open and its close agree on it.
constexpr std::uint32_t kLinkHandleTag = MakePoolTag("ObSl");
// Each link followed and each DOS-devices redirection adds one to the depth, so a loop of links
// ends with STATUS_OBJECT_PATH_NOT_FOUND once the depth passes 32.
constexpr int kMaxLinkDepth = 32;

// Only link, target and driveType decide lookups; name keeps the case the caller inserted it with.
struct Entry {
    std::u16string name;  // as inserted
    bool link = false;
    std::u16string target;
    DriveType driveType = DRIVE_UNKNOWN;
};

// The namespace lock is a host mutex held only while the map is read or changed; nothing that
// waits or allocates pool runs under it.
struct State {
    std::mutex lock;
    // Keys are folded, so lookups ignore case, and ordered, so IsDirectoryLocked can find a child
    // with lower_bound.
    std::map<std::u16string, Entry> entries;  // by upper-cased name
    // Any failing status here is returned by QueryDeviceMap until FailDeviceMapQueries or Clear
    // sets it back to success.
    NTSTATUS deviceMapFailure = STATUS_SUCCESS;
};

// A function-local static: one map shared by every caller, built on first use.
State& Namespace() {
    static State state;
    return state;
}

// Upper-cases each UTF-16 code unit on its own, so the folded name has the same length as the
// original and offsets in one hold in the other.
std::u16string Fold(std::u16string_view name) {
    std::u16string folded(name);
    for (char16_t& c : folded) {
        c = UpcaseUnicodeChar(c);
    }
    return folded;
}

// Both sides are expected folded; the comparison is exact on code units.
bool StartsWithFolded(const std::u16string& folded, std::u16string_view prefix) {
    return folded.size() >= prefix.size() && folded.compare(0, prefix.size(), prefix) == 0;
}

// True when some entry lies below the folded directory name. Caller holds the lock.
bool IsDirectoryLocked(const std::u16string& folded) {
    // The trailing separator keeps "\A" from matching "\AB\X". Keys starting with "\A\" sort
    // together right after "\A\", so lower_bound lands on one if any exists; "\AB" sorts before it
    // because 'B' is below '\'.
    const std::u16string below = folded + u'\\';
    auto it = Namespace().entries.lower_bound(below);
    return it != Namespace().entries.end() && StartsWithFolded(it->first, below);
}

// The caller's logon session, after its effective token.
std::optional<Luid> CallerLogonId() {
    Thread* thread = CurrentThread();
    ImpersonationLevel level;
    Luid id{0, 0};
    // An impersonation token, when the thread has one, picks the session; the primary token is
    // used only when there is none. A failed query on it gives no session rather than falling
    // back.
    if (Token* token = ReferenceImpersonationToken(thread, &level)) {
        const NTSTATUS status = QueryAuthenticationIdToken(token, &id);
        DereferenceImpersonationToken(token);
        return NtSuccess(status) ? std::optional<Luid>(id) : std::nullopt;
    }
    Token* token = ReferencePrimaryToken(ThreadToProcess(thread));
    if (token == nullptr) {
        return std::nullopt;
    }
    const NTSTATUS status = QueryAuthenticationIdToken(token, &id);
    DereferencePrimaryToken(token);
    return NtSuccess(status) ? std::optional<Luid>(id) : std::nullopt;
}

// Finds the object a name designates, following links met before the last component. Caller
// holds the lock; logonDirectory is the caller's session directory, folded (may be empty).
NTSTATUS LookupLocked(std::u16string_view name, const std::u16string& logonDirectory, int depth,
                      Entry* found) {
    if (depth > kMaxLinkDepth) {
        return STATUS_OBJECT_PATH_NOT_FOUND;
    }
    // Only absolute names; an empty name is refused here too.
    if (name.empty() || name.front() != u'\\') {
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    }
    const std::u16string folded = Fold(name);
    for (std::u16string_view dosDevices :
         {std::u16string_view(u"\\??\\"), std::u16string_view(u"\\DOSDEVICES\\")}) {
        if (StartsWithFolded(folded, dosDevices)) {
            // The rest is taken from the original-case name; slicing it by the alias's length is
            // valid because folding keeps lengths.
            const std::u16string_view rest = name.substr(dosDevices.size());
            if (!logonDirectory.empty() && IsDirectoryLocked(logonDirectory)) {
                const NTSTATUS status = LookupLocked(logonDirectory + u'\\' + std::u16string(rest),
                                                     logonDirectory, depth + 1, found);
                // Only not-found results fall through to the global directory; success or any
                // other error from the session lookup is final, so a session entry shadows the
                // global one.
                if (status != STATUS_OBJECT_NAME_NOT_FOUND &&
                    status != STATUS_OBJECT_PATH_NOT_FOUND) {
                    return status;
                }
            }
            return LookupLocked(u"\\GLOBAL??\\" + std::u16string(rest), logonDirectory, depth + 1,
                                found);
        }
    }

    // end starts at the leading backslash; each pass takes the component after it.
    std::size_t end = 0;
    while (true) {
        const std::size_t start = end + 1;
        end = folded.find(u'\\', start);
        // end == start means two backslashes in a row; start == size means a trailing backslash,
        // including the name "\" alone.
        if (end == start || start == folded.size()) {
            return STATUS_OBJECT_NAME_INVALID;  // an empty component
        }
        const bool last = end == std::u16string::npos;
        // The prefix runs up to this component's end, without the separator that follows it.
        const std::u16string prefix = last ? folded : folded.substr(0, end);
        auto it = Namespace().entries.find(prefix);
        // The last component must itself be a link and is returned, not followed: opening yields
        // that link's own target.
        if (last) {
            if (it == Namespace().entries.end()) {
                return STATUS_OBJECT_NAME_NOT_FOUND;
            }
            if (!it->second.link) {
                return STATUS_OBJECT_TYPE_MISMATCH;
            }
            *found = it->second;
            return STATUS_SUCCESS;
        }
        // A link in the middle is replaced by its target and the remainder, which starts with a
        // backslash, is looked up afresh: with "\A" linking to "\B", "\A\L" becomes "\B\L".
        if (it != Namespace().entries.end()) {
            if (!it->second.link) {
                // The rest of the name is the device's to interpret: it names no link.
                return STATUS_OBJECT_TYPE_MISMATCH;
            }
            return LookupLocked(it->second.target + std::u16string(name.substr(end)),
                                logonDirectory, depth + 1, found);
        }
        // A prefix that is neither an entry nor has any entry below it ends the walk; otherwise
        // the next component is taken.
        if (!IsDirectoryLocked(prefix)) {
            return STATUS_OBJECT_PATH_NOT_FOUND;
        }
    }
}

void FillDrivesLocked(const std::u16string& directory, ProcessDeviceMap* map) {
    for (int letter = 0; letter < 26; ++letter) {
        if ((map->DriveMap >> letter) & 1U) {
            continue;  // a session's letter hides the global one
        }
        std::u16string name = directory + u'\\' + static_cast<char16_t>(u'A' + letter) + u':';
        auto it = Namespace().entries.find(Fold(name));
        // Only links count as drives; a plain object named "C:" leaves the letter clear.
        if (it != Namespace().entries.end() && it->second.link) {
            map->DriveMap |= 1U << letter;
            map->DriveType[letter] = it->second.driveType;
        }
    }
}

}  // namespace

// Replaces whatever entry has the same folded name, a link included.
void InsertObject(std::u16string_view name) {
    std::lock_guard lock(Namespace().lock);
    Namespace().entries[Fold(name)] = Entry{std::u16string(name), false, u"", DRIVE_UNKNOWN};
}

void InsertSymbolicLink(std::u16string_view name, std::u16string_view target, DriveType driveType) {
    std::lock_guard lock(Namespace().lock);
    Namespace().entries[Fold(name)] = Entry{std::u16string(name), true, std::u16string(target), driveType};
}

// Entries below the removed name stay, and open handles keep their own copy of a removed link's
// target.
void Remove(std::u16string_view name) {
    std::lock_guard lock(Namespace().lock);
    Namespace().entries.erase(Fold(name));
}

// Also ends any failure set by FailDeviceMapQueries.
void Clear() {
    std::lock_guard lock(Namespace().lock);
    Namespace().entries.clear();
    Namespace().deviceMapFailure = STATUS_SUCCESS;
}

void FailDeviceMapQueries(NTSTATUS status) {
    std::lock_guard lock(Namespace().lock);
    Namespace().deviceMapFailure = status;
}

// Logon id High 0, Low 0x3E7 gives "\Sessions\0\DosDevices\00000000-000003E7", 40 characters,
// within the 64-byte buffer.
std::u16string LogonSessionDosDevices(const Luid& logonId) {
    char text[64];
    std::snprintf(text, sizeof text, "\\Sessions\\0\\DosDevices\\%08X-%08X",
                  static_cast<unsigned>(logonId.HighPart), static_cast<unsigned>(logonId.LowPart));
    return std::u16string(text, text + std::strlen(text));
}

}  // namespace kernel::objects

namespace kernel {

NTSTATUS OpenSymbolicLinkObject(const UnicodeString& name, SymbolicLink** link) {
    using namespace objects;
    // It takes the namespace mutex and allocates paged pool, so callers must be below
    // DISPATCH_LEVEL.
    if (CurrentIrql() >= DISPATCH_LEVEL) {
        BugCheck("OpenSymbolicLinkObject at DISPATCH_LEVEL or above");
    }
    // The token calls run before the lock is taken, keeping them out from under it.
    const std::optional<Luid> logonId = CallerLogonId();
    const std::u16string logonDirectory =
        logonId ? Fold(LogonSessionDosDevices(*logonId)) : std::u16string();
    // The entry is copied out under the lock, so the allocation after it touches no map state and
    // a later Remove cannot change the handle.
    Entry found;
    {
        std::lock_guard lock(Namespace().lock);
        const NTSTATUS status = LookupLocked(std::u16string_view(name.Buffer, CharCount(name)),
                                             logonDirectory, 0, &found);
        if (!NtSuccess(status)) {
            return status;
        }
    }
    const std::size_t bytes = found.target.size() * sizeof(char16_t);
    auto* handle = static_cast<SymbolicLink*>(
        AllocatePool(PoolType::Paged, sizeof(SymbolicLink) + bytes, kLinkHandleTag));
    if (handle == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    handle->targetBytes = static_cast<std::uint16_t>(bytes);
    std::memcpy(handle->target, found.target.data(), bytes);
    *link = handle;
    return STATUS_SUCCESS;
}

NTSTATUS QuerySymbolicLinkObject(SymbolicLink* link, UnicodeString* target,
                                 std::uint32_t* returnedLength) {
    // Room for the target plus a terminator; reported even when the call fails.
    const std::uint32_t needed = link->targetBytes + sizeof(char16_t);
    if (returnedLength != nullptr) {
        *returnedLength = needed;
    }
    // Only the target must fit. With a 10-byte target and MaximumLength 10 the call succeeds with
    // Length 10 and no terminator; with 12, a terminator goes at index 5.
    if (link->targetBytes > target->MaximumLength) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (link->targetBytes != 0) {
        std::memcpy(target->Buffer, link->target, link->targetBytes);
    }
    target->Length = link->targetBytes;
    if (needed <= target->MaximumLength) {
        target->Buffer[link->targetBytes / sizeof(char16_t)] = u'\0';
    }
    return STATUS_SUCCESS;
}

void CloseSymbolicLink(SymbolicLink* link) {
    // Same tag as the allocation in OpenSymbolicLinkObject.
    FreePool(link, objects::kLinkHandleTag);
}

NTSTATUS QueryDeviceMap(const Luid* logonId, ProcessDeviceMap* map) {
    using namespace objects;
    *map = ProcessDeviceMap{};
    // The map is zeroed before the lock, so a forced failure returns an empty map.
    std::lock_guard lock(Namespace().lock);
    if (!NtSuccess(Namespace().deviceMapFailure)) {
        return Namespace().deviceMapFailure;
    }
    // Without a logon id only the global drive letters are filled.
    if (logonId != nullptr) {
        FillDrivesLocked(LogonSessionDosDevices(*logonId), map);
    }
    FillDrivesLocked(u"\\GLOBAL??", map);
    return STATUS_SUCCESS;
}

NTSTATUS QueryProcessDeviceMap(Process* process, ProcessDeviceMap* map) {
    if (CurrentIrql() >= DISPATCH_LEVEL) {
        BugCheck("QueryProcessDeviceMap at DISPATCH_LEVEL or above");
    }
    Token* token = ReferencePrimaryToken(process);
    // A process without a primary token gets the global letters only; a failed query on its token
    // returns that status instead.
    if (token == nullptr) {
        return QueryDeviceMap(nullptr, map);
    }
    Luid logonId{0, 0};
    const NTSTATUS status = QueryAuthenticationIdToken(token, &logonId);
    DereferencePrimaryToken(token);
    if (!NtSuccess(status)) {
        return status;
    }
    return QueryDeviceMap(&logonId, map);
}

}  // namespace kernel
