#include "kernel_features.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef VESK_OBSERVER_BUILT
#include <bpf/btf.h>
#include <bpf/libbpf.h>
#include <linux/bpf.h>
#endif

namespace linux_observer {
namespace {

constexpr const char* kBtfPath = "/sys/kernel/btf/vmlinux";

// Loading tracing programs needs CAP_BPF with CAP_PERFMON, or CAP_SYS_ADMIN.
bool MayLoad() {
    FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) {
        return true;  // cannot tell: let the load say
    }
    char line[256];
    unsigned long long effective = ~0ull;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "CapEff:", 7) == 0) {
            effective = std::strtoull(line + 7, nullptr, 16);
        }
    }
    std::fclose(status);
    const auto has = [&](int capability) { return ((effective >> capability) & 1) != 0; };
    return has(21 /* CAP_SYS_ADMIN */) || (has(38 /* CAP_PERFMON */) && has(39 /* CAP_BPF */));
}

}  // namespace

std::vector<std::string> SimulatedAbsentFeatures() {
    std::vector<std::string> names;
    const char* text = std::getenv("VESK_BPF_ABSENT");
    if (text == nullptr) {
        return names;
    }
    std::string list = text;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        if (end > start) {
            names.push_back(list.substr(start, end - start));
        }
        start = end + 1;
    }
    return names;
}

KernelFeatures ProbeKernelFeatures() {
    KernelFeatures features;
    const std::vector<std::string> absent = SimulatedAbsentFeatures();
    const auto simulatedAbsent = [&](const char* name) {
        return std::find(absent.begin(), absent.end(), name) != absent.end();
    };
    const auto cannot = [&](const char* name, std::string reason) {
        features.missing.emplace_back(name);
        features.reason = std::move(reason);
        return features;
    };

    if (simulatedAbsent("btf") || access(kBtfPath, F_OK) != 0) {
        return cannot("btf", "this kernel has no BTF (/sys/kernel/btf/vmlinux): observed volumes "
                             "need CONFIG_DEBUG_INFO_BTF");
    }
    if (simulatedAbsent("permission") || !MayLoad()) {
        features.denied = true;
        return cannot("permission", "observed volumes need root (CAP_BPF and CAP_PERFMON, or "
                                    "CAP_SYS_ADMIN) to load their BPF programs");
    }
#ifndef VESK_OBSERVER_BUILT
    return cannot("bpf", "the kernel observer was not built (no clang, bpftool, libbpf or kernel "
                         "BTF on the build machine; configure with VESK_OBSERVER=ON where they are)");
#else
    // A probe answers 1 (there), 0 (absent) or a negative errno (could not ask: taken as absent).
    if (simulatedAbsent("bpf") || libbpf_probe_bpf_prog_type(BPF_PROG_TYPE_TRACEPOINT, nullptr) != 1) {
        return cannot("bpf", "this kernel cannot load BPF tracing programs");
    }
    if (simulatedAbsent("ringbuf") || libbpf_probe_bpf_map_type(BPF_MAP_TYPE_RINGBUF, nullptr) != 1) {
        return cannot("ringbuf", "this kernel has no BPF ring buffer (Linux 5.8 and later have it)");
    }

    const auto helper = [&](const char* name, bpf_func_id id) {
        if (simulatedAbsent(name) ||
            libbpf_probe_bpf_helper(BPF_PROG_TYPE_TRACEPOINT, id, nullptr) != 1) {
            features.missing.emplace_back(name);
        }
    };
    helper("bpf_loop", BPF_FUNC_loop);
    helper("bpf_task_pt_regs", BPF_FUNC_task_pt_regs);
    helper("bpf_get_current_task_btf", BPF_FUNC_get_current_task_btf);
    // A kfunc is there when the kernel's BTF names it.
    bool rdonlyCast = false;
    if (!simulatedAbsent("bpf_rdonly_cast")) {
        if (btf* vmlinux = btf__load_vmlinux_btf(); vmlinux != nullptr) {
            rdonlyCast = btf__find_by_name_kind(vmlinux, "bpf_rdonly_cast", BTF_KIND_FUNC) >= 0;
            btf__free(vmlinux);
        }
    }
    if (!rdonlyCast) {
        features.missing.emplace_back("bpf_rdonly_cast");
    }
    features.path = features.missing.empty() ? ObserverPath::Newest : ObserverPath::Older;
    return features;
#endif
}

std::string DescribePath(const KernelFeatures& features) {
    switch (features.path) {
        case ObserverPath::Newest:
            return "the newest BPF programs";
        case ObserverPath::Older: {
            std::string lacks;
            for (const std::string& name : features.missing) {
                lacks += (lacks.empty() ? "" : ", ") + name;
            }
            return "the older kernels' BPF programs (this kernel lacks " + lacks + ")";
        }
        case ObserverPath::None:
            break;
    }
    return "no BPF programs: " + features.reason;
}

}  // namespace linux_observer
