// Which of the observer's two BPF program sets this kernel runs, found by asking the kernel
// (libbpf's feature probes, the kfuncs in its BTF), never by its version number:
//  - the newest (bpf_loop, the bpf_rdonly_cast kfunc, bpf_task_pt_regs and
//    bpf_get_current_task_btf: Linux 6.2 and later) where all of it is there;
//  - the older kernels' (CO-RE reads, unrolled walks) on any kernel with BTF, BPF tracing programs
//    and the BPF ring buffer (Linux 5.8 and later);
//  - none: observed volumes cannot load, and why.
//
// VESK_BPF_ABSENT (a comma-separated list of the feature names below) makes the probe answer
// "absent" for those features without asking the kernel: tests force the older path
// (bpf_loop,bpf_rdonly_cast) or simulate a kernel that cannot observe (btf, bpf, ringbuf,
// permission).
#pragma once

#include <string>
#include <vector>

namespace linux_observer {

enum class ObserverPath { Newest, Older, None };

struct KernelFeatures {
    ObserverPath path = ObserverPath::None;
    bool denied = false;               // None because loading BPF programs is not permitted
    std::vector<std::string> missing;  // the features the kernel lacks (as VESK_BPF_ABSENT names them)
    std::string reason;                // None: why observed volumes cannot load
};

// The answer for this kernel (and VESK_BPF_ABSENT).
KernelFeatures ProbeKernelFeatures();

// "the newest BPF programs", or "the older kernels' BPF programs (this kernel lacks bpf_loop)".
std::string DescribePath(const KernelFeatures& features);

// The names VESK_BPF_ABSENT lists (empty when unset).
std::vector<std::string> SimulatedAbsentFeatures();

}  // namespace linux_observer
