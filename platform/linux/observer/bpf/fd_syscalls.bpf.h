/* Syscalls on a descriptor: the read and write families, the copies between descriptors, the
 * changes through a descriptor, fsync, close and the dup family. Each looks the file up in the
 * task's descriptor table and writes a record only when it is on a volume. */
#ifndef VESK_OBS_FD_SYSCALLS_BPF_H
#define VESK_OBS_FD_SYSCALLS_BPF_H

#include "syscall_context.bpf.h"

/* Locates the file; opens the record when it is on a volume and the thread is reported. */
static __always_inline int vesk_fd_record(struct vesk_rec *r, struct vesk_place *p,
                                          struct task_struct *task, struct file *file,
                                          vesk_u16 kind, vesk_u32 fixed_size, vesk_u32 syscall,
                                          vesk_s64 result)
{
    vesk_locate_file(p, file);
    if (!p->in || vesk_excluded())
        return -1;
    return vesk_begin(r, task, kind, fixed_size, syscall, result);
}

struct vesk_transfer_args {
    vesk_s32 fd;
    vesk_u16 kind;
    vesk_u16 source;
    vesk_u32 vectors;
    vesk_u8 has_offset;   /* offset is where the transfer began */
    vesk_s64 offset;
    vesk_u64 requested;
    const void *data;     /* user memory holding the bytes moved; NULL: none to copy */
    vesk_u64 data_length; /* bytes of `data` that were moved */
};

static __always_inline void vesk_transfer(struct trace_event_raw_sys_exit *ctx,
                                          struct task_struct *task, struct vesk_transfer_args *a)
{
    struct vesk_rec r;
    struct vesk_place p;
    vesk_s64 result = ctx->ret;
    struct file *file = vesk_fd_file(task, a->fd);
    if (vesk_fd_record(&r, &p, task, file, a->kind, sizeof(struct vesk_obs_transfer), ctx->id,
                       result))
        return;
    struct vesk_obs_transfer *t = vesk_fixed(&r);
    vesk_fill_file(&t->target, file, a->fd);
    if (a->has_offset) {
        t->offset = a->offset;
    } else {
        /* The position after the call, less what moved (for O_APPEND too: where it landed). */
        vesk_s64 position = BPF_CORE_READ(file, f_pos);
        t->offset = position - (result > 0 ? result : 0);
    }
    t->requested = a->requested;
    t->vectors = a->vectors;
    t->source = a->source;
    if (want_data && result > 0 && a->data) {
        vesk_u64 available = a->data_length < (vesk_u64)result ? a->data_length : (vesk_u64)result;
        vesk_u32 copied = vesk_user_bytes(&r, VESK_OBS_SEC_DATA, a->data, available, data_cap);
        if (copied < (vesk_u64)result)
            vesk_set_flag(&r, VESK_OBS_FLAG_DATA_CUT);
    }
    vesk_emit_walk(&r, VESK_OBS_SEC_PATH, &p, 0);
    vesk_submit(&r);
}

struct vesk_iovec {
    const void *base;
    vesk_u64 length;
};

/* The sum of up to 8 vectors' lengths and the first vector. */
static __always_inline void vesk_vectors(struct vesk_transfer_args *a, const struct vesk_iovec *iov,
                                         unsigned long count)
{
    a->vectors = (vesk_u32)count;
    a->requested = 0;
    for (int i = 0; i < 8; i++) {
        if ((unsigned long)i >= count)
            break;
        struct vesk_iovec v = {};
        if (bpf_probe_read_user(&v, sizeof(v), &iov[i]))
            break;
        if (i == 0) {
            a->data = v.base;
            a->data_length = v.length;
        }
        a->requested += v.length;
    }
}

static __always_inline int vesk_plain_transfer(struct trace_event_raw_sys_exit *ctx, vesk_u16 kind,
                                               int positioned)
{
    if (vesk_is_host())
        return 0;
    struct task_struct *task = vesk_current_task();
    struct vesk_args args;
    vesk_read_args(task, ctx->id, &args);
    struct vesk_transfer_args a = {
        .fd = (vesk_s32)args.a[0],
        .kind = kind,
        .requested = args.a[2],
        .data = (const void *)args.a[1],
        .data_length = args.a[2],
        .has_offset = positioned,
        .offset = (vesk_s64)args.a[3],
    };
    vesk_transfer(ctx, task, &a);
    return 0;
}

/* readv/writev (no offset), preadv/pwritev (offset), preadv2/pwritev2 (offset, -1: the position). */
static __always_inline int vesk_vector_transfer(struct trace_event_raw_sys_exit *ctx, vesk_u16 kind,
                                                int positioned)
{
    if (vesk_is_host())
        return 0;
    struct task_struct *task = vesk_current_task();
    struct vesk_args args;
    vesk_read_args(task, ctx->id, &args);
    struct vesk_transfer_args a = {
        .fd = (vesk_s32)args.a[0],
        .kind = kind,
        .has_offset = positioned && (vesk_s64)args.a[3] != -1,
        .offset = (vesk_s64)args.a[3],
    };
    vesk_vectors(&a, (const struct vesk_iovec *)args.a[1], args.a[2]);
    vesk_transfer(ctx, task, &a);
    return 0;
}

/* sendfile, copy_file_range, splice: a READ of the source and a WRITE of the destination. An
 * offset given by pointer holds, after the call, where the transfer ended. */
static __always_inline void vesk_copy_side(struct trace_event_raw_sys_exit *ctx,
                                           struct task_struct *task, vesk_s32 fd, vesk_u16 kind,
                                           vesk_u16 source, const vesk_s64 *offset_after,
                                           vesk_u64 requested)
{
    struct vesk_transfer_args a = {.fd = fd, .kind = kind, .source = source, .requested = requested};
    if (offset_after) {
        vesk_s64 after = 0;
        if (bpf_probe_read_user(&after, sizeof(after), offset_after) == 0) {
            a.has_offset = 1;
            a.offset = after - (ctx->ret > 0 ? ctx->ret : 0);
        }
    }
    vesk_transfer(ctx, task, &a);
}

VESK_EXIT(read) { return vesk_plain_transfer(ctx, VESK_OBS_READ, 0); }
VESK_EXIT(write) { return vesk_plain_transfer(ctx, VESK_OBS_WRITE, 0); }
VESK_EXIT(pread64) { return vesk_plain_transfer(ctx, VESK_OBS_READ, 1); }
VESK_EXIT(pwrite64) { return vesk_plain_transfer(ctx, VESK_OBS_WRITE, 1); }
VESK_EXIT(readv) { return vesk_vector_transfer(ctx, VESK_OBS_READ, 0); }
VESK_EXIT(writev) { return vesk_vector_transfer(ctx, VESK_OBS_WRITE, 0); }
VESK_EXIT(preadv) { return vesk_vector_transfer(ctx, VESK_OBS_READ, 1); }
VESK_EXIT(pwritev) { return vesk_vector_transfer(ctx, VESK_OBS_WRITE, 1); }
VESK_EXIT(preadv2) { return vesk_vector_transfer(ctx, VESK_OBS_READ, 1); }
VESK_EXIT(pwritev2) { return vesk_vector_transfer(ctx, VESK_OBS_WRITE, 1); }

VESK_EXIT(sendfile64)
{
    if (vesk_is_host())
        return 0;
    struct task_struct *task = vesk_current_task();
    struct vesk_args args;
    vesk_read_args(task, ctx->id, &args);
    /* sendfile(out_fd, in_fd, offset*, count): the offset is the source's. */
    vesk_copy_side(ctx, task, (vesk_s32)args.a[1], VESK_OBS_READ, 1, (const vesk_s64 *)args.a[2],
                   args.a[3]);
    vesk_copy_side(ctx, task, (vesk_s32)args.a[0], VESK_OBS_WRITE, 1, NULL, args.a[3]);
    return 0;
}

/* copy_file_range and splice: (fd_in, off_in*, fd_out, off_out*, len, flags). */
static __always_inline int vesk_copy(struct trace_event_raw_sys_exit *ctx, vesk_u16 source)
{
    if (vesk_is_host())
        return 0;
    struct task_struct *task = vesk_current_task();
    struct vesk_args args;
    vesk_read_args(task, ctx->id, &args);
    vesk_copy_side(ctx, task, (vesk_s32)args.a[0], VESK_OBS_READ, source,
                   (const vesk_s64 *)args.a[1], args.a[4]);
    vesk_copy_side(ctx, task, (vesk_s32)args.a[2], VESK_OBS_WRITE, source,
                   (const vesk_s64 *)args.a[3], args.a[4]);
    return 0;
}

VESK_EXIT(copy_file_range) { return vesk_copy(ctx, 2); }
VESK_EXIT(splice) { return vesk_copy(ctx, 3); }

/* fsync family and close: vesk_obs_fd. */
static __always_inline void vesk_fd_only(struct task_struct *task, vesk_s32 fd, vesk_u16 kind,
                                         vesk_u32 how, vesk_u32 syscall, vesk_s64 result)
{
    struct vesk_rec r;
    struct vesk_place p;
    struct file *file = vesk_fd_file(task, fd);
    if (vesk_fd_record(&r, &p, task, file, kind, sizeof(struct vesk_obs_fd), syscall, result))
        return;
    struct vesk_obs_fd *f = vesk_fixed(&r);
    vesk_fill_file(&f->target, file, fd);
    f->how = how;
    vesk_emit_walk(&r, VESK_OBS_SEC_PATH, &p, 0);
    vesk_submit(&r);
}

static __always_inline int vesk_sync(struct trace_event_raw_sys_exit *ctx, vesk_u32 how)
{
    if (vesk_is_host())
        return 0;
    struct task_struct *task = vesk_current_task();
    struct vesk_args args;
    vesk_read_args(task, ctx->id, &args);
    vesk_fd_only(task, (vesk_s32)args.a[0], VESK_OBS_FSYNC, how, ctx->id, ctx->ret);
    return 0;
}

VESK_EXIT(fsync) { return vesk_sync(ctx, 0); }
VESK_EXIT(fdatasync) { return vesk_sync(ctx, 1); }
VESK_EXIT(sync_file_range) { return vesk_sync(ctx, 2); }
VESK_EXIT(syncfs) { return vesk_sync(ctx, 3); }

/* close destroys the descriptor: seen at entry. */
VESK_ENTER(close)
{
    if (vesk_is_host())
        return 0;
    struct task_struct *task = vesk_current_task();
    vesk_fd_only(task, (vesk_s32)ctx->args[0], VESK_OBS_CLOSE, 0, ctx->id, 0);
    return 0;
}

/* close_range is rare and names no file: always reported, for the host's descriptor tables. */
VESK_ENTER(close_range)
{
    if (vesk_is_host() || vesk_excluded())
        return 0;
    struct task_struct *task = vesk_current_task();
    struct vesk_rec r;
    if (vesk_begin(&r, task, VESK_OBS_CLOSE_RANGE, sizeof(struct vesk_obs_close_range), ctx->id, 0))
        return 0;
    struct vesk_obs_close_range *c = vesk_fixed(&r);
    c->first = (vesk_u32)ctx->args[0];
    c->last = (vesk_u32)ctx->args[1];
    c->flags = (vesk_u32)ctx->args[2];
    vesk_submit(&r);
    return 0;
}

/* Changes through a descriptor: vesk_obs_change with VESK_OBS_FLAG_AT_FD. */
struct vesk_change_args {
    vesk_u64 length;
    vesk_u64 offset;
    vesk_u32 mode;
    vesk_u32 uid;
    vesk_u32 gid;
    vesk_u32 at_flags;
    vesk_u64 value_size;
    const char *xattr_name;
    const void *xattr_value;
};

static __always_inline void vesk_change_sections(struct vesk_rec *r, struct vesk_obs_change *c,
                                                 const struct vesk_change_args *a)
{
    c->length = a->length;
    c->offset = a->offset;
    c->mode = a->mode;
    c->uid = a->uid;
    c->gid = a->gid;
    c->at_flags = a->at_flags;
    c->value_size = a->value_size;
    if (a->xattr_name)
        vesk_user_string(r, VESK_OBS_SEC_XATTR_NAME, a->xattr_name, VESK_OBS_XATTR_NAME_MAX);
    if (a->xattr_value)
        vesk_user_bytes(r, VESK_OBS_SEC_XATTR_VALUE, a->xattr_value, a->value_size,
                        VESK_OBS_XATTR_VALUE_MAX);
}

static __always_inline void vesk_fd_change(struct trace_event_raw_sys_exit *ctx,
                                           struct task_struct *task, vesk_s32 fd, vesk_u16 kind,
                                           const struct vesk_change_args *a)
{
    struct vesk_rec r;
    struct vesk_place p;
    struct file *file = vesk_fd_file(task, fd);
    if (vesk_fd_record(&r, &p, task, file, kind, sizeof(struct vesk_obs_change), ctx->id, ctx->ret))
        return;
    vesk_set_flag(&r, VESK_OBS_FLAG_AT_FD);
    struct vesk_obs_change *c = vesk_fixed(&r);
    vesk_fill_file(&c->target, file, fd);
    vesk_change_sections(&r, c, a);
    vesk_emit_walk(&r, VESK_OBS_SEC_PATH, &p, 0);
    vesk_submit(&r);
}

#define VESK_FD_CHANGE_BEGIN                                   \
    if (vesk_is_host())                                        \
        return 0;                                              \
    struct task_struct *task = vesk_current_task();     \
    struct vesk_args args;                                     \
    vesk_read_args(task, ctx->id, &args);                               \
    struct vesk_change_args a = {.uid = VESK_NO_ID, .gid = VESK_NO_ID};

VESK_EXIT(ftruncate)
{
    VESK_FD_CHANGE_BEGIN
    a.length = args.a[1];
    vesk_fd_change(ctx, task, (vesk_s32)args.a[0], VESK_OBS_TRUNCATE, &a);
    return 0;
}

VESK_EXIT(fallocate)
{
    VESK_FD_CHANGE_BEGIN
    a.mode = (vesk_u32)args.a[1];
    a.offset = args.a[2];
    a.length = args.a[3];
    vesk_fd_change(ctx, task, (vesk_s32)args.a[0], VESK_OBS_FALLOCATE, &a);
    return 0;
}

VESK_EXIT(fchmod)
{
    VESK_FD_CHANGE_BEGIN
    a.mode = (vesk_u32)args.a[1];
    vesk_fd_change(ctx, task, (vesk_s32)args.a[0], VESK_OBS_CHMOD, &a);
    return 0;
}

VESK_EXIT(fchown)
{
    VESK_FD_CHANGE_BEGIN
    a.uid = (vesk_u32)args.a[1];
    a.gid = (vesk_u32)args.a[2];
    vesk_fd_change(ctx, task, (vesk_s32)args.a[0], VESK_OBS_CHOWN, &a);
    return 0;
}

VESK_EXIT(fsetxattr)
{
    VESK_FD_CHANGE_BEGIN
    a.xattr_name = (const char *)args.a[1];
    a.xattr_value = (const void *)args.a[2];
    a.value_size = args.a[3];
    a.at_flags = (vesk_u32)args.a[4];
    vesk_fd_change(ctx, task, (vesk_s32)args.a[0], VESK_OBS_SETXATTR, &a);
    return 0;
}

VESK_EXIT(fremovexattr)
{
    VESK_FD_CHANGE_BEGIN
    a.xattr_name = (const char *)args.a[1];
    vesk_fd_change(ctx, task, (vesk_s32)args.a[0], VESK_OBS_REMOVEXATTR, &a);
    return 0;
}

/* dup family at exit: the new descriptor and what it refers to. */
static __always_inline void vesk_dup(struct trace_event_raw_sys_exit *ctx, struct task_struct *task,
                                     vesk_u16 kind, vesk_s32 old_fd, vesk_s32 new_fd,
                                     vesk_u32 cloexec)
{
    struct vesk_rec r;
    struct vesk_place p;
    struct file *file = vesk_fd_file(task, ctx->ret >= 0 ? new_fd : old_fd);
    if (vesk_fd_record(&r, &p, task, file, kind, sizeof(struct vesk_obs_dup), ctx->id, ctx->ret))
        return;
    struct vesk_obs_dup *d = vesk_fixed(&r);
    vesk_fill_file(&d->target, file, new_fd);
    d->old_fd = old_fd;
    d->cloexec = cloexec;
    vesk_emit_walk(&r, VESK_OBS_SEC_PATH, &p, 0);
    vesk_submit(&r);
}

VESK_EXIT(dup)
{
    if (vesk_is_host())
        return 0;
    struct task_struct *task = vesk_current_task();
    struct vesk_args args;
    vesk_read_args(task, ctx->id, &args);
    vesk_dup(ctx, task, VESK_OBS_DUP, (vesk_s32)args.a[0], (vesk_s32)ctx->ret, 0);
    return 0;
}

VESK_EXIT(dup2)
{
    if (vesk_is_host())
        return 0;
    struct task_struct *task = vesk_current_task();
    struct vesk_args args;
    vesk_read_args(task, ctx->id, &args);
    vesk_dup(ctx, task, VESK_OBS_DUP, (vesk_s32)args.a[0], (vesk_s32)args.a[1], 0);
    return 0;
}

VESK_EXIT(dup3)
{
    if (vesk_is_host())
        return 0;
    struct task_struct *task = vesk_current_task();
    struct vesk_args args;
    vesk_read_args(task, ctx->id, &args);
    vesk_dup(ctx, task, VESK_OBS_DUP, (vesk_s32)args.a[0], (vesk_s32)args.a[1],
             (args.a[2] & 02000000) != 0 /* O_CLOEXEC */);
    return 0;
}

/* dup2/dup3 onto an open descriptor close it first: a CLOSE at entry, when the call will go
 * through (the source is open and differs). */
static __always_inline int vesk_dup_replaces(struct trace_event_raw_sys_enter *ctx)
{
    if (vesk_is_host())
        return 0;
    vesk_s32 old_fd = (vesk_s32)ctx->args[0];
    vesk_s32 new_fd = (vesk_s32)ctx->args[1];
    if (old_fd == new_fd)
        return 0;
    struct task_struct *task = vesk_current_task();
    if (!vesk_fd_file(task, old_fd))
        return 0;
    vesk_fd_only(task, new_fd, VESK_OBS_CLOSE, 0, ctx->id, 0);
    return 0;
}

VESK_ENTER(dup2) { return vesk_dup_replaces(ctx); }
VESK_ENTER(dup3) { return vesk_dup_replaces(ctx); }

VESK_EXIT(fcntl)
{
    if (vesk_is_host())
        return 0;
    struct task_struct *task = vesk_current_task();
    struct vesk_args args;
    vesk_read_args(task, ctx->id, &args);
    unsigned long command = args.a[1];
    vesk_s32 fd = (vesk_s32)args.a[0];
    if (command == 0 /* F_DUPFD */ || command == 1030 /* F_DUPFD_CLOEXEC */)
        vesk_dup(ctx, task, VESK_OBS_DUP, fd, (vesk_s32)ctx->ret, command == 1030);
    else if (command == 2 /* F_SETFD */)
        vesk_dup(ctx, task, VESK_OBS_SET_CLOEXEC, fd, fd, (args.a[2] & 1 /* FD_CLOEXEC */) != 0);
    return 0;
}

#endif
