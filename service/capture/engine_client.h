// nimbreld as the engine's client: connects to the driver's port through the engine library
// (the port admits one client), activates capture, and turns every file record the data types
// can show into an operation for the ingest queue, stamped with the local time it arrived,
// its user's account name and its process's image path.
//
// The engine calls back on its one dispatch thread, one record at a time; the account and image
// caches are used there only. Process records keep the image cache true: a created process's
// image is its record's name, and an ended process is forgotten (its id may come again). A process
// in a container is named with it ("/usr/sbin/nginx [docker 3f2a9c1b7e4d]"), from the engine's
// process context, asked once per process.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "capture/capture_filter.h"
#include "capture/engine_rules.h"
#include "capture/ingest_queue.h"
#include "capture/process_container.h"
#include "core/clock.h"
#include "core/service_log.h"
#include "vesk/vesklib.h"

namespace nimbrel::service {

class TEngineClient {
  public:
    TEngineClient(TIngestQueue& Queue, TServiceLog& Log, IClock& Clock)
        : FQueue(Queue), FLog(Log), FClock(Clock), FFilter(std::make_shared<TCaptureFilter>()) {
        // Until the settings say otherwise, every kind the service stores (as FFilter does).
        FFilterSettings.SetOperKinds(TOperKinds::FromMask(0x1FE));
    }
    ~TEngineClient();

    TEngineClient(const TEngineClient&) = delete;
    TEngineClient& operator=(const TEngineClient&) = delete;

    // Connects and activates capture; false (and logged, with the engine's error code) when the
    // engine cannot be reached or the port has another client. One engine client per process.
    bool Start();
    // Deactivates capture and disconnects; records already delivered reach the queue first.
    void Stop();
    // False once the port failed (the driver was unloaded, say): Stop, then Start again.
    bool Connected() const { return FConnected.load(); }

    // Takes effect with the next record; while connected, the engine's rules follow it.
    void SetFilter(const TFilter& Filter);

    // Records the filter kept out (not counting classes that are never stored).
    std::uint64_t FilteredOut() const { return FFilteredOut.load(); }

  private:
    static void OnFile(void* Self, const VeskNotification* Notification,
                       const VeskOperationData* Data);
    static void OnProcess(void* Self, const VeskNotification* Notification,
                          const VeskOperationData* Data);
    static VeskBool OnStatus(void* Self, std::uint32_t Event, std::uint32_t Value,
                             std::uintptr_t Parameter);

    // Gives the engine the rules of the current filter (logged when it refuses them).
    void InstallRules();

    const std::string& UserOf(const void* Sid);
    const std::string& ProcessOf(std::uint32_t ProcessId);
    // The container the process runs in, asked of the engine once per process.
    const std::optional<TProcessContainer>& ContainerOf(std::uint32_t ProcessId);

    TIngestQueue& FQueue;
    TServiceLog& FLog;
    IClock& FClock;
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FConnected{false};
    std::atomic<std::uint64_t> FFilteredOut{0};
    std::uint32_t FLastStartError = 0;  // said once, not at every attempt

    std::mutex FFilterLock;  // protects FFilter (the pointer; the filter itself never changes)
    std::shared_ptr<const TCaptureFilter> FFilter;
    TFilter FFilterSettings;  // protected by FFilterLock
    TEngineRules FRules;

    // Dispatch thread only.
    std::unordered_map<std::string, std::string> FAccounts;  // binary SID to account name
    std::unordered_map<std::uint32_t, std::string> FImages;  // process id to image path
    std::unordered_map<std::uint32_t, std::optional<TProcessContainer>> FContainers;
};

}  // namespace nimbrel::service
