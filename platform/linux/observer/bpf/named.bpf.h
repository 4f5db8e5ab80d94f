/* A path a process passed as a string, relative to a directory descriptor, its working directory
 * or its root. From a tracepoint the string cannot be resolved, so the record carries the base
 * directory's walk (BASE) and the string (PATH_STRING) and user space resolves them. The kernel
 * only pre-checks that the name may reach a volume, so that the path syscalls of everything else
 * never reach user space; when in doubt it lets the record through.
 *
 * The name may reach a volume when:
 *  - the base is inside a volume;
 *  - the string contains ".." (it may climb anywhere);
 *  - the base contains a volume root (the `ancestors` map) and the string goes down more than one
 *    name (relative: it has a '/'; absolute: it begins with a volume directory's path, or is not
 *    in canonical form - "//", "/./" - so that the prefix says nothing).
 * What the pre-check cannot see: an absolute path or a path from outside every volume that
 * reaches a volume through a symbolic link. */
#ifndef VESK_OBS_NAMED_BPF_H
#define VESK_OBS_NAMED_BPF_H

#include "walk.bpf.h"

struct vesk_named {
    struct vesk_place base;
    vesk_u32 string_at;  /* the string's first byte in the scratch */
    vesk_u32 length;     /* bytes copied, NUL included; 0: unreadable */
    vesk_u8 pass;        /* 1: the name may reach a volume */
};

/* 0x80 in every byte of v that is zero, exactly (no borrow between bytes). */
static __always_inline vesk_u64 vesk_zero_bytes(vesk_u64 v)
{
    const vesk_u64 low7 = 0x7f7f7f7f7f7f7f7full;
    return ~(((v & low7) + low7) | v | low7);
}

/* Eight bytes of the scratch from `at` (any alignment), from the two aligned words around them:
 * two loads, where an unaligned word is read byte by byte. */
static __always_inline vesk_u64 vesk_scratch_word(struct vesk_obs_scratch *s, vesk_u32 at)
{
    const vesk_u64 *words = (const vesk_u64 *)s->bytes;
    vesk_u32 first = (at >> 3) & (VESK_OBS_OFFSET_MASK >> 3);
    vesk_u32 shift = (at & 7) * 8;
    /* (high << 1) << (63 - shift) is high << (64 - shift), and 0 when shift is 0. */
    return (words[first] >> shift) | ((words[first + 1] << 1) << (63 - shift));
}

/* Eight bytes of the string per step: '/', "..", "//" and "/./" found with word operations
 * (bytes after the NUL ignored; pairs across words carried in last_dot / last_slash). */
VESK_STEP vesk_scan_step(vesk_u64 index, void *context)
{
    struct vesk_walk_state *state = vesk_walk_state();
    struct vesk_obs_scratch *s = vesk_scratch();
    if (!state || !s)
        return 1;
    struct vesk_scan *c = &state->scan;
    vesk_u64 v = vesk_scratch_word(s, c->at + (vesk_u32)index * 8);
    vesk_u64 zeros = vesk_zero_bytes(v);
    /* The bytes before the first NUL (all of them when there is none: 0 - 1). */
    vesk_u64 valid = (zeros & -zeros) - 1;
    vesk_u64 dots = vesk_zero_bytes(v ^ 0x2e2e2e2e2e2e2e2eull) & valid;
    vesk_u64 slashes = vesk_zero_bytes(v ^ 0x2f2f2f2f2f2f2f2full) & valid;
    vesk_u64 dots_before = (dots << 8) | ((vesk_u64)(c->last_dot & 1) << 7);
    vesk_u64 slashes_before = (slashes << 8) | ((vesk_u64)(c->last_slash & 1) << 7);
    c->dotdot |= dots & dots_before;
    vesk_u64 slash_dot = dots & slashes_before;
    vesk_u64 slash_dot_before = (slash_dot << 8) | ((vesk_u64)(c->last_slash_dot & 1) << 7);
    /* "//" and "/./" say nothing of where the name leads; "/.hidden" is an ordinary name. */
    c->odd |= slashes & (slashes_before | slash_dot_before);
    c->slash |= slashes;
    c->last_dot = (dots >> 63) & 1;
    c->last_slash = (slashes >> 63) & 1;
    c->last_slash_dot = (slash_dot >> 63) & 1;
    return zeros ? 1 : 0;
}

VESK_STEP vesk_prefix_step(vesk_u64 index, void *context)
{
    struct vesk_walk_state *state = vesk_walk_state();
    if (!state)
        return 1;
    struct vesk_scan *c = &state->scan;
    vesk_u32 slot = (vesk_u32)index;
    if (!(volume_mask & (1ull << (slot & 63))))
        return 0;
    struct vesk_obs_prefix *prefix = bpf_map_lookup_elem(&prefixes, &slot);
    struct vesk_obs_scratch *s = vesk_scratch();
    if (!prefix || !s)
        return 0;
    vesk_u32 length = prefix->length;
    if (length == 0 || length >= VESK_OBS_PREFIX_MAX)
        return 0;
    /* Eight bytes at a time, the bytes past the prefix masked off, and no branch: a fixed number
     * of steps the verifier follows once (barriers keep the compiler from making the arithmetic
     * comparisons again). */
    vesk_u64 differ = 0;
#pragma unroll
    for (vesk_u32 k = 0; k < VESK_OBS_PREFIX_MAX / 8; k++) {
        vesk_s64 left = (vesk_s64)length - (vesk_s64)(k * 8);
        vesk_s64 negative = left >> 63;
        asm volatile("" : "+r"(negative));
        left &= ~negative;
        vesk_s64 over = (8 - left) >> 63;
        asm volatile("" : "+r"(over));
        left = (left & ~over) | (8 & over);
        /* The first `left` bytes: two shifts, so that 8 gives every byte. */
        vesk_u64 mask = ~((~0ull << (4 * left)) << (4 * left));
        vesk_u64 word = vesk_scratch_word(s, c->at + k * 8);
        vesk_u64 expected = *(vesk_u64 *)&prefix->text[k * 8];
        differ |= (word ^ expected) & mask;
    }
    if (differ)
        return 0;
    char next = s->bytes[(c->at + length) & VESK_OBS_OFFSET_MASK];
    if (next == '/' || next == 0 || prefix->text[length - 1] == '/') {
        c->match = 1;
        return 1;
    }
    return 0;
}

VESK_GLOBAL_STEP(vesk_scan_step)
VESK_GLOBAL_STEP(vesk_prefix_step)

/* Whether a volume's path begins the string the scan looked at. Global (verified once, apart from
 * the scan's many ways out). */
__noinline int vesk_prefix_matches(void)
{
    struct vesk_walk_state *state = vesk_walk_state();
    if (!state)
        return 1;
    state->scan.match = 0;
    VESK_LOOP(VESK_OBS_MAX_VOLUMES, VESK_OBS_MAX_VOLUMES, vesk_prefix_step);
    return state->scan.match;
}

/* The pre-check of a string (at `at` in the scratch, `length` bytes with its NUL) whose base is
 * outside every volume. Global: verified once per program (see walk.bpf.h). */
__noinline int vesk_string_passes(vesk_u32 at, vesk_u32 length, vesk_u32 ancestor, vesk_u32 absolute)
{
    if (length == 0)
        return 1;
    struct vesk_walk_state *state = vesk_walk_state();
    if (!state)
        return 1;
    struct vesk_scan *scan = &state->scan;
    scan->at = at;
    scan->slash = 0;
    scan->dotdot = 0;
    scan->odd = 0;
    scan->last_dot = 0;
    scan->last_slash = 0;
    scan->last_slash_dot = 0;
    if (length > 1)
        VESK_LOOP(VESK_OBS_STRING_MAX / 8 + 1,
                  (length > VESK_OBS_STRING_MAX ? VESK_OBS_STRING_MAX : length) / 8 + 1, vesk_scan_step);
    if (scan->dotdot != 0)
        return 1;
    if (!ancestor)
        return 0;
    if (!absolute)
        return scan->slash != 0;
    if (scan->odd != 0)
        return 1;
    return vesk_prefix_matches();
}

/* Copies the string into a `type` section and finds its base; decides `pass`. */
static __always_inline void vesk_named_string(struct vesk_rec *r, struct vesk_named *n,
                                              struct task_struct *task, long dfd, const char *string,
                                              vesk_u16 type, int decided)
{
    vesk_u32 at = r->pos;
    n->string_at = at + sizeof(struct vesk_obs_section);
    n->length = vesk_user_string(r, type, string, VESK_OBS_STRING_MAX);
    n->pass = 0;
    char first = r->s->bytes[n->string_at & VESK_OBS_OFFSET_MASK];
    int absolute = n->length > 0 && first == '/';

    if (absolute) {
        vesk_locate(&n->base, BPF_CORE_READ(task, fs, root.dentry), BPF_CORE_READ(task, fs, root.mnt));
    } else if ((int)dfd == VESK_AT_FDCWD) {
        vesk_locate(&n->base, BPF_CORE_READ(task, fs, pwd.dentry), BPF_CORE_READ(task, fs, pwd.mnt));
    } else {
        vesk_locate_file(&n->base, vesk_fd_file(task, (int)dfd));
    }
    if (n->base.in) {
        n->pass = 1;
        return;
    }
    /* A base outside every volume is named whole, so that user space can resolve the string. */
    n->base.whole = 1;
    if (decided)
        return;
    if (n->base.valid) {
        struct vesk_obs_volume_key key;
        vesk_key_of(n->base.d, &key);
        n->base.ancestor = bpf_map_lookup_elem(&ancestors, &key) != NULL;
    }
    n->pass = vesk_string_passes(n->string_at, n->length, n->base.ancestor, absolute);
}

#endif
