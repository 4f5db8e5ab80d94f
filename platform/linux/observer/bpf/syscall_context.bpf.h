/* What every syscall program starts from: the current task, its saved argument registers (the
 * exit tracepoints carry only the result), and who is never reported. */
#ifndef VESK_OBS_SYSCALL_CONTEXT_BPF_H
#define VESK_OBS_SYSCALL_CONTEXT_BPF_H

#include "named.bpf.h"

/* x86_64 syscall arguments, in order: di, si, dx, r10, r8, r9. */
struct vesk_args {
    unsigned long a[6];
};

#ifdef VESK_OBS_OLDER_KERNELS
/* The registers a syscall saved sit at the top of the task's kernel stack: 16 KiB (32 KiB with
 * KASAN) above its base, less 16 bytes on kernels with FRED. The one whose orig_ax is this
 * syscall's number is the right place. */
static __always_inline struct pt_regs *vesk_stack_regs(struct task_struct *task, long syscall)
{
    char *stack = BPF_CORE_READ(task, stack);
    if (!stack)
        return NULL;
    const vesk_u32 tops[4] = {16384, 16384 - 16, 32768, 32768 - 16};
    for (int i = 0; i < 4; i++) {
        struct pt_regs *regs = (struct pt_regs *)(stack + tops[i]) - 1;
        if ((long)BPF_CORE_READ(regs, orig_ax) == syscall)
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
    args->a[0] = BPF_CORE_READ(regs, di);
    args->a[1] = BPF_CORE_READ(regs, si);
    args->a[2] = BPF_CORE_READ(regs, dx);
    args->a[3] = BPF_CORE_READ(regs, r10);
    args->a[4] = BPF_CORE_READ(regs, r8);
    args->a[5] = BPF_CORE_READ(regs, r9);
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
