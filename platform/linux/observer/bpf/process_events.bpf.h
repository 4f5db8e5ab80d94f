/* New processes, images and ends of processes, for every process (the host keeps descriptor
 * tables and process objects for all of them); the host's and the excluded threads excepted. */
#ifndef VESK_OBS_PROCESS_EVENTS_BPF_H
#define VESK_OBS_PROCESS_EVENTS_BPF_H

#include "syscall_context.bpf.h"

SEC("tp_btf/sched_process_fork")
int BPF_PROG(vesk_fork, struct task_struct *parent, struct task_struct *child)
{
    /* A new thread is not a new process. */
    if (BPF_CORE_READ(child, tgid) != BPF_CORE_READ(child, pid))
        return 0;
    if (!process_events || vesk_is_host() || vesk_excluded())
        return 0;
    struct vesk_rec r;
    if (vesk_begin(&r, vesk_current_task(), VESK_OBS_FORK, sizeof(struct vesk_obs_fork), 0, 0))
        return 0;
    struct vesk_obs_fork *f = vesk_fixed(&r);
    f->parent_pid = BPF_CORE_READ(parent, tgid);
    f->child_pid = BPF_CORE_READ(child, tgid);
    vesk_submit(&r);
    return 0;
}

SEC("tp_btf/sched_process_exec")
int BPF_PROG(vesk_exec, struct task_struct *task, pid_t old_pid, struct linux_binprm *bprm)
{
    if (!process_events || vesk_is_host() || vesk_excluded())
        return 0;
    struct vesk_rec r;
    if (vesk_begin(&r, task, VESK_OBS_EXEC, sizeof(struct vesk_obs_fork), 0, 0))
        return 0;
    struct vesk_obs_fork *f = vesk_fixed(&r);
    f->parent_pid = old_pid;
    f->child_pid = BPF_CORE_READ(task, tgid);
    struct file *file = BPF_CORE_READ(bprm, file);
    struct vesk_place p = {
        .d = BPF_CORE_READ(file, f_path.dentry),
        .m = vesk_real_mount(BPF_CORE_READ(file, f_path.mnt)),
        .slot = -1,
        .whole = 1,
        .valid = file != NULL,
    };
    vesk_emit_walk(&r, VESK_OBS_SEC_PATH, &p, 0);
    vesk_submit(&r);
    return 0;
}

SEC("tp_btf/sched_process_exit")
int BPF_PROG(vesk_exit, struct task_struct *task)
{
    struct signal_struct *signal = BPF_CORE_READ(task, signal);
    /* Only the end of the last thread of the group is the end of the process. */
    if (BPF_CORE_READ(signal, live.counter) != 0)
        return 0;
    if (!process_events || vesk_is_host() || vesk_excluded())
        return 0;
    struct vesk_rec r;
    if (vesk_begin(&r, task, VESK_OBS_EXIT, sizeof(struct vesk_obs_exit), 0, 0))
        return 0;
    struct vesk_obs_exit *e = vesk_fixed(&r);
    if (BPF_CORE_READ(signal, flags) & VESK_SIGNAL_GROUP_EXIT)
        e->exit_code = (vesk_u32)BPF_CORE_READ(signal, group_exit_code);
    else
        e->exit_code = (vesk_u32)BPF_CORE_READ(task, exit_code);
    vesk_submit(&r);
    return 0;
}

#endif
