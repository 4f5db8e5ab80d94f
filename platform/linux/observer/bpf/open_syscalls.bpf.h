/* The open family at exit. A descriptor returned: the record is written when the opened file is on
 * a volume (PATH), with what the process named (BASE + PATH_STRING). A failure: only when the name
 * passes the pre-check. */
#ifndef VESK_OBS_OPEN_SYSCALLS_BPF_H
#define VESK_OBS_OPEN_SYSCALLS_BPF_H

#include "path_syscalls.bpf.h"

static __always_inline int vesk_opened(struct trace_event_raw_sys_exit *ctx, long dfd,
                                       const char *path, vesk_u32 flags, vesk_u32 mode,
                                       vesk_u64 resolve)
{
    if (vesk_is_host())
        return 0;
    struct task_struct *task = vesk_current_task();
    vesk_s64 result = ctx->ret;
    struct vesk_place opened;
    struct file *file = NULL;
    if (result >= 0) {
        file = vesk_fd_file(task, result);
        vesk_locate_file(&opened, file);
        if (!opened.in)
            return 0;
    }
    struct vesk_rec r;
    struct vesk_named n;
    if (vesk_open(&r, sizeof(struct vesk_obs_open)))
        return 0;
    /* An opened file on a volume is reported whatever the name: no pre-check. */
    vesk_named_string(&r, &n, task, dfd, path, VESK_OBS_SEC_PATH_STRING, result >= 0);
    if ((result < 0 && !n.pass) || vesk_excluded())
        return 0;
    vesk_header(&r, task, VESK_OBS_OPEN, ctx->id, result);
    struct vesk_obs_open *o = vesk_fixed(&r);
    vesk_fill_file(&o->opened, file, result >= 0 ? (vesk_s32)result : -1);
    o->flags = flags;
    o->mode = mode;
    o->resolve = resolve;
    if (file)
        o->created = (BPF_CORE_READ(file, f_mode) & VESK_FMODE_CREATED) != 0;
    vesk_emit_walk(&r, VESK_OBS_SEC_BASE, &n.base, 0);
    if (file)
        vesk_emit_walk(&r, VESK_OBS_SEC_PATH, &opened, 0);
    vesk_submit(&r);
    return 0;
}

#define VESK_OPEN_ARGS                                     \
    struct task_struct *task = vesk_current_task(); \
    struct vesk_args args;                                 \
    vesk_read_args(task, ctx->id, &args);

VESK_EXIT(open)
{
    VESK_OPEN_ARGS
    return vesk_opened(ctx, VESK_AT_FDCWD, (const char *)args.a[0], args.a[1], args.a[2], 0);
}
VESK_EXIT(openat)
{
    VESK_OPEN_ARGS
    return vesk_opened(ctx, args.a[0], (const char *)args.a[1], args.a[2], args.a[3], 0);
}
VESK_EXIT(creat)
{
    VESK_OPEN_ARGS
    /* creat is open(O_CREAT | O_WRONLY | O_TRUNC). */
    return vesk_opened(ctx, VESK_AT_FDCWD, (const char *)args.a[0], 01 | 0100 | 01000, args.a[1], 0);
}

struct vesk_open_how {
    vesk_u64 flags;
    vesk_u64 mode;
    vesk_u64 resolve;
};

VESK_EXIT(openat2)
{
    VESK_OPEN_ARGS
    struct vesk_open_how how = {};
    bpf_probe_read_user(&how, sizeof(how), (const void *)args.a[2]);
    return vesk_opened(ctx, args.a[0], (const char *)args.a[1], (vesk_u32)how.flags,
                       (vesk_u32)how.mode, how.resolve);
}

#endif
