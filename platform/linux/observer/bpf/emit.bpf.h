/* Building one record in the CPU's scratch space and handing it to the ring buffer.
 *
 * Every write into the scratch goes to an offset masked below VESK_OBS_RECORD_MAX, with a bounded
 * length; the scratch is twice that size, so the verifier sees each write in bounds. The record's
 * real size is checked against VESK_OBS_RECORD_MAX before it is output. */
#ifndef VESK_OBS_EMIT_BPF_H
#define VESK_OBS_EMIT_BPF_H

#include "kernel_access.bpf.h"
#include "maps.bpf.h"

/* Not in BTF: preprocessor constants of the kernel. */
#define VESK_AT_FDCWD (-100)
#define VESK_AT_REMOVEDIR 0x200
#define VESK_AT_SYMLINK_NOFOLLOW 0x100
#define VESK_FMODE_CREATED 0x100000
#define VESK_SIGNAL_GROUP_EXIT 0x4
#define VESK_PIDTYPE_SID 3
#define VESK_NO_ID 4294967295u

struct vesk_rec {
    struct vesk_obs_scratch *s;
    vesk_u32 pos;   /* the next byte to write */
    vesk_u32 fixed; /* the fixed part's size */
};

/* The iterators' own entries: they run in the loader's process, whose threads are the host's and
 * never build records from a tracepoint (when the host is another process, a thread of the
 * loader's could; the loader runs its iterators from the host). */
static __always_inline int vesk_in_iterator(void)
{
    return (vesk_u32)(bpf_get_current_pid_tgid() >> 32) == loader_tgid;
}

/* The same, 1 or 0, without a branch: the steps of a loop look their state up, and on the older
 * kernels' path the verifier would follow both ways at every step. (The barrier keeps the
 * compiler from turning the arithmetic back into a comparison.) */
static __always_inline vesk_u32 vesk_iterating(void)
{
    vesk_u64 differs = (vesk_u32)(bpf_get_current_pid_tgid() >> 32) ^ loader_tgid;
    vesk_u64 negative = -differs;
    asm volatile("" : "+r"(negative));
    return 1 - (vesk_u32)((differs | negative) >> 63);
}

static __always_inline struct vesk_obs_scratch *vesk_scratch(void)
{
    vesk_u32 iterating = vesk_iterating();
    vesk_u32 index = iterating * iterator_scratch + (1 - iterating) * bpf_get_smp_processor_id();
    return bpf_map_lookup_elem(&scratch, &index);
}

static __always_inline struct vesk_walk_state *vesk_walk_state(void)
{
    vesk_u32 index = vesk_iterating();
    return bpf_map_lookup_elem(&walks, &index);
}

static __always_inline void *vesk_fixed(struct vesk_rec *r)
{
    return r->s->bytes + sizeof(struct vesk_obs_header);
}

/* Takes the CPU's scratch and places the first section after a fixed part of `fixed_size` bytes;
 * the header is written by vesk_header once the record is known to be wanted. */
static __always_inline int vesk_open(struct vesk_rec *r, vesk_u32 fixed_size)
{
    r->s = vesk_scratch();
    if (!r->s || fixed_size > 128)
        return -1;
    r->fixed = fixed_size;
    r->pos = sizeof(struct vesk_obs_header) + fixed_size;
    return 0;
}

/* The header with the identity of `task` (the current task, or the iterated one for seeds), and
 * the fixed part zeroed (sections may already follow it). */
static __always_inline void vesk_header(struct vesk_rec *r, struct task_struct *task, vesk_u16 kind,
                                        vesk_u32 syscall, vesk_s64 result)
{
    struct vesk_obs_header *h = (struct vesk_obs_header *)r->s->bytes;
    vesk_u32 fixed_size = r->fixed;
    for (vesk_u32 i = 0; i < 16; i++) {
        if (i * 8 >= fixed_size)
            break;
        *(vesk_u64 *)&r->s->bytes[sizeof(*h) + i * 8] = 0;
    }
    __builtin_memset(h, 0, sizeof(*h));
    h->kind = kind;
    h->time_ns = bpf_ktime_get_boot_ns();
    h->result = result;
    h->syscall = syscall;
    /* `task` is a BTF pointer (the current task, a tracepoint's or an iterator's argument): plain
     * loads, relocated by CO-RE, instead of one helper call per field (kernel_access.bpf.h). */
    h->pid = VESK_BTF(task, tgid);
    h->tid = VESK_BTF(task, pid);
    h->ppid = VESK_BTF(task, real_parent, tgid);
    struct pid *sid = VESK_BTF(task, signal, pids[VESK_PIDTYPE_SID]);
    h->session = sid ? BPF_CORE_READ(sid, numbers[0].nr) : 0;
    h->audit_session = VESK_NO_ID;
    h->login_uid = VESK_NO_ID;
    if (bpf_core_field_exists(task->loginuid)) {
        h->login_uid = VESK_BTF(task, loginuid.val);
        h->audit_session = VESK_BTF(task, sessionid);
    }
    const struct cred *cred = VESK_BTF(task, cred);
    h->uid = VESK_BTF(cred, uid.val);
    h->euid = VESK_BTF(cred, euid.val);
    h->fsuid = VESK_BTF(cred, fsuid.val);
    h->gid = VESK_BTF(cred, gid.val);
    h->egid = VESK_BTF(cred, egid.val);
    h->fsgid = VESK_BTF(cred, fsgid.val);
    if (h->pid == host_tgid) {
        vesk_u32 tid = h->tid;
        struct vesk_obs_acting *acting = bpf_map_lookup_elem(&acting_threads, &tid);
        if (acting) {
            h->acting_tid = acting->tid;
            h->fsuid = acting->fsuid;
            h->fsgid = acting->fsgid;
        }
    }
    bpf_probe_read_kernel_str(h->comm, sizeof(h->comm), &task->comm);
}

static __always_inline int vesk_begin(struct vesk_rec *r, struct task_struct *task, vesk_u16 kind,
                                      vesk_u32 fixed_size, vesk_u32 syscall, vesk_s64 result)
{
    if (vesk_open(r, fixed_size))
        return -1;
    vesk_header(r, task, kind, syscall, result);
    return 0;
}

static __always_inline void vesk_set_flag(struct vesk_rec *r, vesk_u16 flag)
{
    ((struct vesk_obs_header *)r->s->bytes)->flags |= flag;
}

/* A section: the caller writes its payload between vesk_section_open and vesk_section_close. */
static __always_inline vesk_u32 vesk_section_open(struct vesk_rec *r)
{
    vesk_u32 at = r->pos;
    r->pos += sizeof(struct vesk_obs_section);
    return at;
}

static __always_inline void vesk_section_close(struct vesk_rec *r, vesk_u32 at, vesk_u16 type,
                                               vesk_u16 flags)
{
    struct vesk_obs_section *sec =
        (struct vesk_obs_section *)&r->s->bytes[at & VESK_OBS_OFFSET_MASK];
    vesk_u32 length = r->pos - at - sizeof(*sec);
    sec->type = type;
    sec->flags = flags;
    sec->length = length;
    /* Zero padding up to the next multiple of 8. */
    vesk_u32 padded = (r->pos + 7) & ~7u;
    *(vesk_u64 *)&r->s->bytes[r->pos & VESK_OBS_OFFSET_MASK] = 0;
    r->pos = padded;
}

/* A section holding bytes copied from user memory (DATA, XATTR_VALUE): up to `max` bytes (never
 * more than VESK_OBS_DATA_MAX). */
static __always_inline int vesk_user_bytes(struct vesk_rec *r, vesk_u16 type, const void *src,
                                           vesk_u64 length, vesk_u32 max)
{
    vesk_u32 at = vesk_section_open(r);
    vesk_u64 cap = max > VESK_OBS_DATA_MAX ? VESK_OBS_DATA_MAX : max;
    vesk_u32 n = length > cap ? (vesk_u32)cap : (vesk_u32)length;
    /* The verifier's bound: a copy of at most twice the largest section at an offset below
     * VESK_OBS_RECORD_MAX stays inside the scratch. */
    n &= 2 * VESK_OBS_DATA_MAX - 1;
    if (n > 0 && bpf_probe_read_user(&r->s->bytes[r->pos & VESK_OBS_OFFSET_MASK], n, src) != 0)
        n = 0;
    r->pos += n;
    vesk_section_close(r, at, type, n < length ? VESK_OBS_SEC_FLAG_CUT : 0);
    return n;
}

/* A section holding a NUL-terminated string from user memory, up to `max` bytes NUL included. An
 * unreadable string gives an empty section marked cut. */
static __always_inline vesk_u32 vesk_user_string(struct vesk_rec *r, vesk_u16 type, const char *src,
                                                 vesk_u32 max)
{
    vesk_u32 at = vesk_section_open(r);
    vesk_u16 flags = 0;
    long n = max == VESK_OBS_STRING_MAX
                 ? bpf_probe_read_user_str(&r->s->bytes[r->pos & VESK_OBS_OFFSET_MASK],
                                           VESK_OBS_STRING_MAX, src)
                 : bpf_probe_read_user_str(&r->s->bytes[r->pos & VESK_OBS_OFFSET_MASK],
                                           VESK_OBS_XATTR_NAME_MAX, src);
    if (n <= 0) {
        n = 0;
        flags = VESK_OBS_SEC_FLAG_CUT;
    } else if (n == max) {
        char next = 0;
        bpf_probe_read_user(&next, 1, src + max - 1);
        if (next != 0)
            flags = VESK_OBS_SEC_FLAG_CUT;
    }
    r->pos += (vesk_u32)n & (VESK_OBS_STRING_MAX * 2 - 1);
    vesk_section_close(r, at, type, flags);
    return (vesk_u32)n;
}

/* The counter slot of a record's kind. */
static __always_inline vesk_u32 vesk_kind_slot(struct vesk_rec *r)
{
    vesk_u32 kind = ((struct vesk_obs_header *)r->s->bytes)->kind;
    return kind < VESK_OBS_KIND_LIMIT ? kind & (VESK_OBS_KIND_SLOTS - 1) : 0;
}

/* Hands the record to the ring buffer, waking the consumer only once enough data waits. A record
 * that cannot be queued, or fails the size check, is counted by its kind: never lost silently. */
static __always_inline void vesk_submit(struct vesk_rec *r)
{
    vesk_u64 size = r->pos;
    ((struct vesk_obs_header *)r->s->bytes)->size = (vesk_u32)size;
    /* Keep the bound check on the register that is passed (the compiler may otherwise test a copy). */
    asm volatile("" : "+r"(size));
    if (size < sizeof(struct vesk_obs_header) || size > VESK_OBS_RECORD_MAX || size > record_limit) {
        __sync_fetch_and_add(&dropped_size[vesk_kind_slot(r)], 1);
        return;
    }
    vesk_u64 waiting = bpf_ringbuf_query(&events, BPF_RB_AVAIL_DATA);
    vesk_u64 flags = waiting + size >= wakeup_bytes ? BPF_RB_FORCE_WAKEUP : BPF_RB_NO_WAKEUP;
    if (bpf_ringbuf_output(&events, r->s->bytes, size, flags) != 0)
        __sync_fetch_and_add(&dropped_full[vesk_kind_slot(r)], 1);
}

#endif
