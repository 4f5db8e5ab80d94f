// veskd mon --json's cost per record once the engine has handed it over: the lookups the printer
// makes beside the record (the clock as text, the names in UTF-8, the SID as text), the record as
// a JSON line and the line on its way to a file descriptor open on /dev/null. The records are
// those a small-file workload makes (open, write with its bytes, cleanup, close, size, rename,
// delete). "Nlohmann" is the former formatter (a JSON tree, dumped, written line by line), kept as
// the reference; "Writer" is what the printer uses.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "block_output.h"
#include "json_record.h"
#include "json_writer.h"
#include "output.h"
#include "text_conversion.h"

namespace {

using namespace vesk::console;

constexpr std::uint8_t kSid[] = {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0xE8, 3, 0, 0};
const std::uint8_t kBytes[64] = {'i', 'n', 't', ' ', 'm', 'a', 'i', 'n'};

struct Recorded {
    VeskNotification notification{};
    VeskOperationData data{};
    std::u16string name;
    std::u16string target;  // empty: none
};

// One file's life in a build tree, for a few hundred files.
std::vector<Recorded> SmallFileWorkload() {
    std::vector<Recorded> records;
    for (int file = 0; file < 256; ++file) {
        const std::u16string name =
            u"/srv/build/project/src/module-" + vesk::console::FromUtf8(std::to_string(file)) + u".c";
        auto add = [&](std::uint32_t operation, auto fill) {
            Recorded r;
            r.notification.Category = VeskCategoryFileSystem;
            r.notification.Operation = operation;
            r.notification.ThreadId = 31337 + file % 4;
            r.notification.ProcessId = 31337;
            r.notification.SessionId = 3;
            r.notification.AuthenticationId = {0x3E7, 0};
            r.notification.Sid = kSid;
            r.notification.VolumeId = 2;
            r.notification.FileObjectId = 0x1000 + file;
            r.name = name;
            fill(r);
            records.push_back(std::move(r));
        };
        add(VeskOpCreate, [](Recorded& r) { r.data.Create = {1, 0x120116, 0x80, 5, 7, 0x60, 0, 2}; });
        add(VeskOpWrite, [](Recorded& r) {
            r.data.Transfer = {0, sizeof kBytes, 0, 1, 0x8, sizeof kBytes, kBytes};
        });
        add(VeskOpSize, [](Recorded& r) { r.data.Value.Value = sizeof kBytes; });
        add(VeskOpClose, [](Recorded& r) { r.data.Close.Kind = 1; });
        add(VeskOpClose, [](Recorded& r) { r.data.Close.Kind = 2; });
        add(VeskOpRename, [&](Recorded& r) {
            r.target = name + u".o";
            r.data.Link = {1, nullptr, 0};
        });
        add(VeskOpRead, [](Recorded& r) { r.data.Transfer = {0, 4096, 0, 1, 0, 0, nullptr}; });
        add(VeskOpDelete, [](Recorded&) {});
    }
    return records;
}

// What the printer looks up for a record that passed its filters (the account and the image
// come from its caches).
RecordLookups Lookups(const Recorded& r) {
    RecordLookups lookups;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    lookups.time =
        Rfc3339Utc(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
    lookups.name = ToUtf8(r.name);
    if (!r.target.empty()) {
        lookups.target = ToUtf8(r.target);
    }
    (void)SidText(r.notification.Sid);  // the account cache's key
    lookups.user = "builder";
    lookups.image = "/usr/bin/cc1";
    return lookups;
}

int DevNull() {
    const int descriptor = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (descriptor < 0) {
        std::abort();
    }
    return descriptor;
}

void Nlohmann(benchmark::State& state) {
    const std::vector<Recorded> records = SmallFileWorkload();
    const int descriptor = DevNull();
    DescriptorOutput output(descriptor);
    std::size_t i = 0;
    for (auto _ : state) {
        const Recorded& r = records[i++ % records.size()];
        output.Write(JsonLine(JsonRecord(r.notification, r.data, Lookups(r))));
    }
    state.SetItemsProcessed(state.iterations());
    ::close(descriptor);
}
BENCHMARK(Nlohmann);

void Writer(benchmark::State& state) {
    const std::vector<Recorded> records = SmallFileWorkload();
    const int descriptor = DevNull();
    {
        DescriptorOutput file(descriptor);
        BlockOutput output(file);
        std::string line;
        std::size_t i = 0;
        for (auto _ : state) {
            const Recorded& r = records[i++ % records.size()];
            line.clear();
            AppendJsonLine(line, r.notification, r.data, Lookups(r));
            output.Write(line);
        }
        state.SetItemsProcessed(state.iterations());
    }
    ::close(descriptor);
}
BENCHMARK(Writer);

}  // namespace

BENCHMARK_MAIN();
