/* The records the kernel observer writes into its ring buffer. Shared by the BPF programs (C,
 * compiled for the BPF target) and the host (C++): fixed-width fields only, no pointers (a kernel
 * object's address travels as an opaque 64-bit identity), every record states its size.
 *
 * A record is one vesk_obs_header, then the fixed part of its kind (every kind has one), then
 * sections. A section is a vesk_obs_section header followed by `length` bytes, padded with zeros
 * to the next multiple of 8. The reader checks every size and length against what it holds before
 * it reads: a record whose sections overrun it is refused whole.
 *
 * Changing a layout: bump VESK_OBS_VERSION (the host refuses an object of another version). */
#ifndef VESK_OBSERVER_RECORDS_H
#define VESK_OBSERVER_RECORDS_H

#ifdef __cplusplus
#include <cstdint>
typedef std::uint8_t vesk_u8;
typedef std::uint16_t vesk_u16;
typedef std::uint32_t vesk_u32;
typedef std::int32_t vesk_s32;
typedef std::uint64_t vesk_u64;
typedef std::int64_t vesk_s64;
#else
typedef __u8 vesk_u8;
typedef __u16 vesk_u16;
typedef __u32 vesk_u32;
typedef __s32 vesk_s32;
typedef __u64 vesk_u64;
typedef __s64 vesk_s64;
#endif

#define VESK_OBS_VERSION 3

/* Bounds of the kernel side. A path deeper or longer than these is cut, and says so. */
#define VESK_OBS_MAX_VOLUMES 64      /* configured directories observed at once */
#define VESK_OBS_MAX_DEPTH 64        /* dentries climbed per walk (mount crossings included) */
#define VESK_OBS_NAMES_MAX 4096      /* bytes of component names in one PATH section */
#define VESK_OBS_STRING_MAX 4096     /* bytes of one path string a process passed, NUL included */
#define VESK_OBS_DATA_MAX 65536      /* bytes of read or written data carried at most (the host
                                        * sets a lower cap: data_cap) */
#define VESK_OBS_XATTR_NAME_MAX 256  /* bytes of an extended attribute's name, NUL included */
#define VESK_OBS_XATTR_VALUE_MAX 256 /* bytes of an extended attribute's value carried */
#define VESK_OBS_RECORD_MAX 131072   /* no record is larger */

/* Record kinds, and the fixed part each one has. */
enum vesk_obs_kind {
    VESK_OBS_OPEN = 1,          /* open, openat, openat2, creat: vesk_obs_open */
    VESK_OBS_MKDIR = 2,         /* mkdir, mkdirat: vesk_obs_make */
    VESK_OBS_MKNOD = 3,         /* mknod, mknodat: vesk_obs_make */
    VESK_OBS_SYMLINK = 4,       /* symlink, symlinkat: vesk_obs_make (TARGET_STRING, BASE, PATH_STRING) */
    VESK_OBS_CLOSE = 5,         /* close of one descriptor, seen at entry: vesk_obs_fd */
    VESK_OBS_CLOSE_RANGE = 6,   /* close_range: vesk_obs_close_range */
    VESK_OBS_DUP = 7,           /* dup, dup2, dup3, fcntl F_DUPFD[_CLOEXEC], at exit: vesk_obs_dup */
    VESK_OBS_SET_CLOEXEC = 8,   /* fcntl F_SETFD: vesk_obs_dup (new_fd = old_fd) */
    VESK_OBS_READ = 9,          /* the read family; the source of sendfile, copy_file_range, splice */
    VESK_OBS_WRITE = 10,        /* the write family; their destination: vesk_obs_transfer */
    VESK_OBS_RENAME = 11,       /* rename, renameat, renameat2: vesk_obs_two_names */
    VESK_OBS_LINK = 12,         /* link, linkat: vesk_obs_two_names */
    VESK_OBS_UNLINK = 13,       /* unlink, unlinkat, rmdir: vesk_obs_unlink */
    VESK_OBS_TRUNCATE = 14,     /* truncate, ftruncate: vesk_obs_change */
    VESK_OBS_FALLOCATE = 15,    /* fallocate: vesk_obs_change */
    VESK_OBS_CHMOD = 16,        /* chmod, fchmod, fchmodat, fchmodat2: vesk_obs_change */
    VESK_OBS_CHOWN = 17,        /* chown, lchown, fchown, fchownat: vesk_obs_change */
    VESK_OBS_UTIMES = 18,       /* utimensat, utimes, futimesat, utime: vesk_obs_change */
    VESK_OBS_SETXATTR = 19,     /* setxattr, lsetxattr, fsetxattr: vesk_obs_change (XATTR_NAME, XATTR_VALUE) */
    VESK_OBS_REMOVEXATTR = 20,  /* removexattr, lremovexattr, fremovexattr: vesk_obs_change (XATTR_NAME) */
    VESK_OBS_FSYNC = 21,        /* fsync, fdatasync, sync_file_range, syncfs: vesk_obs_fd */
    VESK_OBS_MOUNT = 22,        /* mount: vesk_obs_make (BASE + PATH_STRING of the mount point) */
    VESK_OBS_UMOUNT = 23,       /* umount2: vesk_obs_make (BASE + PATH_STRING of the mount point) */
    VESK_OBS_FORK = 24,         /* a new process (never a new thread): vesk_obs_fork */
    VESK_OBS_EXEC = 25,         /* exec: vesk_obs_fork (PATH: the image, whole) */
    VESK_OBS_EXIT = 26,         /* the last thread of a process ended: vesk_obs_exit */
    VESK_OBS_SEED_FILE = 27,    /* a descriptor on a volume a process had when observing began: vesk_obs_dup */
    VESK_OBS_SEED_END = 28,     /* the seeding is complete: vesk_obs_fd (all zero) */
    VESK_OBS_KIND_LIMIT
};
/* Counters kept per kind (dropped_full, dropped_size) have this many slots. */
#define VESK_OBS_KIND_SLOTS 32

/* vesk_obs_header.flags */
#define VESK_OBS_FLAG_DATA_CUT 0x0001 /* DATA holds fewer bytes than were transferred */
#define VESK_OBS_FLAG_AT_FD 0x0002    /* the operation named a descriptor, not a path */
#define VESK_OBS_FLAG_MAPPED 0x0008   /* a WRITE through a shared writable mapping (source 4) */
#define VESK_OBS_FLAG_URING 0x0004    /* an io_uring request, not a system call: `syscall` holds its
                                       * opcode; a descriptor of -1 with a file is a fixed file */

/* Every record starts with who did what, when, with which result. Ids are as the host's (the
 * initial) pid and user namespaces see them. */
struct vesk_obs_header {
    vesk_u16 kind;          /* enum vesk_obs_kind */
    vesk_u16 flags;         /* VESK_OBS_FLAG_* */
    vesk_u32 size;          /* the whole record, this header included; a multiple of 8 */
    vesk_u64 time_ns;       /* CLOCK_BOOTTIME when the syscall ended (entry, for a close) */
    vesk_s64 result;        /* the syscall's return value: negative errno on failure */
    vesk_u32 syscall;       /* the syscall's number (this architecture's); 0 for scheduler events;
                             * the request's opcode with VESK_OBS_FLAG_URING */
    vesk_u32 pid;           /* thread group id */
    vesk_u32 tid;           /* thread id */
    vesk_u32 ppid;          /* the real parent's thread group id */
    vesk_u32 session;       /* session id (what getsid answers) */
    vesk_u32 audit_session; /* audit session id; 4294967295 when unset */
    vesk_u32 login_uid;     /* audit login uid; 4294967295 when unset */
    vesk_u32 uid, euid, fsuid;
    vesk_u32 gid, egid, fsgid;
    /* A host thread doing a file service for a client's thread: the client's thread id (0: none).
     * The ids above stay the host thread's (its descriptors are the host's), but fsuid and fsgid
     * are the client's, as the service acts for it. */
    vesk_u32 acting_tid;
    char comm[16];          /* the thread's command name, NUL-padded */
};

/* The file a descriptor refers to, at the time of the record. */
struct vesk_obs_file {
    vesk_u64 file;          /* the struct file's identity; 0: none (no such descriptor, or failed) */
    vesk_u64 dev;           /* the inode's device, kernel encoding (major << 20 | minor) */
    vesk_u64 ino;
    vesk_u32 i_mode;        /* the inode's type and mode bits */
    vesk_s32 fd;            /* the descriptor; -1: none */
};

/* An open. Sections: BASE and PATH_STRING (what the process named); when it succeeded, PATH (the
 * opened file: its volume tells whether it is observed). */
struct vesk_obs_open {
    struct vesk_obs_file opened; /* fd = the result */
    vesk_u32 flags;         /* open flags as passed (creat: O_CREAT|O_WRONLY|O_TRUNC) */
    vesk_u32 mode;          /* create mode as passed */
    vesk_u32 created;       /* 1: the open made the file (FMODE_CREATED) */
    vesk_u32 reserved;
    vesk_u64 resolve;       /* openat2's resolve flags */
};

/* mkdir, mknod, symlink, mount, umount. Sections: BASE and PATH_STRING (the new name or the mount
 * point); symlink first TARGET_STRING. */
struct vesk_obs_make {
    vesk_u32 mode;          /* mkdir, mknod */
    vesk_u32 dev;           /* mknod's device number as passed */
    vesk_u64 flags;         /* mount, umount2 flags */
};

/* close, fsync family (one descriptor). PATH when the file is on a volume. */
struct vesk_obs_fd {
    struct vesk_obs_file target;
    vesk_u32 how;           /* fsync 0, fdatasync 1, sync_file_range 2, syncfs 3 */
    vesk_u32 reserved;
};

struct vesk_obs_close_range {
    vesk_u32 first;
    vesk_u32 last;
    vesk_u32 flags;         /* CLOSE_RANGE_CLOEXEC: only marked close-on-exec */
    vesk_u32 reserved;
};

/* dup family, F_SETFD, seeds. PATH of the file when it is on a volume. */
struct vesk_obs_dup {
    struct vesk_obs_file target; /* the file, fd = the new descriptor (dup) or the descriptor */
    vesk_s32 old_fd;        /* dup: the descriptor duplicated; -1 otherwise */
    vesk_u32 cloexec;       /* 1: the (new) descriptor is close-on-exec */
    vesk_u32 file_flags;    /* seeds: the open file's f_flags */
    vesk_u32 reserved;
    vesk_u64 position;      /* seeds: f_pos */
};

/* A read or a write. PATH of the file. DATA: the first bytes moved, when data is wanted. */
struct vesk_obs_transfer {
    struct vesk_obs_file target;
    vesk_u64 offset;        /* where the transfer began in the file */
    vesk_u64 requested;     /* the length asked for (sum of the vectors' lengths) */
    vesk_u32 vectors;       /* iovec count (0 for plain read and write) */
    vesk_u32 source;        /* 0 read/write family; 1 sendfile; 2 copy_file_range; 3 splice;
                             * 4 a shared mapping (mapped_writes.bpf.h: offset and requested
                             * name the page made writable) */
};

/* rename and link: from BASE + PATH_STRING to BASE2 + PATH_STRING2. */
struct vesk_obs_two_names {
    vesk_u32 flags;         /* renameat2 flags (RENAME_NOREPLACE, RENAME_EXCHANGE, RENAME_WHITEOUT); linkat flags */
    vesk_u32 reserved;
};

/* unlink, unlinkat, rmdir: BASE + PATH_STRING. */
struct vesk_obs_unlink {
    vesk_u32 directory;     /* 1: rmdir, or unlinkat with AT_REMOVEDIR */
    vesk_u32 reserved;
};

/* Changes of one file named by a path (BASE + PATH_STRING) or a descriptor (target, with
 * VESK_OBS_FLAG_AT_FD and its PATH). */
struct vesk_obs_change {
    struct vesk_obs_file target;
    vesk_u64 length;        /* truncate: the new size; fallocate: length */
    vesk_u64 offset;        /* fallocate */
    vesk_u32 mode;          /* chmod mode; fallocate mode */
    vesk_u32 uid;           /* chown (4294967295: unchanged) */
    vesk_u32 gid;
    vesk_u32 at_flags;      /* AT_SYMLINK_NOFOLLOW, AT_EMPTY_PATH...; xattr flags */
    vesk_u64 value_size;    /* setxattr: the value's whole size */
};

struct vesk_obs_fork {
    vesk_u32 parent_pid;    /* fork: the parent; exec: the old pid (pid before a de-thread) */
    vesk_u32 child_pid;     /* fork: the new process; exec: the process */
};

struct vesk_obs_exit {
    vesk_u32 exit_code;     /* the wait status: exit status << 8, or the signal */
    vesk_u32 reserved;
};

/* ---- sections ---- */

enum vesk_obs_section_type {
    VESK_OBS_SEC_PATH = 1,          /* a walk from a file (vesk_obs_path + names) */
    VESK_OBS_SEC_BASE = 2,          /* a walk from the directory a path string starts at */
    VESK_OBS_SEC_PATH_STRING = 3,   /* the path string a process passed, NUL included */
    VESK_OBS_SEC_BASE2 = 4,         /* the second name's directory (rename, link) */
    VESK_OBS_SEC_PATH_STRING2 = 5,  /* the second name (rename, link) */
    VESK_OBS_SEC_TARGET_STRING = 6, /* a symbolic link's target */
    VESK_OBS_SEC_DATA = 7,          /* the first bytes read or written */
    VESK_OBS_SEC_XATTR_NAME = 8,    /* NUL included */
    VESK_OBS_SEC_XATTR_VALUE = 9,   /* the first bytes of the value */
};

struct vesk_obs_section {
    vesk_u16 type;          /* enum vesk_obs_section_type */
    vesk_u16 flags;         /* VESK_OBS_SEC_FLAG_* */
    vesk_u32 length;        /* bytes after this header, padding excluded */
};

/* vesk_obs_section.flags */
#define VESK_OBS_SEC_FLAG_CUT 0x0001  /* a string longer than the kernel copied */

/* A walk from a dentry up through its parents and across mount points to the root of the mount
 * namespace. The names follow the leaf first, each NUL-terminated; `count` of them.
 * A volume root met on the way is named by `volume` (its slot + 1; 0: none met) and `below`: how
 * many of the names lie below that root (the rest are the root's own name and its ancestors', and
 * are copied only for a walk that asked for the whole path). */
struct vesk_obs_path {
    vesk_u32 volume;        /* slot + 1 of the volume root met, 0: none */
    vesk_u16 below;         /* names below the volume root */
    vesk_u16 count;         /* names that follow */
    vesk_u16 flags;         /* VESK_OBS_PATH_* */
    vesk_u16 reserved;
    vesk_u32 mnt_ns;        /* the mount namespace (inode number) whose root ended the walk */
};

/* vesk_obs_path.flags */
#define VESK_OBS_PATH_CUT 0x0001      /* the walk stopped at VESK_OBS_MAX_DEPTH or VESK_OBS_NAMES_MAX */
#define VESK_OBS_PATH_WHOLE 0x0002    /* the names reach the root of the mount namespace */
#define VESK_OBS_PATH_ANCESTOR 0x0004 /* the start is an ancestor of a volume root (BASE) */
#define VESK_OBS_PATH_UNLINKED 0x0008 /* the dentry was already unlinked */

/* ---- what the host writes into the observer before and while it runs ---- */

/* A host thread working for a client's thread (acting_threads: host thread id -> this). */
struct vesk_obs_acting {
    vesk_u32 tid;           /* the client's thread */
    vesk_u32 fsuid;
    vesk_u32 fsgid;
    vesk_u32 reserved;
};

/* One volume root: the key is what the walk compares at each dentry. */
struct vesk_obs_volume_key {
    vesk_u64 dev;           /* the inode's device, kernel encoding */
    vesk_u64 ino;
};

/* A volume directory's absolute path as the host names it (slot -> prefix), with which the kernel
 * pre-checks absolute path strings. */
#define VESK_OBS_PREFIX_MAX 256
struct vesk_obs_prefix {
    vesk_u32 length;        /* bytes of text, no NUL; 0: slot unused */
    vesk_u32 reserved;
    char text[VESK_OBS_PREFIX_MAX] __attribute__((aligned(8))); /* compared in words */
};

#endif /* VESK_OBSERVER_RECORDS_H */
