/* io_uring requests: a process that opens, reads, writes, renames or deletes through a ring makes
 * none of the system calls the other programs watch. Two BTF tracepoints of the ring see every
 * request instead: io_uring_submit_req (after the request's preparation, in the submitting task:
 * the process itself, or for an SQPOLL ring its polling thread, a thread of the ring's owner) and
 * io_uring_complete (when its completion is posted, with the result). Each request becomes the
 * record its system call would have written, of the same kind, with VESK_OBS_FLAG_URING and the
 * opcode in place of the syscall's number.
 *
 * Reads, writes and the changes through a file are written at completion, from the request itself
 * (its file, buffer, length and position are still there). Requests that name paths, and closes,
 * lose what names them while they run (the kernel frees the path strings, the close the file):
 * their record is built at submission, in the submitter's context (its working directory, its
 * memory), kept in `uring_kept` under the request's address, and finished and queued at
 * completion with the result. A request that asks for no completion (IOSQE_CQE_SKIP_SUCCESS) of
 * those kinds is not kept: nothing would end it.
 *
 * A file in the ring's table of fixed files (registered descriptors) is named like any other: the
 * request holds the file itself; a fixed open's or close's slot is looked up in the ring's table. */
#ifndef VESK_OBS_URING_BPF_H
#define VESK_OBS_URING_BPF_H

#include "open_syscalls.bpf.h"

/* Not in BTF: io_uring's preprocessor constants. */
#define VESK_REQ_F_FIXED_FILE (1ull << 0)
#define VESK_REQ_F_BUFFER_SELECT (1ull << 5)
#define VESK_REQ_F_CQE_SKIP (1ull << 6)
#define VESK_FFS_FLAGS 3ul             /* the low bits of a fixed file's pointer */
#define VESK_IORING_FSYNC_DATASYNC 1u
#define VESK_IORING_FILE_INDEX_ALLOC 0xffffffffu
#define VESK_SPLICE_F_FD_IN_FIXED (1u << 31)

/* A record built at submission and finished at completion (request address -> the record). A
 * record larger than this (two paths of thousands of bytes) is counted as dropped by the size
 * check. When the map is full the record is counted as lost to a full buffer. */
#define VESK_URING_KEPT_MAX 24576
struct vesk_uring_kept {
    vesk_u8 bytes[VESK_URING_KEPT_MAX];
};

struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 1024);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __type(key, vesk_u64);
    __type(value, struct vesk_uring_kept);
} uring_kept SEC(".maps");

/* A file of the ring's fixed table, or NULL. */
static __always_inline struct file *vesk_uring_fixed_file(struct io_kiocb *req, vesk_u32 index)
{
    struct io_ring_ctx *ring = VESK_FIELD(io_kiocb, req, ctx);
    if (!ring)
        return NULL;
    vesk_u32 count = VESK_FIELD(io_ring_ctx, ring, file_table.data.nr);
    if (index >= count)
        return NULL;
    struct io_rsrc_node **nodes = VESK_FIELD(io_ring_ctx, ring, file_table.data.nodes);
    struct io_rsrc_node *node = NULL;
    bpf_probe_read_kernel(&node, sizeof(node), &nodes[index]);
    if (!node)
        return NULL;
    unsigned long pointer = VESK_FIELD(io_rsrc_node, node, file_ptr);
    return (struct file *)(pointer & ~VESK_FFS_FLAGS);
}

/* The file a request names by a descriptor or, with `fixed`, by a slot of the ring's table. */
static __always_inline struct file *vesk_uring_file_of(struct io_kiocb *req, struct task_struct *task,
                                                       vesk_s32 fd, int fixed)
{
    if (fixed)
        return vesk_uring_fixed_file(req, (vesk_u32)fd);
    return vesk_fd_file(task, fd);
}

static __always_inline const char *vesk_uring_string(struct filename *name)
{
    return name ? (const char *)VESK_FIELD(filename, name, uptr) : NULL;
}

/* A kernel string (an extended attribute's name the kernel already copied) as a section. */
static __always_inline void vesk_kernel_string(struct vesk_rec *r, vesk_u16 type, const char *src)
{
    vesk_u32 at = vesk_section_open(r);
    long n = bpf_probe_read_kernel_str(&r->s->bytes[r->pos & VESK_OBS_OFFSET_MASK],
                                       VESK_OBS_XATTR_NAME_MAX, src);
    if (n < 0)
        n = 0;
    r->pos += (vesk_u32)n & (VESK_OBS_XATTR_NAME_MAX * 2 - 1);
    vesk_section_close(r, at, type, n == 0 ? VESK_OBS_SEC_FLAG_CUT : 0);
}

/* Keeps the record built at submission until the request completes. Its header says, until then,
 * in `result` whether its names passed the pre-check. */
static __always_inline void vesk_uring_keep(struct vesk_rec *r, struct io_kiocb *req, vesk_s64 passed)
{
    struct vesk_obs_header *h = (struct vesk_obs_header *)r->s->bytes;
    h->flags |= VESK_OBS_FLAG_URING;
    h->size = r->pos;
    h->result = passed;
    if (r->pos > VESK_URING_KEPT_MAX) {
        __sync_fetch_and_add(&dropped_size[vesk_kind_slot(r)], 1);
        return;
    }
    vesk_u64 key = (vesk_u64)req;
    if (bpf_map_update_elem(&uring_kept, &key, r->s->bytes, BPF_ANY) != 0)
        __sync_fetch_and_add(&dropped_full[vesk_kind_slot(r)], 1);
}

/* open: what the process named; whether it passed is decided at completion, when the opened file
 * (on a volume or not) or the failure is known. */
static __always_inline void vesk_uring_open(struct io_kiocb *req, struct task_struct *task, vesk_u8 opcode)
{
    struct vesk_rec r;
    struct vesk_named n;
    if (vesk_open(&r, sizeof(struct vesk_obs_open)))
        return;
    vesk_named_string(&r, &n, task, VESK_FIELD(io_open, req, dfd),
                      vesk_uring_string(VESK_FIELD(io_open, req, filename)), VESK_OBS_SEC_PATH_STRING, 0);
    if (vesk_excluded())
        return;
    vesk_header(&r, task, VESK_OBS_OPEN, opcode, 0);
    struct vesk_obs_open *o = vesk_fixed(&r);
    o->flags = (vesk_u32)VESK_FIELD(io_open, req, how.flags);
    o->mode = (vesk_u32)VESK_FIELD(io_open, req, how.mode);
    o->resolve = VESK_FIELD(io_open, req, how.resolve);
    o->opened.fd = -1;
    vesk_emit_walk(&r, VESK_OBS_SEC_BASE, &n.base, 0);
    vesk_uring_keep(&r, req, n.pass);
}

/* mkdir, symlink, unlink: one name (and a symlink's target), kept when it passes. */
static __always_inline void vesk_uring_one_name(struct io_kiocb *req, struct task_struct *task,
                                                vesk_u8 opcode, vesk_u16 kind, long dfd,
                                                const char *path, const char *target,
                                                vesk_u32 mode, vesk_u32 directory)
{
    struct vesk_rec r;
    struct vesk_named n;
    if (vesk_open(&r, kind == VESK_OBS_UNLINK ? sizeof(struct vesk_obs_unlink) : sizeof(struct vesk_obs_make)))
        return;
    if (target)
        vesk_user_string(&r, VESK_OBS_SEC_TARGET_STRING, target, VESK_OBS_STRING_MAX);
    vesk_named_string(&r, &n, task, dfd, path, VESK_OBS_SEC_PATH_STRING, 0);
    if (!n.pass || vesk_excluded())
        return;
    vesk_header(&r, task, kind, opcode, 0);
    if (kind == VESK_OBS_UNLINK) {
        struct vesk_obs_unlink *u = vesk_fixed(&r);
        u->directory = directory;
    } else {
        struct vesk_obs_make *m = vesk_fixed(&r);
        m->mode = mode;
    }
    vesk_emit_walk(&r, VESK_OBS_SEC_BASE, &n.base, 0);
    vesk_uring_keep(&r, req, 1);
}

/* rename and link: both names, kept when either passes. */
static __always_inline void vesk_uring_two_names(struct io_kiocb *req, struct task_struct *task,
                                                 vesk_u8 opcode, vesk_u16 kind, long dfd1,
                                                 const char *path1, long dfd2, const char *path2,
                                                 vesk_u32 flags)
{
    struct vesk_rec r;
    struct vesk_named n1;
    struct vesk_named n2;
    if (vesk_open(&r, sizeof(struct vesk_obs_two_names)))
        return;
    vesk_named_string(&r, &n1, task, dfd1, path1, VESK_OBS_SEC_PATH_STRING, 0);
    vesk_named_string(&r, &n2, task, dfd2, path2, VESK_OBS_SEC_PATH_STRING2, 0);
    if ((!n1.pass && !n2.pass) || vesk_excluded())
        return;
    vesk_header(&r, task, kind, opcode, 0);
    struct vesk_obs_two_names *t = vesk_fixed(&r);
    t->flags = flags;
    vesk_emit_walk(&r, VESK_OBS_SEC_BASE, &n1.base, 0);
    vesk_emit_walk(&r, VESK_OBS_SEC_BASE2, &n2.base, 0);
    vesk_uring_keep(&r, req, 1);
}

/* setxattr by path or through the request's file: the kernel's copy of the name, the first bytes
 * of the value from the process's memory. */
static __always_inline void vesk_uring_xattr(struct io_kiocb *req, struct task_struct *task,
                                             vesk_u8 opcode)
{
    struct vesk_rec r;
    struct vesk_named n;
    struct vesk_place p;
    struct file *file = NULL;
    int by_path = opcode == IORING_OP_SETXATTR;
    if (vesk_open(&r, sizeof(struct vesk_obs_change)))
        return;
    if (by_path) {
        vesk_named_string(&r, &n, task, VESK_AT_FDCWD,
                          vesk_uring_string(VESK_FIELD(io_xattr, req, filename)),
                          VESK_OBS_SEC_PATH_STRING, 0);
        if (!n.pass)
            return;
    } else {
        /* The request takes its file when it is issued, after this: the descriptor (or fixed
         * slot) it names is in its completion's fd until then. */
        file = vesk_uring_file_of(req, task, VESK_FIELD(io_kiocb, req, cqe.fd),
                                  (VESK_FIELD(io_kiocb, req, flags) & VESK_REQ_F_FIXED_FILE) != 0);
        vesk_locate_file(&p, file);
        if (!p.in)
            return;
    }
    if (vesk_excluded())
        return;
    vesk_header(&r, task, VESK_OBS_SETXATTR, opcode, 0);
    struct vesk_obs_change *c = vesk_fixed(&r);
    c->uid = VESK_NO_ID;
    c->gid = VESK_NO_ID;
    c->value_size = VESK_FIELD(io_xattr, req, ctx.size);
    c->at_flags = VESK_FIELD(io_xattr, req, ctx.flags);
    struct xattr_name *name = VESK_FIELD(io_xattr, req, ctx.kname);
    if (name)
        vesk_kernel_string(&r, VESK_OBS_SEC_XATTR_NAME, (const char *)name);
    const void *value = VESK_FIELD(io_xattr, req, ctx.cvalue);
    if (value)
        vesk_user_bytes(&r, VESK_OBS_SEC_XATTR_VALUE, value, c->value_size, VESK_OBS_XATTR_VALUE_MAX);
    if (by_path) {
        c->target.fd = -1;
        vesk_emit_walk(&r, VESK_OBS_SEC_BASE, &n.base, 0);
    } else {
        vesk_set_flag(&r, VESK_OBS_FLAG_AT_FD);
        vesk_fill_file(&c->target, file, -1);
        vesk_emit_walk(&r, VESK_OBS_SEC_PATH, &p, 0);
    }
    vesk_uring_keep(&r, req, 1);
}

/* close: the file is looked up before the request takes it away, as a close(2) is seen at entry. */
static __always_inline void vesk_uring_close(struct io_kiocb *req, struct task_struct *task,
                                             vesk_u8 opcode)
{
    vesk_u32 slot = VESK_FIELD(io_close, req, file_slot);
    vesk_s32 fd = VESK_FIELD(io_close, req, fd);
    struct file *file = slot ? vesk_uring_fixed_file(req, slot - 1) : vesk_fd_file(task, fd);
    struct vesk_rec r;
    struct vesk_place p;
    if (vesk_fd_record(&r, &p, task, file, VESK_OBS_CLOSE, sizeof(struct vesk_obs_fd), opcode, 0))
        return;
    struct vesk_obs_fd *f = vesk_fixed(&r);
    vesk_fill_file(&f->target, file, slot ? -1 : fd);
    vesk_emit_walk(&r, VESK_OBS_SEC_PATH, &p, 0);
    vesk_uring_keep(&r, req, 1);
}

SEC("tp_btf/io_uring_submit_req")
int BPF_PROG(vesk_uring_submit, struct io_kiocb *req)
{
    if (vesk_is_host())
        return 0;
    vesk_u8 opcode = VESK_FIELD(io_kiocb, req, opcode);
    switch (opcode) {
    case IORING_OP_OPENAT:
    case IORING_OP_OPENAT2:
    case IORING_OP_CLOSE:
    case IORING_OP_RENAMEAT:
    case IORING_OP_UNLINKAT:
    case IORING_OP_MKDIRAT:
    case IORING_OP_SYMLINKAT:
    case IORING_OP_LINKAT:
    case IORING_OP_SETXATTR:
    case IORING_OP_FSETXATTR:
        break;
    default:
        return 0;
    }
    if (VESK_FIELD(io_kiocb, req, flags) & VESK_REQ_F_CQE_SKIP)
        return 0;
    struct task_struct *task = vesk_current_task();
    switch (opcode) {
    case IORING_OP_OPENAT:
    case IORING_OP_OPENAT2:
        vesk_uring_open(req, task, opcode);
        break;
    case IORING_OP_CLOSE:
        vesk_uring_close(req, task, opcode);
        break;
    case IORING_OP_RENAMEAT:
        vesk_uring_two_names(req, task, opcode, VESK_OBS_RENAME, VESK_FIELD(io_rename, req, old_dfd),
                             vesk_uring_string(VESK_FIELD(io_rename, req, oldpath)),
                             VESK_FIELD(io_rename, req, new_dfd),
                             vesk_uring_string(VESK_FIELD(io_rename, req, newpath)),
                             VESK_FIELD(io_rename, req, flags));
        break;
    case IORING_OP_LINKAT:
        vesk_uring_two_names(req, task, opcode, VESK_OBS_LINK, VESK_FIELD(io_link, req, old_dfd),
                             vesk_uring_string(VESK_FIELD(io_link, req, oldpath)),
                             VESK_FIELD(io_link, req, new_dfd),
                             vesk_uring_string(VESK_FIELD(io_link, req, newpath)),
                             VESK_FIELD(io_link, req, flags));
        break;
    case IORING_OP_UNLINKAT:
        vesk_uring_one_name(req, task, opcode, VESK_OBS_UNLINK, VESK_FIELD(io_unlink, req, dfd),
                            vesk_uring_string(VESK_FIELD(io_unlink, req, filename)), NULL, 0,
                            (VESK_FIELD(io_unlink, req, flags) & VESK_AT_REMOVEDIR) != 0);
        break;
    case IORING_OP_MKDIRAT:
        vesk_uring_one_name(req, task, opcode, VESK_OBS_MKDIR, VESK_FIELD(io_mkdir, req, dfd),
                            vesk_uring_string(VESK_FIELD(io_mkdir, req, filename)), NULL,
                            VESK_FIELD(io_mkdir, req, mode), 0);
        break;
    case IORING_OP_SYMLINKAT:
        /* io_link: oldpath the target, newpath the new name, new_dfd its directory. */
        vesk_uring_one_name(req, task, opcode, VESK_OBS_SYMLINK, VESK_FIELD(io_link, req, new_dfd),
                            vesk_uring_string(VESK_FIELD(io_link, req, newpath)),
                            vesk_uring_string(VESK_FIELD(io_link, req, oldpath)), 0, 0);
        break;
    default:
        vesk_uring_xattr(req, task, opcode);
        break;
    }
    return 0;
}

/* Finishes a kept record: the result, the time of the completion, and for an open the file it
 * opened (or nothing: an open of a file elsewhere, or a failure whose name did not pass). */
static __always_inline void vesk_uring_finish(struct io_kiocb *req, struct task_struct *task,
                                              vesk_u8 opcode, vesk_s32 result)
{
    vesk_u64 key = (vesk_u64)req;
    struct vesk_uring_kept *kept = bpf_map_lookup_elem(&uring_kept, &key);
    if (!kept)
        return;
    struct vesk_rec r;
    r.s = vesk_scratch();
    if (!r.s) {
        bpf_map_delete_elem(&uring_kept, &key);
        return;
    }
    struct vesk_obs_header *kh = (struct vesk_obs_header *)kept->bytes;
    vesk_u32 size = kh->size;
    vesk_s64 passed = kh->result;
    if (size > VESK_URING_KEPT_MAX)
        size = VESK_URING_KEPT_MAX;
    bpf_probe_read_kernel(r.s->bytes, size, kept->bytes);
    bpf_map_delete_elem(&uring_kept, &key);
    r.pos = size;
    r.fixed = 0;
    struct vesk_obs_header *h = (struct vesk_obs_header *)r.s->bytes;
    h->result = result;
    h->time_ns = bpf_ktime_get_boot_ns();
    if (opcode == IORING_OP_OPENAT || opcode == IORING_OP_OPENAT2) {
        struct file *file = NULL;
        vesk_s32 fd = -1;
        if (result >= 0) {
            vesk_u32 slot = VESK_FIELD(io_open, req, file_slot);
            if (slot == VESK_IORING_FILE_INDEX_ALLOC) {
                file = vesk_uring_fixed_file(req, (vesk_u32)result);
            } else if (slot) {
                file = vesk_uring_fixed_file(req, slot - 1);
            } else {
                fd = result;
                file = vesk_fd_file(task, fd);
            }
        }
        struct vesk_place opened;
        vesk_locate_file(&opened, file);
        if (result >= 0 ? !opened.in : !passed)
            return;
        struct vesk_obs_open *o = vesk_fixed(&r);
        vesk_fill_file(&o->opened, file, fd);
        if (file)
            o->created = (VESK_FIELD(file, file, f_mode) & VESK_FMODE_CREATED) != 0;
        if (file)
            vesk_emit_walk(&r, VESK_OBS_SEC_PATH, &opened, 0);
    }
    vesk_submit(&r);
}

/* A read or write at completion: the request's file, where it began (the position it ended at,
 * less what moved), the length asked for and the first bytes moved. */
static __always_inline void vesk_uring_transfer(struct io_kiocb *req, struct task_struct *task,
                                                struct file *file, vesk_u8 opcode, vesk_u16 kind,
                                                vesk_u16 source, vesk_s64 position,
                                                struct vesk_transfer_args *a, vesk_s32 result)
{
    struct vesk_rec r;
    struct vesk_place p;
    if (vesk_fd_record(&r, &p, task, file, kind, sizeof(struct vesk_obs_transfer), opcode, result))
        return;
    vesk_set_flag(&r, VESK_OBS_FLAG_URING);
    struct vesk_obs_transfer *t = vesk_fixed(&r);
    vesk_fill_file(&t->target, file, a->fd);
    t->offset = position - (result > 0 ? result : 0);
    t->requested = a->requested;
    t->vectors = a->vectors;
    t->source = source;
    if (want_data && result > 0 && a->data) {
        vesk_u64 available = a->data_length < (vesk_u64)result ? a->data_length : (vesk_u64)result;
        vesk_u32 copied = vesk_user_bytes(&r, VESK_OBS_SEC_DATA, a->data, available, data_cap);
        if (copied < (vesk_u64)result)
            vesk_set_flag(&r, VESK_OBS_FLAG_DATA_CUT);
    }
    vesk_emit_walk(&r, VESK_OBS_SEC_PATH, &p, 0);
    vesk_submit(&r);
}

static __always_inline void vesk_uring_rw(struct io_kiocb *req, struct task_struct *task,
                                          vesk_u8 opcode, vesk_s32 result)
{
    struct file *file = VESK_FIELD(io_kiocb, req, file);
    if (!file)
        return;
    vesk_u16 kind = opcode == IORING_OP_READ || opcode == IORING_OP_READV ||
                            opcode == IORING_OP_READ_FIXED
                        ? VESK_OBS_READ
                        : VESK_OBS_WRITE;
    vesk_u64 address = VESK_FIELD(io_rw, req, addr);
    vesk_u32 length = VESK_FIELD(io_rw, req, len);
    struct vesk_transfer_args a = {.fd = -1};
    if (opcode == IORING_OP_READV || opcode == IORING_OP_WRITEV) {
        vesk_vectors(&a, (const struct vesk_iovec *)address, length);
    } else {
        a.requested = length;
        a.data = (const void *)address;
        a.data_length = length;
    }
    /* A provided buffer's address is not the request's. */
    if (VESK_FIELD(io_kiocb, req, flags) & VESK_REQ_F_BUFFER_SELECT)
        a.data = NULL;
    vesk_s64 position = VESK_FIELD(io_rw, req, kiocb.ki_pos);
    vesk_uring_transfer(req, task, file, opcode, kind, 0, position, &a, result);
}

/* splice: a READ of the source and a WRITE of the destination, as splice(2) gives. */
static __always_inline void vesk_uring_splice(struct io_kiocb *req, struct task_struct *task,
                                              vesk_s32 result)
{
    vesk_u32 flags = VESK_FIELD(io_splice, req, flags);
    vesk_u64 length = VESK_FIELD(io_splice, req, len);
    vesk_s32 in_fd = VESK_FIELD(io_splice, req, splice_fd_in);
    struct file *in = vesk_uring_file_of(req, task, in_fd, (flags & VESK_SPLICE_F_FD_IN_FIXED) != 0);
    struct file *out = VESK_FIELD(io_kiocb, req, file);
    vesk_s64 moved = result > 0 ? result : 0;
    vesk_s64 off_in = VESK_FIELD(io_splice, req, off_in);
    vesk_s64 off_out = VESK_FIELD(io_splice, req, off_out);
    struct vesk_transfer_args a = {.fd = -1, .requested = length};
    if (in) {
        vesk_s64 end = off_in == -1 ? VESK_FIELD(file, in, f_pos) : off_in + moved;
        vesk_uring_transfer(req, task, in, IORING_OP_SPLICE, VESK_OBS_READ, 3, end, &a, result);
    }
    if (out) {
        vesk_s64 end = off_out == -1 ? VESK_FIELD(file, out, f_pos) : off_out + moved;
        vesk_uring_transfer(req, task, out, IORING_OP_SPLICE, VESK_OBS_WRITE, 3, end, &a, result);
    }
}

/* fsync, sync_file_range, fallocate, ftruncate: through the request's file. */
static __always_inline void vesk_uring_file_change(struct io_kiocb *req, struct task_struct *task,
                                                   vesk_u8 opcode, vesk_s32 result)
{
    struct file *file = VESK_FIELD(io_kiocb, req, file);
    struct vesk_rec r;
    struct vesk_place p;
    if (opcode == IORING_OP_FSYNC || opcode == IORING_OP_SYNC_FILE_RANGE) {
        if (vesk_fd_record(&r, &p, task, file, VESK_OBS_FSYNC, sizeof(struct vesk_obs_fd), opcode, result))
            return;
        struct vesk_obs_fd *f = vesk_fixed(&r);
        vesk_fill_file(&f->target, file, -1);
        f->how = opcode == IORING_OP_SYNC_FILE_RANGE                           ? 2
                 : (VESK_FIELD(io_sync, req, flags) & VESK_IORING_FSYNC_DATASYNC) ? 1
                                                                                : 0;
    } else {
        vesk_u16 kind = opcode == IORING_OP_FALLOCATE ? VESK_OBS_FALLOCATE : VESK_OBS_TRUNCATE;
        if (vesk_fd_record(&r, &p, task, file, kind, sizeof(struct vesk_obs_change), opcode, result))
            return;
        vesk_set_flag(&r, VESK_OBS_FLAG_AT_FD);
        struct vesk_obs_change *c = vesk_fixed(&r);
        vesk_fill_file(&c->target, file, -1);
        c->uid = VESK_NO_ID;
        c->gid = VESK_NO_ID;
        if (kind == VESK_OBS_FALLOCATE) {
            c->length = VESK_FIELD(io_sync, req, len);
            c->offset = VESK_FIELD(io_sync, req, off);
            c->mode = VESK_FIELD(io_sync, req, mode);
        } else {
            c->length = VESK_FIELD(io_ftrunc, req, len);
        }
    }
    vesk_set_flag(&r, VESK_OBS_FLAG_URING);
    vesk_emit_walk(&r, VESK_OBS_SEC_PATH, &p, 0);
    vesk_submit(&r);
}

SEC("tp_btf/io_uring_complete")
int BPF_PROG(vesk_uring_complete, struct io_ring_ctx *ring, void *request)
{
    if (!request || vesk_is_host())
        return 0;
    struct io_kiocb *req = (struct io_kiocb *)request;
    vesk_u8 opcode = VESK_FIELD(io_kiocb, req, opcode);
    vesk_s32 result = VESK_FIELD(io_kiocb, req, cqe.res);
    struct task_struct *task = vesk_current_task();
    switch (opcode) {
    case IORING_OP_READ:
    case IORING_OP_WRITE:
    case IORING_OP_READV:
    case IORING_OP_WRITEV:
    case IORING_OP_READ_FIXED:
    case IORING_OP_WRITE_FIXED:
        vesk_uring_rw(req, task, opcode, result);
        break;
    case IORING_OP_SPLICE:
        vesk_uring_splice(req, task, result);
        break;
    case IORING_OP_FSYNC:
    case IORING_OP_SYNC_FILE_RANGE:
    case IORING_OP_FALLOCATE:
    case IORING_OP_FTRUNCATE:
        vesk_uring_file_change(req, task, opcode, result);
        break;
    case IORING_OP_OPENAT:
    case IORING_OP_OPENAT2:
    case IORING_OP_CLOSE:
    case IORING_OP_RENAMEAT:
    case IORING_OP_UNLINKAT:
    case IORING_OP_MKDIRAT:
    case IORING_OP_SYMLINKAT:
    case IORING_OP_LINKAT:
    case IORING_OP_SETXATTR:
    case IORING_OP_FSETXATTR:
        vesk_uring_finish(req, task, opcode, result);
        break;
    default:
        break;
    }
    return 0;
}

#endif
