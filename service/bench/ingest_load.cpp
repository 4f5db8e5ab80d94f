// The load the service must carry: a burst of events from the engine stored completely while
// the viewer pages through the chronology. The driver core runs on the simulated platform in
// this process behind the real socket server, the library is the real libvesklib.so, and
// nimbreld's engine client, ingest queue, SQLite store and HTTP server are the real ones; the
// viewer's own HTTP client asks for pages of 1 000 at random offsets meanwhile.
//
// Usage: nimbreld_ingest_load [events] [--store sqlite|postgresql|URI] [--pages random|order]
// (default 1 000 000 events into SQLite; "postgresql" starts a server of its own in a temporary
// directory with durable settings; pages at random offsets, or in order from the start as the
// viewer's window reads them, starting again at the end). Prints the figures of
// docs/performance.md.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/engine_client.h"
#include "capture/ingest_queue.h"
#include "control/port_callbacks.h"
#include "core/driver_state.h"
#include "core/service_settings.h"
#include "http_client/gui_http_client.h"
#include "mail/curl_mailer.h"
#include "message/notification_builder.h"
#include "platform/kernel/port.h"
#include "port_socket_server.h"
#include "protocol/http_server.h"
#include "protocol/monitoring_service.h"
#include "remoting/remotable.h"
#include "reports/report_runner.h"
#include "run_directory.h"
#include "sim_clock.h"
#include "sim_world.h"
#include "store/postgresql_event_store.h"
#include "store/sqlite_event_store.h"
#include "testing/postgresql_test_server.h"
#include "tree/chronological_item.h"
#include "tree/filter_item.h"

namespace {

using namespace kernel;
using Clock = std::chrono::steady_clock;
namespace wire = vesk::wire;

class Rig {
  public:
    explicit Rig(const std::string& Root) {
        setenv("VESK_ROOT", Root.c_str(), 1);
        sim::World::Reset();
        sim::SimClock::Reset();
        Token* token = sim::World::CreatePrimaryToken({"S-1-22-1-1000", {0x1000, 0}});
        Process* process = sim::World::CreateProcess(1200, 1, token);
        thread_ = sim::World::CreateThread(process, 1201);
        driver_.statistics.Reset();
        CreateCommunicationPort("\\BenchPort", &driver_, vesk::driver::DriverPortCallbacks(), 1,
                                &port_);
        driver_.queue.StartDelivery(driver_.connection.PortSlot());
        port_socket::ServerOptions options;
        options.socketPath = port_socket::SocketPathForPort("\\TallowmereVeskPort");
        options.beforeConnect = [process](const void* context, std::uint16_t) {
            wire::ConnectionContext ctx;
            std::memcpy(&ctx, context, sizeof ctx);
            sim::World::CreateThread(process, ctx.ExcludedThreadId1);
            sim::World::CreateThread(process, ctx.ExcludedThreadId2);
        };
        port_socket::PortSocketServer::Start("\\BenchPort", options, &server_);
    }

    void Enqueue(std::uint32_t Category, std::uint32_t Operation, const std::u16string& Name,
                 const void* Payload, std::uint32_t Length) {
        UnicodeString counted{static_cast<std::uint16_t>(Name.size() * 2),
                              static_cast<std::uint16_t>(Name.size() * 2),
                              const_cast<char16_t*>(Name.data())};
        vesk::driver::MessageParameters p;
        p.actingThread = thread_;
        p.name = &counted;
        p.category = Category;
        p.operation = Operation;
        p.payloadLength = Length;
        vesk::driver::BuiltMessage built;
        if (!NtSuccess(vesk::driver::BuildMessage(p, &built))) {
            std::abort();
        }
        std::memcpy(built.payload, Payload, Length);
        driver_.queue.EnqueueMessage(built.message, built.totalLength);
    }

    std::uint64_t Dropped() const { return driver_.queue.Counters().dropped; }

    void Shutdown() {
        server_.reset();
        driver_.connection.Shutdown();
        driver_.queue.StopDelivery();
        CloseClientPort(driver_.connection.PortSlot());
        CloseCommunicationPort(port_);
    }

  private:
    vesk::driver::DriverState driver_;
    ServerPort* port_ = nullptr;
    Thread* thread_ = nullptr;
    std::unique_ptr<port_socket::PortSocketServer> server_;
};

double Percentile(std::vector<double>& Values, double P) {
    if (Values.empty()) {
        return 0;
    }
    std::sort(Values.begin(), Values.end());
    return Values[static_cast<std::size_t>(P * static_cast<double>(Values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    using namespace nimbrel;
    using namespace nimbrel::service;
    std::uint64_t events = 1000000;
    std::string storeKind = "sqlite";
    bool inOrder = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--store") == 0 && i + 1 < argc) {
            storeKind = argv[++i];
        } else if (std::strcmp(argv[i], "--pages") == 0 && i + 1 < argc) {
            inOrder = std::strcmp(argv[++i], "order") == 0;
        } else {
            events = std::strtoull(argv[i], nullptr, 10);
        }
    }
    VolatileMode = 1;
    char pattern[] = "/tmp/nimbreld-load-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return 1;
    }
    const std::string root = pattern;
    Rig rig(root);

    TSystemClock clock;
    std::unique_ptr<service::testing::TPostgresqlTestServer> server;
    std::unique_ptr<IEventStore> storePointer;
    if (storeKind == "sqlite") {
        storePointer = std::make_unique<TSqliteEventStore>(root + "/events.db");
    } else {
        std::string uri = storeKind;
        if (storeKind == "postgresql") {
            server = service::testing::TPostgresqlTestServer::Create(false, true);
            uri = server->Uri();
        }
        storePointer = std::make_unique<TPostgresqlEventStore>(uri);
    }
    IEventStore& store = *storePointer;
    TServiceLog log(store, clock, false);
    TServiceSettings settings(store, "");
    TCurlMailer mailer;
    TReportRunner reports(store, settings, mailer, clock, log);
    TMonitoringService service(store, settings, log, mailer, reports);
    THttpOptions options;
    options.Port = 0;
    THttpServer http(
        service, [&settings] { return settings.Password(); }, log, options);
    http.Start();
    TIngestQueue queue(store, log);
    queue.Start();
    TEngineClient engine(queue, log, clock);
    if (!engine.Start()) {
        std::fprintf(stderr, "the engine client did not start\n");
        return 1;
    }
    const wire::ProcessPayload process{1200, 1};
    rig.Enqueue(wire::VeskCategoryProcess, wire::VeskOpProcessCreate, u"/usr/bin/dd", &process,
                sizeof process);

    // The viewer: pages of 1 000 at random offsets of what is stored so far.
    std::atomic<bool> done{false};
    std::vector<double> latencies;
    std::uint64_t wrongPages = 0;
    std::thread viewer([&] {
        TGUIHttpClient client;
        client.SetPort(http.Port());
        client.SetHostName("localhost");
        client.SetPassword(settings.Password());
        std::mt19937_64 random(42);
        std::int32_t next = 0;
        while (!done.load()) {
            const std::uint64_t stored = queue.Counters().Stored;
            if (inOrder && next > 0 && stored < next + 1000u) {
                next = 0;  // the end reached: a window opened afresh reads from the start
            }
            if (stored < next + 1000u) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            const auto offset =
                inOrder ? next : static_cast<std::int32_t>(random() % (stored - 1000));
            if (inOrder) {
                next = offset + 1000;
            }
            const auto start = Clock::now();
            client.SendCommand(XmlGetChronological,
                               {{"limit", 1000}, {"offset", offset}, {"item", TFilterItem()}});
            TChronologicalList page;
            page.LoadFromXML(client.Reader(), "items");
            latencies.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            wrongPages += page.Count() == 1000 ? 0 : 1;
        }
        client.Disconnect();
    });

    std::vector<std::u16string> names;
    for (int i = 0; i < 1000; ++i) {
        names.push_back(u"/srv/data/project-" + std::u16string(1, u'a' + i % 26) + u"/file-" +
                        std::u16string(std::to_string(i).begin(), std::to_string(i).end()) +
                        u".dat");
    }
    const auto start = Clock::now();
    for (std::uint64_t i = 0; i < events; ++i) {
        // Keep at most 100 000 events in the driver's queue: a real driver's queue is bounded
        // by what the machine does, not by a benchmark's loop.
        // (Looked at every 1 000 events: the counters share the queue's lock with every push.)
        while (i % 1000 == 0 && i - queue.Counters().Received > 100000) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const wire::TransferPayload write{static_cast<std::int64_t>(i) * 4096, 4096, 0, 4096,
                                          wire::VeskTransferRequest,           0};
        rig.Enqueue(wire::VeskCategoryFileSystem, wire::VeskOpWrite, names[i % names.size()],
                    &write, sizeof write);
    }
    while (queue.Counters().Stored + queue.Counters().Lost < events) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    viewer.join();
    engine.Stop();
    queue.Stop();
    const auto counters = queue.Counters();
    std::printf(
        "events %llu, stored %llu (in the database: %llu), lost %llu, dropped by the "
        "driver %llu\n",
        static_cast<unsigned long long>(events), static_cast<unsigned long long>(counters.Stored),
        static_cast<unsigned long long>(store.OperationCount()),
        static_cast<unsigned long long>(counters.Lost),
        static_cast<unsigned long long>(rig.Dropped()));
    std::printf("ingestion %.2f s, %.0f events/s; database %.1f MiB\n", seconds,
                static_cast<double>(events) / seconds,
                static_cast<double>(store.SizeBytes()) / (1024.0 * 1024.0));
    const std::size_t pages = latencies.size();
    std::printf(
        "XmlGetChronological pages of 1000 during ingestion: %zu, p50 %.1f ms, p99 %.1f "
        "ms, short pages %llu\n",
        pages, Percentile(latencies, 0.5), Percentile(latencies, 0.99),
        static_cast<unsigned long long>(wrongPages));
    http.Stop();
    rig.Shutdown();
    storePointer.reset();
    server.reset();
    std::filesystem::remove_all(root);
    return counters.Stored == events ? 0 : 1;
}
