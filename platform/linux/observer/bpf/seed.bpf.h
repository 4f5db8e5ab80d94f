/* Iterators over every task's descriptors. `vesk_seed` writes a SEED_FILE record for each
 * descriptor on a volume that a process already holds when observing begins, so that the host
 * understands its later closes, then one SEED_END. `vesk_key_probe` reads the (s_dev, i_ino) of one descriptor of the
 * host, the exact key a walk compares (stat's st_dev is not s_dev on every file system). */
#ifndef VESK_OBS_SEED_BPF_H
#define VESK_OBS_SEED_BPF_H

#include "walk.bpf.h"

SEC("iter/task_file")
int vesk_seed(struct bpf_iter__task_file *ctx)
{
    struct task_struct *task = ctx->task;
    struct file *file = ctx->file;
    if (!task && !file) {
        /* The iterator's last call, after every descriptor: the end of the seeding, in order. */
        struct vesk_rec r;
        if (vesk_begin(&r, vesk_current_task(), VESK_OBS_SEED_END, sizeof(struct vesk_obs_fd), 0, 0) == 0)
            vesk_submit(&r);
        return 0;
    }
    if (!task || !file)
        return 0;
    /* Threads share the leader's table; a thread with its own table is not seeded. */
    vesk_u32 tgid = BPF_CORE_READ(task, tgid);
    if (tgid != BPF_CORE_READ(task, pid) || tgid == host_tgid)
        return 0;
    vesk_u32 tid = tgid;
    if (bpf_map_lookup_elem(&excluded_tids, &tid))
        return 0;
    struct vesk_place p;
    vesk_locate_file(&p, file);
    if (!p.in)
        return 0;
    struct vesk_rec r;
    if (vesk_begin(&r, task, VESK_OBS_SEED_FILE, sizeof(struct vesk_obs_dup), 0, 0))
        return 0;
    vesk_u32 fd = ctx->fd;
    struct vesk_obs_dup *d = vesk_fixed(&r);
    vesk_fill_file(&d->target, file, (vesk_s32)fd);
    d->old_fd = -1;
    unsigned long *cloexec = BPF_CORE_READ(task, files, fdt, close_on_exec);
    unsigned long word = 0;
    bpf_probe_read_kernel(&word, sizeof(word), &cloexec[fd / 64]);
    d->cloexec = (word >> (fd % 64)) & 1;
    d->file_flags = BPF_CORE_READ(file, f_flags);
    d->position = BPF_CORE_READ(file, f_pos);
    vesk_emit_walk(&r, VESK_OBS_SEC_PATH, &p, 0);
    vesk_submit(&r);
    return 0;
}

/* Set by the loader before it runs vesk_key_probe; the answer comes back in the probe_* globals. */
volatile vesk_u32 probe_tgid = 0;
volatile vesk_s32 probe_fd = -1;
volatile vesk_u64 probe_dev = 0;
volatile vesk_u64 probe_ino = 0;
volatile vesk_u32 probe_found = 0;

SEC("iter/task_file")
int vesk_key_probe(struct bpf_iter__task_file *ctx)
{
    struct task_struct *task = ctx->task;
    struct file *file = ctx->file;
    if (!task || !file || BPF_CORE_READ(task, tgid) != probe_tgid || (vesk_s32)ctx->fd != probe_fd)
        return 0;
    struct vesk_obs_volume_key key;
    vesk_key_of(BPF_CORE_READ(file, f_path.dentry), &key);
    probe_dev = key.dev;
    probe_ino = key.ino;
    probe_found = 1;
    return 0;
}

#endif
