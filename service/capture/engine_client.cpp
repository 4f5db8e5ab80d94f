/*
 * Connects the service to the capture engine and turns its callbacks into operation records. Start
 * initializes and activates the engine with this object as the callback context, then installs
 * rules derived from the filter; Stop undoes that. OnProcess keeps the image and container caches
 * current, and OnFile drops the service's own operations, maps the notification and resolves
 * image, container and user through bounded caches. It then applies the filter snapshot taken
 * under FFilterLock and queues records that pass. SetFilter replaces that snapshot and, while
 * connected, reinstalls the rules.
 */
#include "capture/engine_client.h"

#include <unistd.h>

#include "capture/record_mapping.h"

namespace nimbrel::service {
namespace {

// 100 ns units from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochIn100ns = 116'444'736'000'000'000LL;

// When the record's operation happened, as the engine gives it inside the callback (the kernel's
// time of an observed call, the arrival of an interposed request); the clock's now without one.
TDateTime RecordTime(IClock& clock) {
    const std::int64_t time = VeskGetNotificationTime();
    // Zero or any time not after the Unix epoch falls back to the clock.
    if (time <= kUnixEpochIn100ns) {
        return clock.Now();
    }
    // Ticks since the Unix epoch, divided by ten into microseconds: a time 15 000 000 ticks past
    // the constant is 1.5 s after the epoch.
    return LocalDateTime(std::chrono::system_clock::time_point(
        std::chrono::microseconds((time - kUnixEpochIn100ns) / 10)));
}

// Caches stay bounded however many users and processes come and go.
constexpr std::size_t kMaxCached = 65536;

}  // namespace

TEngineClient::~TEngineClient() {
    // Removes the service's rules and disconnects if still started.
    Stop();
}

bool TEngineClient::Start() {
    // A second Start while started returns true without reconnecting.
    if (FStarted.exchange(true)) {
        return true;
    }
    // Caches from an earlier connection may hold stale processes and accounts.
    FAccounts.clear();
    FImages.clear();
    FContainers.clear();
    // No data bytes: the service stores how many bytes moved, never what they were.
    if (!VeskInitialize(VeskModeNoData, &TEngineClient::OnStatus, &TEngineClient::OnFile,
                        &TEngineClient::OnProcess, this)) {
        const std::uint32_t error = VeskGetErrorCode();
        // Cleared so a later Start tries again. The error is logged only when its code changes, so
        // repeated retries with the same failure log once.
        FStarted = false;
        if (error != FLastStartError) {
            FLastStartError = error;
            FLog.Error("Cannot connect to the engine (error " + std::to_string(error) +
                       "): is the driver loaded, and is no other client (veskd) connected? "
                       "Trying again every few seconds.");
        }
        return false;
    }
    FConnected = true;
    if (!VeskActivate()) {
        const std::uint32_t error = VeskGetErrorCode();
        // The initialization is undone, leaving the engine as before the call.
        VeskUninitialize();
        FConnected = false;
        FStarted = false;
        FLog.Error("Cannot activate capture (error " + std::to_string(error) + ")");
        return false;
    }
    // Reset so the same error logs again after a successful connection.
    FLastStartError = 0;
    FLog.Info("Connected to the engine; capture is active");
    InstallRules();
    return true;
}

void TEngineClient::InstallRules() {
    std::vector<TEngineRule> rules;
    {
        std::lock_guard lock(FFilterLock);
        // The rules are built from the settings copied under the lock, so a concurrent SetFilter
        // cannot change them halfway.
        rules = EngineRulesFor(FFilterSettings);
    }
    std::uint32_t error = 0;
    // A refusal is only warned about: OnFile still applies the full filter to every record.
    if (!FRules.Install(rules, &error)) {
        FLog.Warning("The engine refused the capture filter's rules (error " +
                     std::to_string(error) + "); the service applies the filter alone");
    }
}

void TEngineClient::Stop() {
    // Only the first Stop after a successful Start acts; a failed Start has already cleared the
    // flag.
    if (!FStarted.exchange(false)) {
        return;
    }
    if (FConnected) {
        // The table is shared with other clients: what the service added goes with it.
        FRules.Remove();
        VeskDeactivate();
    }
    VeskUninitialize();
    FConnected = false;
    FLog.Info("Disconnected from the engine");
}

void TEngineClient::SetFilter(const TFilter& Filter) {
    // Built before the lock is taken, so the lock is held only for the swap.
    auto filter = std::make_shared<const TCaptureFilter>(Filter);
    {
        std::lock_guard lock(FFilterLock);
        // A callback that already copied the old pointer keeps that filter alive until it
        // finishes.
        FFilter = std::move(filter);
        FFilterSettings = Filter;
    }
    if (FConnected) {
        InstallRules();
    }
}

VeskBool TEngineClient::OnStatus(void* Self, std::uint32_t Event, std::uint32_t Value,
                                 std::uintptr_t) {
    auto* client = static_cast<TEngineClient*>(Self);
    switch (Event) {
        case VeskEventPortFailed:
            client->FConnected = false;
            client->FLog.Error("The engine's port failed (error " + std::to_string(Value) + ")");
            // The port failure marks the client disconnected, so SetFilter no longer installs
            // rules and Stop skips removal and deactivation.
            return 0;
        case VeskEventReceiveError:
            client->FLog.Warning("The engine reports a receive error " + std::to_string(Value));
            return 1;  // keep receiving
        default:
            return 0;
    }
}

void TEngineClient::OnProcess(void* Self, const VeskNotification* Notification,
                              const VeskOperationData* Data) {
    auto* client = static_cast<TEngineClient*>(Self);
    // Copied out: the records are packed, and the map takes its key by reference.
    const std::uint32_t processId = Data->Process.ProcessId;
    if (Notification->Operation == VeskOpProcessCreate) {
        // When full, the whole cache is dropped rather than evicting single entries; later lookups
        // refill it.
        if (client->FImages.size() >= kMaxCached) {
            client->FImages.clear();
        }
        client->FImages[processId] = Utf8(Notification->Name);
        client->FContainers.erase(processId);  // a new process, or one that exec'd elsewhere
    } else if (Notification->Operation == VeskOpProcessExit) {
        // An exited process's entries go, since its id may be reused.
        client->FImages.erase(processId);
        client->FContainers.erase(processId);
    }
}

void TEngineClient::OnFile(void* Self, const VeskNotification* Notification,
                           const VeskOperationData* Data) {
    auto* client = static_cast<TEngineClient*>(Self);
    // The service's own writes (its database, its reports) would otherwise record themselves
    // without end wherever its state directory is watched.
    static const std::uint32_t ownProcess = static_cast<std::uint32_t>(::getpid());
    // The process id is read once and kept for every later callback.
    if (Notification->ProcessId == ownProcess) {
        return;
    }
    std::optional<TOperationRecord> record = MapFileRecord(*Notification, *Data);
    // Notifications MapFileRecord does not turn into a record are dropped.
    if (!record) {
        return;
    }
    const std::string& image = client->ProcessOf(Notification->ProcessId);
    const std::optional<TProcessContainer>& container = client->ContainerOf(Notification->ProcessId);
    std::shared_ptr<const TCaptureFilter> filter;
    {
        std::lock_guard lock(client->FFilterLock);
        // The pointer is copied under the lock; matching then runs without it.
        filter = client->FFilter;
    }
    if (!filter->Passes(record->Path, image, record->Kind, container ? &*container : nullptr)) {
        // Counts records the filter refused.
        ++client->FFilteredOut;
        return;
    }
    // The process name is set only after filtering, which matches against the bare image and the
    // container separately.
    record->Process = ProcessNameWithContainer(image, container);
    record->User = client->UserOf(Notification->Sid);
    record->TimeStamp = RecordTime(client->FClock);
    client->FQueue.Push(std::move(*record));
}

const std::string& TEngineClient::UserOf(const void* Sid) {
    static const std::string kNone = "(no user)";
    if (Sid == nullptr) {
        return kNone;
    }
    // The key is the SID's raw bytes, SidLength long.
    std::string key(static_cast<const char*>(Sid), SidLength(Sid));
    if (const auto found = FAccounts.find(key); found != FAccounts.end()) {
        return found->second;
    }
    if (FAccounts.size() >= kMaxCached) {
        FAccounts.clear();
    }
    VeskChar* name = nullptr;
    std::uint32_t type = 0;
    std::string account;
    if (VeskGetAccountName(Sid, &name, &type) && name != nullptr) {
        account = Utf8(name);
        VeskFreeString(&name);
    } else {
        // An unresolved SID is cached too, so it is not looked up again.
        account = SidText(Sid);  // an account the system does not know keeps its SID
    }
    return FAccounts.emplace(std::move(key), std::move(account)).first->second;
}

const std::optional<TProcessContainer>& TEngineClient::ContainerOf(std::uint32_t ProcessId) {
    if (const auto found = FContainers.find(ProcessId); found != FContainers.end()) {
        return found->second;
    }
    if (FContainers.size() >= kMaxCached) {
        FContainers.clear();
    }
    std::optional<TProcessContainer> container;
    VeskProcessContext* context = nullptr;
    if (VeskGetProcessContext(ProcessId, &context)) {
        container = ContainerOfContext(*context);
        VeskFreeProcessContext(context);
    }
    // A process without a context is cached as no container, so host processes are asked only
    // once.
    return FContainers.emplace(ProcessId, std::move(container)).first->second;
}

const std::string& TEngineClient::ProcessOf(std::uint32_t ProcessId) {
    if (const auto found = FImages.find(ProcessId); found != FImages.end()) {
        return found->second;
    }
    if (FImages.size() >= kMaxCached) {
        FImages.clear();
    }
    VeskChar* path = nullptr;
    std::string image;
    if (VeskGetProcessImagePath(ProcessId, &path) && path != nullptr) {
        image = Utf8(path);
        VeskFreeString(&path);
    } else {
        // The fallback name is cached under the id until the process's exit or a cache clear.
        image = "process " + std::to_string(ProcessId);  // ended before it could be asked
    }
    return FImages.emplace(ProcessId, std::move(image)).first->second;
}

}  // namespace nimbrel::service
