/*
 * Turns engine records into JSON lines for the monitor. PrintFileOperation and PrintProcess pass
 * each record through Select, gather its lookups (time, names in UTF-8, account, image, container
 * context) and hand them to WriteLine, which fills one reused line buffer and writes it to the
 * output. Images, accounts and contexts are cached per process id or SID text, and each cache is
 * emptied whole once it reaches kCacheLimit. PrintProcess fills the image cache from
 * process-creation records before filtering, so later records of that process name their image
 * without asking the library. PrintLost writes a line of its own for lost operations.
 */
#include "json_printer.h"

#include <chrono>

#include "json_record.h"
#include "json_writer.h"
#include "text_conversion.h"

namespace vesk::console {

namespace {

// 100 ns units from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochIn100ns = 116'444'736'000'000'000LL;

std::string Now() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return Rfc3339Utc(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

// When the record's operation happened (the engine's time of the record in the callback), or now
// for a record without one.
std::string RecordTime() {
    // Engine times count 100 ns from 1601; subtracting the offset and dividing by 10 gives
    // microseconds since 1970. For example, offset + 25 gives 2 µs. A time at or before 1970,
    // including 0, falls back to the current clock.
    if (const std::int64_t time = VeskGetNotificationTime(); time > kUnixEpochIn100ns) {
        return Rfc3339Utc((time - kUnixEpochIn100ns) / 10);
    }
    return Now();
}

template <typename Map>
void MakeRoom(Map& map, std::size_t limit) {
    // A full map is emptied rather than trimmed; with limit 3, a fourth distinct key clears the
    // three before it is stored.
    if (map.size() >= limit) {
        map.clear();
    }
}

}  // namespace

JsonPrinter::JsonPrinter(Output& output, std::string filter, std::u16string pattern)
    : Printer(output, std::move(filter), std::move(pattern)) {}

void JsonPrinter::PrintLost(std::uint64_t lost, std::uint64_t total,
                            const VeskLostOperations* since) {
    // Lost counts carry no record time, so the line is stamped with the current clock.
    output_.Write(JsonLine(JsonLost(Now(), lost, total, since)));
}

void JsonPrinter::WriteLine(const VeskNotification& notification, const VeskOperationData& data,
                            const RecordLookups& lookups) {
    // Clearing keeps the buffer's capacity, so later lines reuse the memory of earlier ones.
    line_.clear();
    AppendJsonLine(line_, notification, data, lookups);
    output_.Write(line_);
}

std::optional<std::string> JsonPrinter::ImageOf(std::uint32_t processId) {
    if (const auto it = images_.find(processId); it != images_.end()) {
        return it->second;
    }
    // A failed lookup is not cached, so the next record of that process asks again.
    VeskChar* path = nullptr;
    if (!VeskGetProcessImagePath(processId, &path)) {
        return std::nullopt;
    }
    std::string image = ToUtf8(path);
    VeskFreeString(&path);
    MakeRoom(images_, kCacheLimit);
    images_.emplace(processId, image);
    return image;
}

std::optional<std::string> JsonPrinter::UserOf(const void* sid) {
    const std::optional<std::string> key = SidText(sid);
    if (!key) {
        return std::nullopt;
    }
    // A SID without text gives no user and no lookup. A failed account lookup is cached as empty,
    // so that SID is not asked again until the cache is cleared.
    if (const auto it = users_.find(*key); it != users_.end()) {
        return it->second;
    }
    VeskChar* account = nullptr;
    std::optional<std::string> user;
    if (VeskGetAccountName(sid, &account, nullptr)) {
        user = ToUtf8(account);
    }
    VeskFreeString(&account);
    MakeRoom(users_, kCacheLimit);
    users_.emplace(*key, user);
    return user;
}

const VeskProcessContext* JsonPrinter::ContextOf(std::uint32_t processId) {
    if (const auto it = contexts_.find(processId); it != contexts_.end()) {
        return it->second.get();
    }
    // A failure is stored as a null context, so it is cached too, and later records of the process
    // get no context without a new query.
    VeskProcessContext* context = nullptr;
    if (!VeskGetProcessContext(processId, &context)) {
        context = nullptr;
    }
    MakeRoom(contexts_, kCacheLimit);
    return contexts_.emplace(processId, context).first->second.get();
}

void JsonPrinter::AddContext(const VeskNotification& notification, RecordLookups* lookups,
                             bool withPath) {
    const VeskProcessContext* context = ContextOf(notification.ProcessId);
    if (context == nullptr) {
        return;
    }
    // A context is added only when one exists: the cgroup always, a container only with both
    // runtime and id, its name and the pod only when present.
    RecordLookups::Context& out = lookups->context.emplace();
    out.cgroup = ToUtf8(context->Cgroup);
    if (context->Runtime != nullptr && context->ContainerId != nullptr) {
        RecordLookups::Container container{ToUtf8(context->Runtime), ToUtf8(context->ContainerId),
                                           std::nullopt};
        if (context->ContainerName != nullptr) {
            container.name = ToUtf8(context->ContainerName);
        }
        out.container = std::move(container);
    }
    if (context->PodUid != nullptr) {
        out.pod = ToUtf8(context->PodUid);
    }
    // The path as the process sees it is added only for file records, only for a process in
    // another mount namespace or root, and only when the record has a name. A failed or null
    // answer leaves it unset.
    const std::uint32_t elsewhere = VeskContextOtherMountNamespace | VeskContextOtherRoot;
    if (withPath && (context->Flags & elsewhere) != 0 && notification.Name != nullptr) {
        VeskChar* inside = nullptr;
        if (VeskGetNameInNamespace(context, notification.Name, &inside) && inside != nullptr) {
            lookups->pathInNamespace = ToUtf8(inside);
        }
        VeskFreeString(&inside);
    }
}

void JsonPrinter::PrintFileOperation(const VeskNotification& notification,
                                     const VeskOperationData& data) {
    VeskName name{};
    VeskName target{};
    VeskInitString(&name.Name, nameBuffer_.get(), kBufferBytes);
    VeskInitString(&name.UncName, uncBuffer_.get(), kBufferBytes);
    VeskInitString(&target.Name, targetBuffer_.get(), kBufferBytes);
    const VeskChar* used = nullptr;
    if (!Select(notification, true, &name, &used)) {
        return;
    }
    RecordLookups lookups;
    lookups.time = RecordTime();
    lookups.name = ToUtf8(used);
    const VeskChar* targetText = nullptr;
    // The target comes from the name structure only when the library marks it as having a name,
    // otherwise from its string form; with neither, the line has no target.
    if (VeskGetTargetName(&notification, &data, 0, &target) &&
        (target.Flags & VeskNameHasName) != 0) {
        targetText = target.Name.Buffer;
    } else {
        targetText = VeskGetTargetNameString(&notification, &data);
    }
    if (targetText != nullptr) {
        lookups.target = ToUtf8(targetText);
    }
    lookups.user = UserOf(notification.Sid);
    lookups.image = ImageOf(notification.ProcessId);
    AddContext(notification, &lookups, true);
    WriteLine(notification, data, lookups);
    VeskFreeName(&name);
    VeskFreeName(&target);
}

void JsonPrinter::PrintProcess(const VeskNotification& notification,
                               const VeskOperationData& data) {
    // The image a process starts with names it in every later record, printed or not.
    const bool hasName = notification.Name != nullptr && notification.Name[0] != u'\0';
    // The cache is updated before filtering, so creations the filter hides still name later
    // records. It is keyed by data.Process.ProcessId, not notification.ProcessId, and that id's
    // context is dropped so it is queried afresh.
    if (notification.Operation == VeskOpProcessCreate && hasName) {
        // A copy: the record is packed, and a reference to its field would be misaligned.
        const std::uint32_t processId = data.Process.ProcessId;
        MakeRoom(images_, kCacheLimit);
        images_[processId] = ToUtf8(notification.Name);
        contexts_.erase(processId);
    }
    VeskName name{};  // library buffers, released below
    const VeskChar* used = nullptr;
    if (!Select(notification, hasName, &name, &used)) {
        return;
    }
    RecordLookups lookups;
    lookups.time = RecordTime();
    lookups.name = ToUtf8(used);
    lookups.user = UserOf(notification.Sid);
    lookups.image = ImageOf(notification.ProcessId);
    // Process records never get a path in another namespace.
    AddContext(notification, &lookups, false);
    WriteLine(notification, data, lookups);
    VeskFreeName(&name);
}

}  // namespace vesk::console
