/* Syscalls that name files by path: made and removed names, renames and links, changes by path,
 * mount and umount. The record carries BASE + PATH_STRING for each name, and is written only when
 * a name passes the pre-check (named.bpf.h), at exit with the result. */
#ifndef VESK_OBS_PATH_SYSCALLS_BPF_H
#define VESK_OBS_PATH_SYSCALLS_BPF_H

#include "fd_syscalls.bpf.h"

/* Host threads leave before the argument registers are read; the exit tracepoint carries only the
   result, so each program here rebuilds its arguments as args.a[0..4] from the task's saved
   registers. */
#define VESK_PATH_BEGIN                                        \
    if (vesk_is_host())                                        \
        return 0;                                              \
    struct task_struct *task = vesk_current_task();     \
    struct vesk_args args;                                     \
    vesk_read_args(task, ctx->id, &args);

/* One name, and a fixed part the caller fills after the header is written. Returns the fixed part
 * or NULL when no record is wanted. */
static __always_inline void *vesk_one_name(struct vesk_rec *r, struct vesk_named *n,
                                           struct trace_event_raw_sys_exit *ctx,
                                           struct task_struct *task, vesk_u16 kind,
                                           vesk_u32 fixed_size, long dfd, const char *path,
                                           const char *symlink_target, int always)
{
    /* A nonzero return from vesk_open means no record can be started, and the caller gets NULL
       without touching anything else. */
    if (vesk_open(r, fixed_size))
        return NULL;
    /* The symlink's target is copied before the name is checked, so it is in the record whatever
       the name; if the name then fails, the whole record is simply never submitted. */
    if (symlink_target)
        vesk_user_string(r, VESK_OBS_SEC_TARGET_STRING, symlink_target, VESK_OBS_STRING_MAX);
    /* The last argument 0 keeps the pre-check for this name; only an open that succeeded skips it. */
    vesk_named_string(r, n, task, dfd, path, VESK_OBS_SEC_PATH_STRING, 0);
    /* With always set (mount, umount) a name that fails the pre-check is still reported, but
       excluded threads never are; the exclusion lookup comes last because it is only needed for a
       record about to be written. */
    if ((!n->pass && !always) || vesk_excluded())
        return NULL;
    /* The header records the syscall's id and its result, both taken from the exit context; the
       fixed part it returns is filled by the caller afterwards. */
    vesk_header(r, task, kind, ctx->id, ctx->ret);
    return vesk_fixed(r);
}

/* The caller must fill the fixed part between vesk_one_name and this call: the BASE walk is
   appended last and the record is submitted as it stands. */
static __always_inline void vesk_finish_one(struct vesk_rec *r, struct vesk_named *n)
{
    vesk_emit_walk(r, VESK_OBS_SEC_BASE, &n->base, 0);
    vesk_submit(r);
}

/* mkdir, mknod, symlink, mount, umount: vesk_obs_make. */
static __always_inline void vesk_make(struct trace_event_raw_sys_exit *ctx, struct task_struct *task,
                                      vesk_u16 kind, long dfd, const char *path, vesk_u32 mode,
                                      vesk_u32 dev, vesk_u64 flags, const char *target, int always)
{
    struct vesk_rec r;
    struct vesk_named n;
    struct vesk_obs_make *m =
        vesk_one_name(&r, &n, ctx, task, kind, sizeof(*m), dfd, path, target, always);
    if (!m)
        return;
    m->mode = mode;
    m->dev = dev;
    /* flags is the mount or umount flags argument and 0 for every other caller; dev is set only by
       mknod. */
    m->flags = flags;
    vesk_finish_one(&r, &n);
}

/* Calls without a directory descriptor pass VESK_AT_FDCWD, so the name resolves against the
   working directory. */
VESK_EXIT(mkdir)
{
    VESK_PATH_BEGIN
    vesk_make(ctx, task, VESK_OBS_MKDIR, VESK_AT_FDCWD, (const char *)args.a[0], args.a[1], 0, 0, NULL, 0);
    return 0;
}
VESK_EXIT(mkdirat)
{
    VESK_PATH_BEGIN
    vesk_make(ctx, task, VESK_OBS_MKDIR, args.a[0], (const char *)args.a[1], args.a[2], 0, 0, NULL, 0);
    return 0;
}
VESK_EXIT(mknod)
{
    VESK_PATH_BEGIN
    vesk_make(ctx, task, VESK_OBS_MKNOD, VESK_AT_FDCWD, (const char *)args.a[0], args.a[1], args.a[2], 0, NULL, 0);
    return 0;
}
VESK_EXIT(mknodat)
{
    VESK_PATH_BEGIN
    vesk_make(ctx, task, VESK_OBS_MKNOD, args.a[0], (const char *)args.a[1], args.a[2], args.a[3], 0, NULL, 0);
    return 0;
}
/* symlink(target, linkpath): the new name is a[1], and a[0] goes into the target section. */
VESK_EXIT(symlink)
{
    VESK_PATH_BEGIN
    vesk_make(ctx, task, VESK_OBS_SYMLINK, VESK_AT_FDCWD, (const char *)args.a[1], 0, 0, 0,
              (const char *)args.a[0], 0);
    return 0;
}
/* symlinkat(target, newdirfd, linkpath): the directory is a[1] and the new name a[2]. */
VESK_EXIT(symlinkat)
{
    VESK_PATH_BEGIN
    vesk_make(ctx, task, VESK_OBS_SYMLINK, args.a[1], (const char *)args.a[2], 0, 0, 0,
              (const char *)args.a[0], 0);
    return 0;
}
/* mount(source, target, type, flags, data) and umount2(target, flags): rare, always reported. */
VESK_EXIT(mount)
{
    /* Only the mount point (a[1]) is recorded as the name, with the flags from a[3]; source, type
       and data are not read. */
    VESK_PATH_BEGIN
    vesk_make(ctx, task, VESK_OBS_MOUNT, VESK_AT_FDCWD, (const char *)args.a[1], 0, 0, args.a[3], NULL, 1);
    return 0;
}
VESK_EXIT(umount)
{
    /* The umount exit tracepoint is fed umount2's arguments: the target in a[0] and the flags in
       a[1]. */
    VESK_PATH_BEGIN
    vesk_make(ctx, task, VESK_OBS_UMOUNT, VESK_AT_FDCWD, (const char *)args.a[0], 0, 0, args.a[1], NULL, 1);
    return 0;
}

/* unlink, unlinkat, rmdir. */
static __always_inline void vesk_unlink(struct trace_event_raw_sys_exit *ctx, struct task_struct *task,
                                        long dfd, const char *path, vesk_u32 directory)
{
    struct vesk_rec r;
    struct vesk_named n;
    struct vesk_obs_unlink *u =
        vesk_one_name(&r, &n, ctx, task, VESK_OBS_UNLINK, sizeof(*u), dfd, path, NULL, 0);
    if (!u)
        return;
    /* All three removals share VESK_OBS_UNLINK; directory is the only thing that tells rmdir
       apart. */
    u->directory = directory;
    vesk_finish_one(&r, &n);
}

VESK_EXIT(unlink)
{
    VESK_PATH_BEGIN
    vesk_unlink(ctx, task, VESK_AT_FDCWD, (const char *)args.a[0], 0);
    return 0;
}
VESK_EXIT(unlinkat)
{
    VESK_PATH_BEGIN
    vesk_unlink(ctx, task, args.a[0], (const char *)args.a[1], (args.a[2] & VESK_AT_REMOVEDIR) != 0);
    return 0;
}
VESK_EXIT(rmdir)
{
    VESK_PATH_BEGIN
    vesk_unlink(ctx, task, VESK_AT_FDCWD, (const char *)args.a[0], 1);
    return 0;
}

/* rename and link: both names; the record is written when either passes. */
static __always_inline void vesk_two(struct trace_event_raw_sys_exit *ctx, struct task_struct *task,
                                     vesk_u16 kind, long dfd1, const char *path1, long dfd2,
                                     const char *path2, vesk_u32 flags)
{
    struct vesk_rec r;
    struct vesk_named n1;
    struct vesk_named n2;
    if (vesk_open(&r, sizeof(struct vesk_obs_two_names)))
        return;
    /* Both names are read before deciding, so a rename from a name that fails into one that passes
       (or the other way) is still written. */
    vesk_named_string(&r, &n1, task, dfd1, path1, VESK_OBS_SEC_PATH_STRING, 0);
    /* The second name uses its own section types (PATH_STRING2, then BASE2 below), which is how a
       reader tells the two names apart. */
    vesk_named_string(&r, &n2, task, dfd2, path2, VESK_OBS_SEC_PATH_STRING2, 0);
    if ((!n1.pass && !n2.pass) || vesk_excluded())
        return;
    vesk_header(&r, task, kind, ctx->id, ctx->ret);
    struct vesk_obs_two_names *t = vesk_fixed(&r);
    t->flags = flags;
    vesk_emit_walk(&r, VESK_OBS_SEC_BASE, &n1.base, 0);
    vesk_emit_walk(&r, VESK_OBS_SEC_BASE2, &n2.base, 0);
    vesk_submit(&r);
}

VESK_EXIT(rename)
{
    VESK_PATH_BEGIN
    vesk_two(ctx, task, VESK_OBS_RENAME, VESK_AT_FDCWD, (const char *)args.a[0], VESK_AT_FDCWD,
             (const char *)args.a[1], 0);
    return 0;
}
VESK_EXIT(renameat)
{
    VESK_PATH_BEGIN
    vesk_two(ctx, task, VESK_OBS_RENAME, args.a[0], (const char *)args.a[1], args.a[2],
             (const char *)args.a[3], 0);
    return 0;
}
/* Only renameat2 and linkat carry a flags argument (a[4]); the other variants record 0. */
VESK_EXIT(renameat2)
{
    VESK_PATH_BEGIN
    vesk_two(ctx, task, VESK_OBS_RENAME, args.a[0], (const char *)args.a[1], args.a[2],
             (const char *)args.a[3], (vesk_u32)args.a[4]);
    return 0;
}
VESK_EXIT(link)
{
    VESK_PATH_BEGIN
    vesk_two(ctx, task, VESK_OBS_LINK, VESK_AT_FDCWD, (const char *)args.a[0], VESK_AT_FDCWD,
             (const char *)args.a[1], 0);
    return 0;
}
VESK_EXIT(linkat)
{
    VESK_PATH_BEGIN
    vesk_two(ctx, task, VESK_OBS_LINK, args.a[0], (const char *)args.a[1], args.a[2],
             (const char *)args.a[3], (vesk_u32)args.a[4]);
    return 0;
}

/* Changes by path: vesk_obs_change, target left empty (fd -1). A NULL path with a descriptor
 * (utimensat(fd, NULL), futimesat(fd, NULL)) is a change through the descriptor. */
static __always_inline void vesk_path_change(struct trace_event_raw_sys_exit *ctx,
                                             struct task_struct *task, vesk_u16 kind, long dfd,
                                             const char *path, const struct vesk_change_args *a)
{
    /* A NULL path with a real descriptor becomes a change through that descriptor; a NULL path
       with VESK_AT_FDCWD still takes the by-name route. */
    if (!path && dfd != VESK_AT_FDCWD) {
        vesk_fd_change(ctx, task, (vesk_s32)dfd, kind, a);
        return;
    }
    struct vesk_rec r;
    struct vesk_named n;
    struct vesk_obs_change *c =
        vesk_one_name(&r, &n, ctx, task, kind, sizeof(*c), dfd, path, NULL, 0);
    if (!c)
        return;
    /* fd -1 marks the change as made by name; the file is identified by the BASE walk instead. */
    c->target.fd = -1;
    vesk_change_sections(&r, c, a);
    vesk_finish_one(&r, &n);
}

/* uid and gid start as VESK_NO_ID, so a call that does not change the owner reports none; every
   other field starts at zero. */
#define VESK_PATH_CHANGE_BEGIN \
    VESK_PATH_BEGIN            \
    struct vesk_change_args a = {.uid = VESK_NO_ID, .gid = VESK_NO_ID};

VESK_EXIT(truncate)
{
    VESK_PATH_CHANGE_BEGIN
    a.length = args.a[1];
    vesk_path_change(ctx, task, VESK_OBS_TRUNCATE, VESK_AT_FDCWD, (const char *)args.a[0], &a);
    return 0;
}
VESK_EXIT(chmod)
{
    VESK_PATH_CHANGE_BEGIN
    a.mode = (vesk_u32)args.a[1];
    vesk_path_change(ctx, task, VESK_OBS_CHMOD, VESK_AT_FDCWD, (const char *)args.a[0], &a);
    return 0;
}
VESK_EXIT(fchmodat)
{
    VESK_PATH_CHANGE_BEGIN
    a.mode = (vesk_u32)args.a[2];
    vesk_path_change(ctx, task, VESK_OBS_CHMOD, args.a[0], (const char *)args.a[1], &a);
    return 0;
}
VESK_EXIT(fchmodat2)
{
    VESK_PATH_CHANGE_BEGIN
    a.mode = (vesk_u32)args.a[2];
    /* fchmodat2 is the only chmod variant with a flags argument. */
    a.at_flags = (vesk_u32)args.a[3];
    vesk_path_change(ctx, task, VESK_OBS_CHMOD, args.a[0], (const char *)args.a[1], &a);
    return 0;
}
VESK_EXIT(chown)
{
    VESK_PATH_CHANGE_BEGIN
    a.uid = (vesk_u32)args.a[1];
    a.gid = (vesk_u32)args.a[2];
    vesk_path_change(ctx, task, VESK_OBS_CHOWN, VESK_AT_FDCWD, (const char *)args.a[0], &a);
    return 0;
}
VESK_EXIT(lchown)
{
    VESK_PATH_CHANGE_BEGIN
    a.uid = (vesk_u32)args.a[1];
    a.gid = (vesk_u32)args.a[2];
    /* lchown is recorded as a chown with VESK_AT_SYMLINK_NOFOLLOW, the same as fchownat with that
       flag. */
    a.at_flags = VESK_AT_SYMLINK_NOFOLLOW;
    vesk_path_change(ctx, task, VESK_OBS_CHOWN, VESK_AT_FDCWD, (const char *)args.a[0], &a);
    return 0;
}
VESK_EXIT(fchownat)
{
    VESK_PATH_CHANGE_BEGIN
    a.uid = (vesk_u32)args.a[2];
    a.gid = (vesk_u32)args.a[3];
    a.at_flags = (vesk_u32)args.a[4];
    vesk_path_change(ctx, task, VESK_OBS_CHOWN, args.a[0], (const char *)args.a[1], &a);
    return 0;
}
VESK_EXIT(utimensat)
{
    VESK_PATH_CHANGE_BEGIN
    a.at_flags = (vesk_u32)args.a[3];
    vesk_path_change(ctx, task, VESK_OBS_UTIMES, args.a[0], (const char *)args.a[1], &a);
    return 0;
}
VESK_EXIT(futimesat)
{
    VESK_PATH_CHANGE_BEGIN
    vesk_path_change(ctx, task, VESK_OBS_UTIMES, args.a[0], (const char *)args.a[1], &a);
    return 0;
}
VESK_EXIT(utimes)
{
    VESK_PATH_CHANGE_BEGIN
    vesk_path_change(ctx, task, VESK_OBS_UTIMES, VESK_AT_FDCWD, (const char *)args.a[0], &a);
    return 0;
}
VESK_EXIT(utime)
{
    VESK_PATH_CHANGE_BEGIN
    vesk_path_change(ctx, task, VESK_OBS_UTIMES, VESK_AT_FDCWD, (const char *)args.a[0], &a);
    return 0;
}
/* setxattr(path, name, value, size, flags), lsetxattr; removexattr(path, name), lremovexattr. */
static __always_inline void vesk_path_xattr(struct trace_event_raw_sys_exit *ctx,
                                            struct task_struct *task, struct vesk_args *args,
                                            vesk_u16 kind, vesk_u32 nofollow)
{
    struct vesk_change_args a = {.uid = VESK_NO_ID, .gid = VESK_NO_ID};
    /* Both the set and the remove calls take the attribute's name in a[1]; value, size and flags
       exist only for setxattr. */
    a.xattr_name = (const char *)args->a[1];
    if (kind == VESK_OBS_SETXATTR) {
        a.xattr_value = (const void *)args->a[2];
        a.value_size = args->a[3];
        a.at_flags = (vesk_u32)args->a[4];
    }
    /* For the l-variants the flag is ORed onto any flags setxattr was given, so both sets of bits
       survive. */
    if (nofollow)
        a.at_flags |= VESK_AT_SYMLINK_NOFOLLOW;
    /* Every xattr call names its file by path alone, so the directory is always VESK_AT_FDCWD. */
    vesk_path_change(ctx, task, kind, VESK_AT_FDCWD, (const char *)args->a[0], &a);
}

VESK_EXIT(setxattr)
{
    VESK_PATH_BEGIN
    vesk_path_xattr(ctx, task, &args, VESK_OBS_SETXATTR, 0);
    return 0;
}
VESK_EXIT(lsetxattr)
{
    VESK_PATH_BEGIN
    vesk_path_xattr(ctx, task, &args, VESK_OBS_SETXATTR, 1);
    return 0;
}
VESK_EXIT(removexattr)
{
    VESK_PATH_BEGIN
    vesk_path_xattr(ctx, task, &args, VESK_OBS_REMOVEXATTR, 0);
    return 0;
}
VESK_EXIT(lremovexattr)
{
    VESK_PATH_BEGIN
    vesk_path_xattr(ctx, task, &args, VESK_OBS_REMOVEXATTR, 1);
    return 0;
}

#endif
