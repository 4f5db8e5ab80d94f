/* Membership and names: the walk from a dentry up through d_parent and across mount points
 * (struct mount's mnt_mountpoint / mnt_parent) towards the root of the mount namespace, comparing
 * each inode's (s_dev, i_ino) with the volume roots.
 *
 * Two passes: the first only looks up keys (the cheap answer "not on a volume" for all the
 * activity elsewhere); the second, run only for a record that will be written, copies the names.
 * Both are bpf_loop callbacks, so the verifier checks one step instead of VESK_OBS_MAX_DEPTH (on
 * older kernels, global functions: kernel_access.bpf.h). */
#ifndef VESK_OBS_WALK_BPF_H
#define VESK_OBS_WALK_BPF_H

#include "emit.bpf.h"

static __always_inline struct mount *vesk_real_mount(struct vfsmount *mnt)
{
    return (struct mount *)((char *)mnt - bpf_core_field_offset(struct mount, mnt));
}

/* The file behind a descriptor of `task`, or NULL. */
static __always_inline struct file *vesk_fd_file(struct task_struct *task, long fd)
{
    if (fd < 0)
        return NULL;
    struct fdtable *fdt = VESK_FIELD(task_struct, task, files, fdt);
    if (!fdt)
        return NULL;
    unsigned int max = VESK_BTF(fdt, max_fds);
    if ((unsigned long)fd >= max)
        return NULL;
    struct file **table = VESK_BTF(fdt, fd);
    struct file *file = NULL;
    bpf_probe_read_kernel(&file, sizeof(file), &table[fd]);
    return file;
}

static __always_inline void vesk_key_of(struct dentry *d, struct vesk_obs_volume_key *key)
{
    struct inode *inode = VESK_FIELD(dentry, d, d_inode);
    key->dev = inode ? VESK_BTF(inode, i_sb, s_dev) : 0;
    key->ino = inode ? VESK_BTF(inode, i_ino) : 0;
}

/* Where a walk starts and what the first pass found. */
struct vesk_place {
    struct dentry *d;
    struct mount *m;
    vesk_s32 slot;   /* the volume met, -1: none */
    vesk_u32 below;  /* names between the start and the volume root */
    vesk_u8 in;      /* 1: a record about this place is wanted */
    vesk_u8 whole;   /* 1: copy the names to the namespace root */
    vesk_u8 ancestor;
    vesk_u8 valid;   /* 0: no place (a descriptor that is not open) */
};

VESK_STEP vesk_find_step(vesk_u64 index, void *context)
{
    struct vesk_walk_state *state = vesk_walk_state();
    if (!state)
        return 1;
    struct vesk_find_step *w = &state->find;
    struct dentry *d = w->d;
    struct mount *m = w->m;
    struct vesk_obs_volume_key key;
    vesk_key_of(d, &key);
    vesk_u32 *slot = bpf_map_lookup_elem(&volumes, &key);
    if (slot) {
        w->slot = (vesk_s32)*slot;
        w->done = 1;
        return 1;
    }
    if (d == VESK_FIELD(mount, m, mnt.mnt_root)) {
        struct mount *parent = VESK_FIELD(mount, m, mnt_parent);
        if (parent == m || !parent) {
            w->done = 1;
            return 1;
        }
        w->d = VESK_FIELD(mount, m, mnt_mountpoint);
        w->m = parent;
        return 0;
    }
    struct dentry *up = VESK_FIELD(dentry, d, d_parent);
    if (up == d || !up) {
        w->done = 1;
        return 1;
    }
    w->below++;
    w->d = up;
    return 0;
}

VESK_GLOBAL_STEP(vesk_find_step)

/* Global functions (not inlined, not static) are verified once per program, whatever the number
 * of places that call them: the walks and the string checks are, so that a program with two names
 * (rename, link) stays far below the verifier's limits. Their inputs and outputs travel through
 * the CPU's walk state. */

/* The first pass, from the start the caller left in the CPU's walk state (d, m); its answer is
 * left there too. */
__noinline int vesk_find(void)
{
    struct vesk_walk_state *state = vesk_walk_state();
    if (!state)
        return -1;
    struct vesk_find_step *w = &state->find;
    w->slot = -1;
    w->below = 0;
    w->done = 0;
    VESK_LOOP(VESK_OBS_MAX_DEPTH, VESK_OBS_MAX_DEPTH, vesk_find_step);
    return 0;
}

/* The first pass. A walk that hits the depth bound before an answer is taken as "in": the
 * record is written, its names marked cut, and user space decides. */
static __always_inline void vesk_locate(struct vesk_place *p, struct dentry *d, struct vfsmount *mnt)
{
    __builtin_memset(p, 0, sizeof(*p));
    p->slot = -1;
    struct vesk_walk_state *state = vesk_walk_state();
    if (!state)
        return;
    /* Through the map and back: the start is then a plain number on every path that reaches here
     * (a BTF pointer on some and a number on others would keep the verifier from merging them). */
    struct vesk_find_step *w = &state->find;
    w->d = d;
    w->m = vesk_real_mount(mnt);
    p->d = *(struct dentry *volatile *)&w->d;
    p->m = *(struct mount *volatile *)&w->m;
    p->valid = d != NULL && mnt != NULL;
    if (!p->valid)
        return;
    if (root_volume) {
        p->in = 1;
        p->whole = 1;
        return;
    }
    if (vesk_find() != 0)
        return;
    if (w->slot >= 0) {
        p->in = 1;
        p->slot = w->slot;
        p->below = w->below;
    } else if (!w->done) {
        p->in = 1;
        p->whole = 1;
    }
}

static __always_inline void vesk_locate_file(struct vesk_place *p, struct file *file)
{
    if (!file) {
        __builtin_memset(p, 0, sizeof(*p));
        p->slot = -1;
        return;
    }
    vesk_locate(p, VESK_FIELD(file, file, f_path.dentry), VESK_FIELD(file, file, f_path.mnt));
}

VESK_STEP vesk_names_step(vesk_u64 index, void *context)
{
    struct vesk_walk_state *state = vesk_walk_state();
    if (!state)
        return 1;
    struct vesk_names_step *w = &state->names;
    if (!w->whole && w->count >= w->limit) {
        w->done = 1;
        return 1;
    }
    struct dentry *d = w->d;
    struct mount *m = w->m;
    if (w->whole && w->slot < 0) {
        struct vesk_obs_volume_key key;
        vesk_key_of(d, &key);
        vesk_u32 *slot = bpf_map_lookup_elem(&volumes, &key);
        if (slot) {
            w->slot = (vesk_s32)*slot;
            w->below = w->count;
        }
    }
    if (d == VESK_FIELD(mount, m, mnt.mnt_root)) {
        struct mount *parent = VESK_FIELD(mount, m, mnt_parent);
        if (parent == m || !parent) {
            w->flags |= VESK_OBS_PATH_WHOLE;
            w->mnt_ns = VESK_FIELD(mount, m, mnt_ns, ns.inum);
            w->done = 1;
            return 1;
        }
        w->d = VESK_FIELD(mount, m, mnt_mountpoint);
        w->m = parent;
        return 0;
    }
    struct dentry *up = VESK_FIELD(dentry, d, d_parent);
    if (up == d || !up) {
        /* A dentry of no tree (a pipe, a socket, a detached mount): the names end here. */
        w->done = 1;
        return 1;
    }
    vesk_u32 len = VESK_FIELD(dentry, d, d_name.len);
    const unsigned char *name = VESK_FIELD(dentry, d, d_name.name);
    if (len > 255 || w->bytes + len + 1 > VESK_OBS_NAMES_MAX) {
        w->flags |= VESK_OBS_PATH_CUT;
        w->done = 1;
        return 1;
    }
    struct vesk_obs_scratch *s = vesk_scratch();
    if (!s) {
        w->done = 1;
        return 1;
    }
    vesk_u32 at = w->pos & VESK_OBS_OFFSET_MASK;
    bpf_probe_read_kernel(&s->bytes[at], len + 1, name);
    /* A concurrent rename may change the name under the copy: terminate it where we counted. */
    s->bytes[(at + len) & (VESK_OBS_SCRATCH_SIZE - 1)] = 0;
    w->pos += len + 1;
    w->bytes += len + 1;
    w->count++;
    w->d = up;
    return 0;
}

VESK_GLOBAL_STEP(vesk_names_step)

/* The second pass, from the inputs the caller left in the CPU's walk state (d, m, pos, limit, slot,
 * whole, flags; done = 1 for no walk at all); the outcome is left there too. */
__noinline int vesk_walk_names(void)
{
    struct vesk_walk_state *state = vesk_walk_state();
    if (!state)
        return -1;
    struct vesk_names_step *w = &state->names;
    struct dentry *start = w->d;
    struct mount *m = w->m;
    w->bytes = 0;
    w->count = 0;
    w->below = 0;
    w->mnt_ns = m ? BPF_CORE_READ(m, mnt_ns, ns.inum) : 0;
    if (start && m && start != BPF_CORE_READ(m, mnt.mnt_root) && !BPF_CORE_READ(start, d_hash.pprev))
        w->flags |= VESK_OBS_PATH_UNLINKED;
    if (!w->done)
        VESK_LOOP(VESK_OBS_MAX_DEPTH, VESK_OBS_MAX_DEPTH, vesk_names_step);
    if (!w->done)
        w->flags |= VESK_OBS_PATH_CUT;
    return 0;
}

/* The second pass: a PATH / BASE / BASE2 section for `p`. */
static __always_inline void vesk_emit_walk(struct vesk_rec *r, vesk_u16 type, struct vesk_place *p,
                                           vesk_u16 extra_flags)
{
    /* Locals: BPF_CORE_READ relocates every access in its first argument, ours included. */
    struct dentry *start = p->d;
    struct mount *mount = p->m;
    vesk_u32 at = vesk_section_open(r);
    vesk_u32 head = r->pos;
    r->pos += sizeof(struct vesk_obs_path);
    vesk_u16 flags = extra_flags;
    if (p->ancestor)
        flags |= VESK_OBS_PATH_ANCESTOR;
    struct vesk_walk_state *state = vesk_walk_state();
    if (!state) {
        r->pos = at;
        return;
    }
    struct vesk_names_step *w = &state->names;
    w->d = start;
    w->m = mount;
    w->pos = r->pos;
    w->limit = p->below;
    w->slot = p->whole ? -1 : p->slot;
    w->whole = p->whole;
    w->flags = flags;
    w->done = !p->valid;
    if (vesk_walk_names() != 0) {
        r->pos = at;
        return;
    }
    struct vesk_obs_path *path = (struct vesk_obs_path *)&r->s->bytes[head & VESK_OBS_OFFSET_MASK];
    path->volume = 0;
    path->below = 0;
    if (w->slot >= 0) {
        path->volume = (vesk_u32)w->slot + 1;
        path->below = p->whole ? w->below : w->count;
    } else if (root_volume && p->whole) {
        path->volume = root_volume;
        path->below = w->count;
    }
    path->count = w->count;
    path->flags = w->flags;
    path->reserved = 0;
    path->mnt_ns = w->mnt_ns;
    r->pos = w->pos;
    vesk_section_close(r, at, type, 0);
}

/* The identity of a file for the fixed parts. */
static __always_inline void vesk_fill_file(struct vesk_obs_file *out, struct file *file, vesk_s32 fd)
{
    out->file = (vesk_u64)file;
    out->fd = fd;
    if (!file)
        return;
    struct inode *inode = VESK_FIELD(file, file, f_inode);
    out->dev = VESK_BTF(inode, i_sb, s_dev);
    out->ino = VESK_BTF(inode, i_ino);
    out->i_mode = VESK_BTF(inode, i_mode);
}

#endif
