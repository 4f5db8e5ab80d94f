/* The observer's maps and the globals the host sets: which directories are volumes, who is never
 * reported, what to copy, and the ring buffer the records travel through. */
#ifndef VESK_OBS_MAPS_BPF_H
#define VESK_OBS_MAPS_BPF_H

#include "observer_records.h"

/* Scratch space in which a record is built before it is copied into the ring buffer. Twice the
 * largest record, so that any bounded write at an offset masked below VESK_OBS_RECORD_MAX stays
 * inside the value (the verifier sees that without knowing the record's layout). */
#define VESK_OBS_SCRATCH_SIZE (2 * VESK_OBS_RECORD_MAX)
#define VESK_OBS_OFFSET_MASK (VESK_OBS_RECORD_MAX - 1)

struct vesk_obs_scratch {
    vesk_u8 bytes[VESK_OBS_SCRATCH_SIZE] __attribute__((aligned(8)));
};

/* Volume roots: (s_dev, i_ino) -> slot. */
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, VESK_OBS_MAX_VOLUMES);
    __type(key, struct vesk_obs_volume_key);
    __type(value, vesk_u32);
} volumes SEC(".maps");

/* Directories that contain a volume root (the root of the file-system tree included). */
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 4096);
    __type(key, struct vesk_obs_volume_key);
    __type(value, vesk_u32);
} ancestors SEC(".maps");

/* slot -> the volume directory's absolute path. */
struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, VESK_OBS_MAX_VOLUMES);
    __type(key, vesk_u32);
    __type(value, struct vesk_obs_prefix);
} prefixes SEC(".maps");

/* Threads whose activity is never reported (the connected client's). */
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 1024);
    __type(key, vesk_u32);
    __type(value, vesk_u32);
} excluded_tids SEC(".maps");

/* Host threads doing a file service for a client above the driver: their calls are reported, as
 * the client's (host thread id -> struct vesk_obs_acting). */
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, 1024);
    __type(key, vesk_u32);
    __type(value, struct vesk_obs_acting);
} acting_threads SEC(".maps");

/* One scratch record per CPU. An array indexed by the CPU rather than a per-CPU array: per-CPU
 * values are limited to 32 KiB. The loader sets max_entries to the number of possible CPUs plus
 * one. The tracepoint programs run with preemption disabled, so a CPU's scratch is never shared by
 * two of them at once; the iterators run preemptible (in the loader's process, one at a time) and
 * use the last entry, which no tracepoint program touches. */
struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, vesk_u32);
    __type(value, struct vesk_obs_scratch);
} scratch SEC(".maps");


/* The state of a walk or a string scan in progress. bpf_loop callbacks keep their state here rather
 * than on the stack: a value loaded from a map is unknown to the verifier, so one pass over a
 * callback verifies every step (state on the stack would be tracked step by step and never
 * converge). */
struct vesk_find_step {
    struct dentry *d;
    struct mount *m;
    vesk_s32 slot;
    vesk_u32 below;
    vesk_u32 done;
};

struct vesk_names_step {
    struct dentry *d;
    struct mount *m;
    vesk_u32 pos;    /* where the next name goes */
    vesk_u32 bytes;  /* bytes of names so far */
    vesk_u32 count;
    vesk_u32 limit;  /* names to copy when not whole */
    vesk_s32 slot;   /* whole walks: the first volume met */
    vesk_u32 below;
    vesk_u32 mnt_ns;
    vesk_u16 flags;
    vesk_u8 whole;
    vesk_u8 done;
};

/* The string scan's findings are bit masks gathered with OR (non-zero: found), so that a step has
 * no branch but its end: the older kernels' verifier follows every step of that loop. */
struct vesk_scan {
    vesk_u32 at;
    vesk_u8 last_dot;   /* the previous word ended with '.' */
    vesk_u8 last_slash; /* ... with '/' */
    vesk_u8 last_slash_dot; /* ... with "/." */
    vesk_u8 match;   /* the prefix pass: a volume's path begins the string */
    vesk_u64 slash;
    vesk_u64 dotdot;
    vesk_u64 odd;    /* "//" or "/./": not canonical */
};

struct vesk_walk_state {
    struct vesk_find_step find;
    struct vesk_names_step names;
    struct vesk_scan scan;
};

/* Entry 0 for the tracepoint programs, 1 for the iterators (see scratch). */
struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 2);
    __type(key, vesk_u32);
    __type(value, struct vesk_walk_state);
} walks SEC(".maps");

/* The records. Its size is set by the loader before load. */
struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, 64 * 1024 * 1024);
} events SEC(".maps");

/* Set by the host; read on every event. */
volatile vesk_u32 host_tgid = 0;            /* the host's threads report only when acting */
const volatile vesk_u32 loader_tgid = 0;    /* the process that runs the iterators */
const volatile vesk_u32 iterator_scratch = 0; /* the scratch entry of the iterators */
volatile vesk_u32 want_data = 0;            /* 1: copy DATA sections */
volatile vesk_u32 data_cap = VESK_OBS_DATA_MAX; /* bytes of DATA per record, at most VESK_OBS_DATA_MAX */
volatile vesk_u64 wakeup_bytes = 256 * 1024; /* wake the consumer once this much waits */
volatile vesk_u32 root_volume = 0;          /* slot + 1 of a volume on "/", 0: none */
volatile vesk_u64 volume_mask = 0;          /* bit per slot in use (prefix pre-check) */
volatile vesk_u32 process_events = 1;       /* 0: no FORK, EXEC, EXIT records */
volatile vesk_u64 page_size = 4096;         /* the machine's page size */

/* Records that could not be queued, by kind (enum vesk_obs_kind; slot 0: a kind out of range):
 * the ring buffer was full, or the record failed the size check. */
vesk_u64 dropped_full[VESK_OBS_KIND_SLOTS] = {};
vesk_u64 dropped_size[VESK_OBS_KIND_SLOTS] = {};
/* The size check's bound: VESK_OBS_RECORD_MAX, lowered only by tests that force the drop. */
volatile vesk_u32 record_limit = VESK_OBS_RECORD_MAX;

#endif
