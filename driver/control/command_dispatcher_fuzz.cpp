// Any byte string sent as a control message gets a status: never a crash, never a read outside
// the message or the output buffer. The first byte chooses the output buffer's length. The I/O
// commands run the driver's own file services on the simulated platform, on a volume with the
// filter attached; an I/O command whose handle field is 1 gets a freshly opened handle there, so
// that every request body reaches the file system below.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "capture/capture_environment.h"
#include "command_dispatcher.h"
#include "files/file_services.h"
#include "platform/fltmgr/files.h"
#include "platform/fltmgr/registration.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/pool_accounting.h"
#include "sim_fltmgr.h"
#include "wire/port_wire.h"

namespace {

struct NullRules : vesk::driver::RuleCommands {
    kernel::NTSTATUS ResolvePendingRules() override { return kernel::STATUS_SUCCESS; }
    kernel::NTSTATUS AddRule(const vesk::driver::AddRuleRequest& r) override {
        return r.pattern != nullptr && r.pattern->Buffer[r.pattern->Length / 2] != 0
                   ? kernel::STATUS_UNSUCCESSFUL
                   : kernel::STATUS_SUCCESS;
    }
    kernel::NTSTATUS DeleteRule(std::uint32_t, const kernel::UnicodeString*) override {
        return kernel::STATUS_SUCCESS;
    }
    kernel::NTSTATUS ClearRules(std::uint32_t) override { return kernel::STATUS_SUCCESS; }
};

struct TouchEverything : vesk::driver::NameCommands {
    kernel::NTSTATUS ResolveName(const vesk::driver::ResolveNameRequest& r,
                                 std::uint32_t* replyLength) override {
        // Touch every byte the dispatcher promised: the whole reply area and the name.
        if (!r.reply.empty()) {
            std::memset(r.reply.data(), 0, r.reply.size());
        }
        volatile std::uint8_t sink = 0;
        for (std::uint16_t i = 0; i < r.name->Length; ++i) {
            sink = sink + reinterpret_cast<const std::uint8_t*>(r.name->Buffer)[i];
        }
        *replyLength = static_cast<std::uint32_t>(r.reply.size());
        return kernel::STATUS_SUCCESS;
    }
};

constexpr char16_t kFile[] = u"\\Device\\HarddiskVolume2\\fuzz.txt";

// A filter attached to one volume, as the file services need it to find their instance.
flt::Filter* AttachedFilter() {
    sim::FilterManager::Reset();
    static const flt::Registration registration{sizeof(flt::Registration),
                                                flt::kRegistrationVersion,
                                                0,
                                                nullptr,
                                                0,
                                                nullptr,
                                                0,
                                                nullptr,
                                                nullptr,
                                                nullptr};
    flt::Filter* filter = nullptr;
    if (!kernel::NtSuccess(flt::RegisterFilter(sim::FilterManager::DriverObject(), registration,
                                               &filter)) ||
        !kernel::NtSuccess(flt::StartFiltering(filter))) {
        __builtin_trap();
    }
    sim::VolumeSpec spec;
    spec.deviceName = u"\\Device\\HarddiskVolume2";
    flt::Volume* volume = sim::FilterManager::MountVolume(spec);
    // Millions of opens: closed handles, file objects and streams are freed as a host frees them.
    std::lock_guard lock(flt::core::ManagerState().lock);
    flt::core::ManagerState().reclaimHandles = true;
    volume->reclaim = true;
    return filter;
}

// A new handle of the volume's file with every access.
std::uint32_t FreshHandle(flt::Filter* filter) {
    const std::u16string name(kFile);
    const kernel::UnicodeString text{static_cast<std::uint16_t>(name.size() * 2),
                                     static_cast<std::uint16_t>(name.size() * 2),
                                     const_cast<char16_t*>(name.data())};
    const flt::CreateFileRequest request{&text, flt::kObjKernelHandle, {0x11F01FF, 0, 7, 1, 0x20},
                                         0};
    kernel::Handle* handle = nullptr;
    std::uint32_t information = 0;
    if (!kernel::NtSuccess(flt::CreateFileEx(filter, nullptr, request, &handle, &information))) {
        return 0;
    }
    return kernel::HandleValue(handle);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static flt::Filter* filter = AttachedFilter();
    static vesk::driver::DriverState* driver = [] {
        auto* d = new vesk::driver::DriverState();
        static NullRules rules;
        static TouchEverything names;
        static vesk::driver::FileServices files;
        d->rules = &rules;
        d->names = &names;
        d->files = &files;
        vesk::driver::Environment() = vesk::driver::CaptureEnvironment{d, nullptr, filter};
        return d;
    }();
    if (size == 0) {
        return 0;
    }
    // The output length: small values hit the exact sizes (8, 24, 64, 88, 89), large ones the rest.
    const std::uint32_t outputLength = data[0] < 128 ? data[0] : (data[0] - 127u) * 512u;
    std::vector<std::uint8_t> input(data + 1, data + size);  // exactly sized: ASan sees overreads
    std::vector<std::uint8_t> output(outputLength);
    if (outputLength >= 8 && input.size() >= 4) {
        // Let resolve-name capacities come from the input too, so the capacity check is reached.
        std::memcpy(output.data() + 4, input.data(), 4);
    }
    if (input.size() >= 8) {
        std::uint32_t command, handle;
        std::memcpy(&command, input.data(), 4);
        std::memcpy(&handle, input.data() + 4, 4);
        if (command > vesk::wire::VeskCmdIoOpenById && command <= vesk::wire::VeskCmdIoSetSecurity &&
            handle == 1) {
            handle = FreshHandle(filter);
            std::memcpy(input.data() + 4, &handle, 4);
        }
    }
    std::uint32_t reply = 0;
    vesk::driver::DispatchControlMessage(*driver, input.empty() ? nullptr : input.data(),
                                         static_cast<std::uint32_t>(input.size()),
                                         output.empty() ? nullptr : output.data(), outputLength,
                                         &reply);
    if (reply > outputLength) {
        __builtin_trap();
    }
    // Handles opened outside any port client's message: every one this input left open.
    kernel::ClosePortClientHandles(nullptr);
    sim::FileSystem::ClearRequests();
    sim::FilterManager::ClearNameQueryOptions();
    return 0;
}
