#include "host_session.h"

#include <sys/stat.h>

#include "volume_users.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host_log.h"
#include "process_context_frame.h"
#include "process_context_table.h"
#include "stale_mounts.h"
#include "platform/kernel/debug_print.h"
#include "platform/kernel/port_client.h"
#include "platform/kernel/registry.h"
#include "platform/linux/host_kernel.h"
#include "text.h"
#include "client_data.h"
#include "volume_config.h"

namespace vesk_host {
namespace {

std::string Hex(kernel::NTSTATUS status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

void Log(const std::string& text) {
    HostLogLine(text);
}

// Why a directory was not attached, in words where the reason is plain.
std::string WhyNotAttached(const std::string& directory, kernel::NTSTATUS status) {
    struct stat info;
    if (stat(directory.c_str(), &info) != 0) {
        return "it is missing (" + Hex(status) + ")";
    }
    if (!S_ISDIR(info.st_mode)) {
        return "it is not a directory (" + Hex(status) + ")";
    }
    return Hex(status);
}

// VESK_OBSERVER_RING_KIB sets the observer's ring buffer (tests use a tiny one to prove losses
// are counted); the default suits a busy server. VESK_OBSERVER_DATA_KIB (0 to 64) caps the data
// one read or write record carries on an observed volume when a client wants data.
linux_host::ObserverOptions ObserverOptionsFromEnvironment() {
    linux_host::ObserverOptions options;
    if (const char* kib = std::getenv("VESK_OBSERVER_DATA_KIB"); kib != nullptr && *kib != '\0') {
        char* end = nullptr;
        const unsigned long value = std::strtoul(kib, &end, 10);
        if (end != nullptr && *end == '\0' && value <= 64) {
            options.dataCap = static_cast<std::uint32_t>(value) << 10;
        }
    }
    if (const char* kib = std::getenv("VESK_OBSERVER_RING_KIB"); kib != nullptr && *kib != '\0') {
        char* end = nullptr;
        const unsigned long value = std::strtoul(kib, &end, 10);
        if (end != nullptr && *end == '\0' && value >= 4) {
            options.ringBytes = static_cast<std::size_t>(value) << 10;
            options.wakeupBytes = std::min(options.wakeupBytes, options.ringBytes / 4);
        }
    }
    return options;
}

// VESK_OBSERVED_ONLY=1: a kernel that cannot observe fails the load rather than have the observed
// volumes interposed (a FUSE mount over the directory) instead.
bool ObservedOnly() {
    const char* text = std::getenv("VESK_OBSERVED_ONLY");
    return text != nullptr && std::string(text) == "1";
}

// The driver reads its tunables from the Parameters key under its service key; on this host they
// come from the environment (so a systemd unit's Environment= sets them like the host's other
// settings): VESK_EVENT_QUEUE_MIB is written there at every load, and removed when unset so that
// an old setting never outlives the environment that gave it.
void WriteDriverParameters(const std::u16string& registryPath) {
    const std::u16string parameters = registryPath + u"\\Parameters";
    kernel::RegistryKey* key = nullptr;
    if (!kernel::NtSuccess(kernel::CreateRegistryKey(
            nullptr, kernel::ConstantUnicodeString(parameters.c_str()), &key))) {
        Log("the driver's parameters cannot be written; it keeps its defaults");
        return;
    }
    const kernel::UnicodeString name = kernel::ConstantUnicodeString(u"EventQueueMegabytes");
    const char* text = std::getenv("VESK_EVENT_QUEUE_MIB");
    if (text == nullptr || *text == '\0') {
        (void)kernel::DeleteValueKey(key, name);
    } else {
        char* end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(text, &end, 10);
        // Out of range numbers go through: the driver refuses them and says why.
        const std::uint32_t megabytes =
            errno == 0 && *end == '\0' ? static_cast<std::uint32_t>(std::min(value, 0xFFFFFFFFul)) : 0;
        (void)kernel::SetValueKey(key, name, kernel::REG_DWORD, &megabytes, sizeof megabytes);
    }
    kernel::CloseRegistryKey(key);
}

// STATUS_DEVICE_BUSY.
constexpr kernel::NTSTATUS kStatusDeviceBusy = static_cast<kernel::NTSTATUS>(0x80000011U);

}  // namespace

HostSession::~HostSession() {
    Unload();
}

kernel::NTSTATUS HostSession::Load(const std::string& imagePath,
                                   const std::u16string& registryPath) {
    if (loaded_) {
        return kernel::STATUS_SUCCESS;
    }
    std::vector<host_config::ConfiguredVolume> volumes;
    if (!host_config::ListConfiguredVolumes(&volumes)) {
        Log("the volume configuration cannot be read; no volume is offered");
        volumes.clear();
    }
    std::vector<std::string> directories;
    bool observing = false;
    for (const auto& volume : volumes) {
        directories.push_back(volume.directory);
        observing = observing || !volume.interposed;
    }
    // A host that was killed leaves its FUSE mounts behind, answering nothing: away with them
    // before anything is mounted again.
    if (const int error = mounts::DetachVeskMountsAt(directories); error != 0) {
        Log("a stale mount could not be detached: errno " + std::to_string(error));
    }

    kernel::NTSTATUS status = linux_host::StartKernel();
    if (!kernel::NtSuccess(status)) {
        Log("the kernel face did not start: " + Hex(status));
        return status;
    }
    kernelStarted_ = true;
    // What the driver has to say (a client that left records behind) goes to the host's log.
    kernel::SetDebugPrintSink([](const char* line) { Log(line); });

    // The observer comes before the driver: it also reports processes, and the driver asks for
    // them in its entry.
    // A kernel that cannot observe (no BTF, no BPF, too old, not permitted) still gets its
    // directories watched: interposed, unless the configuration wants them observed only.
    std::vector<std::string> interposedInstead;
    std::string cannotObserve;
    if (observing) {
        std::string why;
        status = linux_host::StartObserver(ObserverOptionsFromEnvironment(), &why);
        if (!kernel::NtSuccess(status) && ObservedOnly()) {
            Log("observed volumes cannot be watched: " + why + " (" + Hex(status) +
                "); interposed volumes (vesk-host volumes add DIR --interpose) need no BPF");
            TearDown();
            return status;
        }
        if (!kernel::NtSuccess(status)) {
            cannotObserve = why;
            for (auto& volume : volumes) {
                if (volume.interposed) {
                    continue;
                }
                std::string refused;
                if (host_config::MayInterpose(volume.directory, &refused)) {
                    volume.interposed = true;
                    interposedInstead.push_back(volume.directory);
                    Log("volume " + volume.directory + " is interposed: this kernel cannot observe (" +
                        why + ")");
                } else {
                    Log("volume " + volume.directory + " is not watched: this kernel cannot observe (" +
                        why + ") and " + refused);
                }
            }
            status = kernel::STATUS_SUCCESS;
        }
    }
    // What `veskd load` tells its user; cleared by a load that observes.
    if (!host_config::RecordInterposedInstead(interposedInstead, cannotObserve)) {
        Log("the volumes interposed instead of observed cannot be recorded for veskd");
    }

    std::string detail;
    status = image_.Open(imagePath, &detail);
    if (!kernel::NtSuccess(status)) {
        Log(detail);
        TearDown();
        return status;
    }
    if (registryPath.size() * sizeof(char16_t) > 0xFFFC) {
        TearDown();
        return kernel::STATUS_INVALID_PARAMETER;
    }
    std::u16string pathText = registryPath;
    const kernel::UnicodeString path{
        static_cast<std::uint16_t>(pathText.size() * sizeof(char16_t)),
        static_cast<std::uint16_t>((pathText.size() + 1) * sizeof(char16_t)), pathText.data()};
    WriteDriverParameters(pathText);
    status = image_.Entry()(linux_host::DriverObject(), &path);
    if (!kernel::NtSuccess(status)) {
        Log("the driver entry failed: " + Hex(status));
        TearDown();
        return status;
    }
    loaded_ = true;
    Log("loaded " + imagePath + " (" + user::Utf16ToUtf8(registryPath) + ")");

    // The threads a client's connection names never reach the host from an observed volume.
    port_socket::ServerOptions options;
    options.beforeConnect = [](const void*, std::uint16_t) { linux_host::BeginClientConnect(); };
    options.afterConnect = [](kernel::NTSTATUS connected) {
        linux_host::EndClientConnect(kernel::NtSuccess(connected));
        Log(kernel::NtSuccess(connected) ? std::string("a client connected")
                                         : "a client was refused: " + Hex(connected));
    };
    options.disconnected = [] {
        linux_host::ClientDisconnected();
        Log("the client disconnected");
    };
    // The bytes of reads and writes are root's, and the group's when the administrator says so.
    options.seesFileData = [](const port_socket::Peer& peer) {
        return peer.uid == 0 || host_config::GroupSeesData();
    };
    // The port's threads carry records the workload has long stopped waiting for.
    options.threadStarted = [] { linux_host::RunAsBackgroundWork(); };
    // A message is answered in the name of the client thread that sent it, and the file
    // services act with the client's own identity (unless it is root).
    options.actAs = [](const port_socket::Peer& peer, std::uint32_t thread) {
        return linux_host::ActForClient(thread, peer.uid, peer.gid, peer.groups);
    };
    // Which cgroup, container and mount namespace a process of the records runs in, from the
    // table the process notifications keep (it outlives the process).
    options.processContext = [](std::uint32_t processId) {
        const auto context = linux_containers::HostProcessContexts().Lookup(processId);
        return context ? port_socket::EncodeProcessContext(0, *context)
                       : port_socket::EncodeProcessContext(87, {});
    };
    for (const std::string& name : kernel::ServerPortNames()) {
        std::unique_ptr<port_socket::PortSocketServer> server;
        const kernel::NTSTATUS served =
            port_socket::PortSocketServer::Start(name, options, &server);
        if (!kernel::NtSuccess(served)) {
            Log("the port " + name + " cannot be served: " + Hex(served));
            Unload();
            return served;
        }
        portServers_.push_back(std::move(server));
    }
    // A directory that cannot be filtered is left alone; the others still are.
    for (const auto& volume : volumes) {
        const kernel::NTSTATUS attached = linux_host::AttachVolume(
            volume.directory,
            volume.interposed ? linux_host::VolumeMode::Interposed : linux_host::VolumeMode::Observed);
        if (!kernel::NtSuccess(attached)) {
            Log("the volume " + volume.directory + " is not filtered: " +
                WhyNotAttached(volume.directory, attached));
        } else {
            Log((volume.interposed ? "interposing " : "observing ") + volume.directory);
            std::lock_guard lock(attachedLock_);
            attached_.push_back(volume.directory);
        }
    }
    StartVolumeWatch();
    return status;
}

void HostSession::StartVolumeWatch() {
    {
        std::lock_guard lock(watchLock_);
        watchStop_ = false;
    }
    volumeWatch_ = std::thread([this] {
        std::unique_lock lock(watchLock_);
        while (!watchChanged_.wait_for(lock, std::chrono::seconds(1), [this] { return watchStop_; })) {
            lock.unlock();
            for (const linux_host::GoneVolume& gone : linux_host::GoneVolumes()) {
                Log("the volume " + gone.directory + " is no longer watched: " + gone.why +
                    "; it is detached");
                (void)linux_host::DetachVolume(gone.directory);
                std::lock_guard attached(attachedLock_);
                std::erase(attached_, gone.directory);
            }
            lock.lock();
        }
    });
}

void HostSession::StopVolumeWatch() {
    {
        std::lock_guard lock(watchLock_);
        watchStop_ = true;
    }
    watchChanged_.notify_all();
    if (volumeWatch_.joinable()) {
        volumeWatch_.join();
    }
}

kernel::NTSTATUS HostSession::Unload(bool refuseWhenBusy) {
    if (!loaded_) {
        TearDown();
        return kernel::STATUS_SUCCESS;
    }
    if (refuseWhenBusy) {
        // This host's interposed volumes: its attached directories with a mount of ours.
        const std::vector<std::string> mounts = linux_host::VeskMounts();
        bool busy = false;
        for (const std::string& directory : linux_host::Volumes()) {
            if (std::find(mounts.begin(), mounts.end(), directory) == mounts.end()) {
                continue;  // observed
            }
            const std::vector<linux_fuse::VolumeUser> users = linux_fuse::ProcessesUsing(directory);
            if (!users.empty()) {
                Log("unload refused: " + directory + " is in use by " +
                    linux_fuse::DescribeUsers(users));
                busy = true;
            }
        }
        if (busy) {
            return kStatusDeviceBusy;
        }
    }
    Log("unloading");
    StopVolumeWatch();
    // Sockets first: no client may reach the port while the driver takes it apart.
    portServers_.clear();
    if (flt::Filter* filter = linux_host::RegisteredFilter(); filter != nullptr) {
        const kernel::NTSTATUS status = linux_host::UnloadFilter(filter);
        if (!kernel::NtSuccess(status)) {
            Log("the filter's unload answered " + Hex(status));
        }
    }
    loaded_ = false;
    TearDown();
    Log("unloaded");
    return kernel::STATUS_SUCCESS;
}

void HostSession::TearDown() {
    StopVolumeWatch();
    portServers_.clear();
    std::lock_guard attached(attachedLock_);
    if (kernelStarted_) {
        linux_host::DetachAllVolumes();
        for (const std::string& directory : attached_) {
            Log("detached " + directory);
        }
    }
    attached_.clear();
    // Nothing of the image runs once the filter is unregistered and the volumes are gone.
    image_.Close();
    if (kernelStarted_) {
        linux_host::StopKernel();
        kernelStarted_ = false;
    }
}

}  // namespace vesk_host
