/* What every syscall program starts from: the current task, its saved argument registers (the
 * exit tracepoints carry only the result), and who is never reported. */
#ifndef VESK_OBS_SYSCALL_CONTEXT_BPF_H
#define VESK_OBS_SYSCALL_CONTEXT_BPF_H

#include "named.bpf.h"

/* A syscall's first five arguments (no observed syscall uses a sixth), read from the registers it saved through libbpf's arch-neutral
 * accessors (PT_REGS_PARMn_CORE_SYSCALL: x86_64 di, si, dx, r10, r8; arm64 orig_x0, x1...x4),
 * so that nothing here names one architecture's registers. */
struct vesk_args {
    unsigned long a[5];
};

#ifdef VESK_OBS_OLDER_KERNELS
/* The syscall number a syscall's saved registers hold. */
#if defined(__TARGET_ARCH_x86)
#define VESK_REGS_SYSCALL_NR(regs) ((long)BPF_CORE_READ(regs, orig_ax))
#elif defined(__TARGET_ARCH_arm64)
#define VESK_REGS_SYSCALL_NR(regs) ((long)BPF_CORE_READ(regs, syscallno))
#else
#error "the older kernels' object knows where x86_64 and arm64 keep the syscall number"
#endif

/* The registers a syscall saved sit at the top of the task's kernel stack (x86_64 and arm64 alike):
 * 16 KiB (32 KiB with KASAN) above its base, less 16 bytes on x86 kernels with FRED. The one whose
 * syscall number is this syscall's is the right place. */
static __always_inline struct pt_regs *vesk_stack_regs(struct task_struct *task, long syscall)
{
    char *stack = BPF_CORE_READ(task, stack);
    if (!stack)
        return NULL;
    const vesk_u32 tops[4] = {16384, 16384 - 16, 32768, 32768 - 16};
    for (int i = 0; i < 4; i++) {
        struct pt_regs *regs = (struct pt_regs *)(stack + tops[i]) - 1;
        if (VESK_REGS_SYSCALL_NR(regs) == syscall)
            return regs;
    }
    return NULL;
}
#endif

static __always_inline void vesk_read_args(struct task_struct *task, long syscall, struct vesk_args *args)
{
#ifndef VESK_OBS_OLDER_KERNELS
    struct pt_regs *regs = (struct pt_regs *)bpf_task_pt_regs(task);
#else
    struct pt_regs *regs = vesk_stack_regs(task, syscall);
    if (!regs) {
        __builtin_memset(args, 0, sizeof(*args));
        return;
    }
#endif
    args->a[0] = PT_REGS_PARM1_CORE_SYSCALL(regs);
    args->a[1] = PT_REGS_PARM2_CORE_SYSCALL(regs);
    args->a[2] = PT_REGS_PARM3_CORE_SYSCALL(regs);
    args->a[3] = PT_REGS_PARM4_CORE_SYSCALL(regs);
    args->a[4] = PT_REGS_PARM5_CORE_SYSCALL(regs);
}

/* The host's own threads: one comparison, before anything else. A host thread doing a file service
 * for a client (acting_threads) is reported like any other process's. */
static __always_inline int vesk_is_host(void)
{
    vesk_u64 id = bpf_get_current_pid_tgid();
    if ((vesk_u32)(id >> 32) != host_tgid)
        return 0;
    vesk_u32 tid = (vesk_u32)id;
    return bpf_map_lookup_elem(&acting_threads, &tid) == NULL;
}

/* The connected client's threads: looked up only for a record about to be written. */
static __always_inline int vesk_excluded(void)
{
    vesk_u32 tid = (vesk_u32)bpf_get_current_pid_tgid();
    return bpf_map_lookup_elem(&excluded_tids, &tid) != NULL;
}

#define VESK_EXIT(name) SEC("tracepoint/syscalls/sys_exit_" #name) \
    int vesk_exit_##name(struct trace_event_raw_sys_exit *ctx)
#define VESK_ENTER(name) SEC("tracepoint/syscalls/sys_enter_" #name) \
    int vesk_enter_##name(struct trace_event_raw_sys_enter *ctx)

#endif
