/* The engine library of the file-system activity monitor: the one header its clients include.
 *
 * Every function returns a 32-bit boolean (nonzero = success) or a pointer and sets the calling
 * thread's last error (0 on success), which VeskGetErrorCode returns; the string helpers report
 * only through their result. Text is NUL-terminated UTF-16 (VeskChar) unless a byte length is
 * given. Records are byte-packed; pointer fields take the platform's pointer size, and every
 * offset is asserted below for 32-bit and 64-bit builds. Memory the library hands out is released
 * with its own functions (VeskFreeName, VeskFreeString, VeskDeleteString). */
#ifndef VESK_VESKLIB_H
#define VESK_VESKLIB_H

#include <stdint.h>

#ifdef __cplusplus
#include <cstddef>
#define VESK_STATIC_ASSERT(condition, text) static_assert(condition, text)
extern "C" {
typedef char16_t VeskChar;
#else
#include <stddef.h>
#define VESK_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
typedef uint_least16_t VeskChar; /* what C's char16_t is */
#endif

#define VESK_API __attribute__((visibility("default")))

typedef int32_t VeskBool;

/* Status events (VeskStatusCallback event codes). */
enum {
    VeskEventPortFailed = 1,    /* receiver: the port is gone; value 6 */
    VeskEventReceiveError = 2,  /* receiver: value = error; return nonzero to keep receiving */
    VeskEventIdle = 3,          /* receiver: no message for 50 000 ms; value 258 */
    VeskEventThreadStart = 4,   /* dispatcher: parameter = address of its callback argument */
    VeskEventThreadStop = 5     /* dispatcher: value = exit code, parameter = callback argument */
};

/* Modes of VeskInitialize. */
enum {
    VeskModeNoData = 0x1,   /* reads and writes carry no data bytes */
    VeskModeCountAll = 0x2  /* the statistics count every operation, not only reported ones */
};

/* Categories and the operation classes of file-system records (one bit each). */
enum { VeskCategoryProcess = 1, VeskCategoryFileSystem = 2 };
enum { VeskOpProcessCreate = 0, VeskOpProcessExit = 1 };
enum {
    VeskOpCreate = 0x1,
    VeskOpClose = 0x2,
    VeskOpRead = 0x4,
    VeskOpWrite = 0x8,
    VeskOpMount = 0x10,
    VeskOpUnmount = 0x20,
    VeskOpAttach = 0x40,
    VeskOpDetach = 0x80,
    VeskOpLabel = 0x100,
    VeskOpDelete = 0x200,
    VeskOpLink = 0x400,
    VeskOpRename = 0x800,
    VeskOpAllocation = 0x1000,
    VeskOpBasic = 0x2000,
    VeskOpSize = 0x4000,
    VeskOpPosition = 0x8000,
    VeskOpValidLength = 0x10000,
    VeskOpSecurity = 0x20000,
    VeskOpEa = 0x40000,
    VeskOpQuota = 0x80000,
    VeskOpCompress = 0x100000,
    VeskOpSparse = 0x200000,
    VeskOpObjectId = 0x400000,
    VeskOpExtend = 0x800000,
    VeskOpShrink = 0x1000000,
    VeskOpReparse = 0x2000000,
    VeskOpFlush = 0x4000000
};

/* Rule stores (VeskDeleteRule, VeskClearRules) and rule flags (VeskAddRule). */
enum { VeskRuleStoreDatabase = 1, VeskRuleStoreMemory = 2, VeskRuleStoreBoth = 3 };
enum { VeskRuleSave = 0x1, VeskRuleExclude = 0x2 };
#define VESK_ANY_PROCESS 0xFFFFFFFFu

/* VeskGetName and VeskGetTargetName: ask the driver, skipping the local conversion. */
enum { VeskNameAskDriver = 0x1 };
/* VeskName.Flags */
enum { VeskNameHasName = 0x1, VeskNameHasUncName = 0x2 };
/* VeskString.Flags */
enum { VeskStringLibraryBuffer = 0x1 };

#pragma pack(push, 1)

typedef struct VeskLuid {
    uint32_t LowPart;
    int32_t HighPart;
} VeskLuid;

typedef struct VeskGuid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} VeskGuid;

/* The header every notification callback receives; valid only during the callback. */
typedef struct VeskNotification {
    uint32_t Impersonated;
    uint32_t Category;
    uint32_t Operation;
    uint32_t Status;
    uint32_t ThreadId;
    uint32_t ProcessId;
    uint32_t SessionId;
    VeskLuid AuthenticationId;
    const void* Sid;  /* the user's binary SID, inside the record */
    uint32_t VolumeId;
    uint32_t FileObjectId;
    const VeskChar* Name;  /* kernel form; the image path for process records */
    uint16_t VolumePrefixLength;  /* characters of Name that name the volume */
} VeskNotification;

typedef struct VeskProcessData {
    uint32_t ProcessId;
    uint32_t ParentProcessId;
} VeskProcessData;

typedef struct VeskCreateData {
    uint32_t Kind;  /* 1 open request, 2 fast network query-open */
    uint32_t DesiredAccess;
    uint32_t Attributes;
    uint32_t Disposition;
    uint32_t ShareAccess;
    uint32_t CreateOptions;
    int64_t AllocationSize;
    uint32_t Result;
} VeskCreateData;

typedef struct VeskCloseData {
    uint32_t Kind;  /* 1 cleanup, 2 close */
} VeskCloseData;

typedef struct VeskTransferData {  /* reads and writes */
    uint32_t Key;
    uint32_t RequestedLength;
    int64_t Offset;
    uint32_t Kind;
    uint32_t Flags;  /* bit 3: Data points at Length data bytes; bit 4: data was asked for but
                        withheld (a client that is not root: see "vesk-host data"); bit 5
                        (VeskTransferDataCut): the data is cut, Data holds the first Length bytes of
                        a larger transfer (VeskGetTransferredLength says how large); bit 6
                        (VeskTransferMapped): a write through a shared writable mapping of the
                        file, not a write request (see VeskTransferMapped) */
    uint32_t Length;
    const uint8_t* Data;
} VeskTransferData;

typedef struct VeskVolumeData {  /* mount and attach */
    uint32_t FileSystemType;
    uint32_t DeviceType;
    uint32_t VolumeFlags;
} VeskVolumeData;

typedef struct VeskLabelData {
    const VeskChar* Label;
} VeskLabelData;

typedef struct VeskLinkData {  /* link and rename */
    uint32_t ReplaceIfExists;
    const VeskChar* Target;
    uint16_t TargetVolumePrefixLength;
} VeskLinkData;

typedef struct VeskValueData {  /* allocation, size, position, valid length, extend */
    int64_t Value;
} VeskValueData;

typedef struct VeskBasicData {
    int64_t CreationTime;
    int64_t LastAccessTime;
    int64_t LastWriteTime;
    int64_t ChangeTime;
    uint32_t Attributes;
} VeskBasicData;

typedef struct VeskSecurityData {
    uint32_t ProtectionFlags;
    uint32_t InformationTypes;
    uint32_t DescriptorLength;
    const uint8_t* Descriptor;
} VeskSecurityData;

typedef struct VeskSizedData {  /* extended attributes and quota */
    uint32_t Length;
    const uint8_t* Data;
} VeskSizedData;

typedef struct VeskCompressionData {
    uint32_t State;
} VeskCompressionData;

typedef struct VeskObjectIdData {
    uint32_t Kind;  /* 1 set: ObjectId[0..15]; 2 extended information: all 48 bytes; 4 delete */
    uint8_t ObjectId[48];
} VeskObjectIdData;

typedef struct VeskShrinkData {
    int64_t NewSectorCount;
    uint32_t Phase;
} VeskShrinkData;

typedef struct VeskReparseData {
    uint32_t Tag;
    uint8_t Guid[16];
    uint32_t Kind;
    uint32_t Flags;  /* bit 0: relative target */
    uint32_t Action;
    const VeskChar* Target;  /* kinds 1 and 2, otherwise null */
    uint16_t TargetVolumePrefixLength;
} VeskReparseData;

/* The operation-specific part; which member is filled depends on the category and class. */
typedef union VeskOperationData {
    VeskProcessData Process;
    VeskCreateData Create;
    VeskCloseData Close;
    VeskTransferData Transfer;
    VeskVolumeData Volume;
    VeskLabelData Label;
    VeskLinkData Link;
    VeskValueData Value;
    VeskBasicData Basic;
    VeskSecurityData Security;
    VeskSizedData Sized;
    VeskCompressionData Compression;
    VeskObjectIdData ObjectId;
    VeskShrinkData Shrink;
    VeskReparseData Reparse;
} VeskOperationData;

/* The library's string descriptor: empty (null, 0), a caller buffer (Flags bit 0 clear) or a
 * library buffer (bit 0 set). */
typedef struct VeskString {
    VeskChar* Buffer;
    uint16_t Capacity;
    uint8_t Flags;
} VeskString;

typedef struct VeskName {
    uint8_t Flags;  /* bit 0 Name holds a name, bit 1 UncName does; bits 2-7 are the caller's */
    VeskString Name;
    VeskString UncName;
    uint32_t NetworkProvider;
} VeskName;

typedef struct VeskStatistics {
    uint64_t ReadsSucceeded;
    uint64_t WritesSucceeded;
    uint64_t CreatesSucceeded;
    uint64_t ReadsFailed;
    uint64_t WritesFailed;
    uint64_t CreatesFailed;
    uint64_t BytesRead;
    uint64_t BytesWritten;
    uint64_t StartTime;
    uint64_t LastReadTime;
    uint64_t LastWriteTime;
} VeskStatistics;

/* Operations lost since the statistics were last reset, by where they were lost and what they
 * were (VeskGetLostOperationsByKind). Places: the kernel's buffer to the host was full; the kernel
 * refused a record too large for that buffer; the host could not name the file (a name cut by the
 * kernel's bounds); the host could not read a record back; the driver's queue to its client was
 * full. Kinds: opens and creates; cleanups and closes; reads; writes; set information (rename,
 * link, delete, size, allocation, times, mode, owner); others (flushes, extended attributes,
 * mounts); process records; unknown (a record that could not be read says not what it was). */
enum {
    VeskLostBufferFull = 0,
    VeskLostSizeCheck = 1,
    VeskLostUnnamed = 2,
    VeskLostUndecodable = 3,
    VeskLostDriverQueue = 4,
    VeskLostPlaceCount = 5
};
enum {
    VeskLostCreate = 0,
    VeskLostClose = 1,
    VeskLostRead = 2,
    VeskLostWrite = 3,
    VeskLostSetInformation = 4,
    VeskLostOther = 5,
    VeskLostProcess = 6,
    VeskLostUnknown = 7,
    VeskLostKindCount = 8
};
typedef struct VeskLostOperations {
    uint64_t Total; /* the sum of Lost; what VeskGetLostOperations answers */
    uint64_t Lost[VeskLostPlaceCount][VeskLostKindCount];
} VeskLostOperations;

#pragma pack(pop)

#define VESK_PTR(a32, a64) (sizeof(void*) == 4 ? (a32) : (a64))
#define VESK_AT(type, field, a32, a64) \
    VESK_STATIC_ASSERT(offsetof(type, field) == VESK_PTR(a32, a64), #type "." #field)
#define VESK_SIZE(type, s32, s64) VESK_STATIC_ASSERT(sizeof(type) == VESK_PTR(s32, s64), #type)

VESK_SIZE(VeskLuid, 8, 8);
VESK_SIZE(VeskGuid, 16, 16);
VESK_AT(VeskNotification, Impersonated, 0, 0);
VESK_AT(VeskNotification, Category, 4, 4);
VESK_AT(VeskNotification, Operation, 8, 8);
VESK_AT(VeskNotification, Status, 12, 12);
VESK_AT(VeskNotification, ThreadId, 16, 16);
VESK_AT(VeskNotification, ProcessId, 20, 20);
VESK_AT(VeskNotification, SessionId, 24, 24);
VESK_AT(VeskNotification, AuthenticationId, 28, 28);
VESK_AT(VeskNotification, Sid, 36, 36);
VESK_AT(VeskNotification, VolumeId, 40, 44);
VESK_AT(VeskNotification, FileObjectId, 44, 48);
VESK_AT(VeskNotification, Name, 48, 52);
VESK_AT(VeskNotification, VolumePrefixLength, 52, 60);
VESK_SIZE(VeskNotification, 54, 62);
VESK_AT(VeskProcessData, ParentProcessId, 4, 4);
VESK_AT(VeskCreateData, DesiredAccess, 4, 4);
VESK_AT(VeskCreateData, Attributes, 8, 8);
VESK_AT(VeskCreateData, Disposition, 12, 12);
VESK_AT(VeskCreateData, ShareAccess, 16, 16);
VESK_AT(VeskCreateData, CreateOptions, 20, 20);
VESK_AT(VeskCreateData, AllocationSize, 24, 24);
VESK_AT(VeskCreateData, Result, 32, 32);
VESK_SIZE(VeskCreateData, 36, 36);
VESK_AT(VeskTransferData, RequestedLength, 4, 4);
VESK_AT(VeskTransferData, Offset, 8, 8);
VESK_AT(VeskTransferData, Kind, 16, 16);
VESK_AT(VeskTransferData, Flags, 20, 20);
VESK_AT(VeskTransferData, Length, 24, 24);
VESK_AT(VeskTransferData, Data, 28, 28);
VESK_AT(VeskVolumeData, DeviceType, 4, 4);
VESK_AT(VeskVolumeData, VolumeFlags, 8, 8);
VESK_AT(VeskLabelData, Label, 0, 0);
VESK_AT(VeskLinkData, Target, 4, 4);
VESK_AT(VeskLinkData, TargetVolumePrefixLength, 8, 12);
VESK_AT(VeskBasicData, LastAccessTime, 8, 8);
VESK_AT(VeskBasicData, LastWriteTime, 16, 16);
VESK_AT(VeskBasicData, ChangeTime, 24, 24);
VESK_AT(VeskBasicData, Attributes, 32, 32);
VESK_AT(VeskSecurityData, InformationTypes, 4, 4);
VESK_AT(VeskSecurityData, DescriptorLength, 8, 8);
VESK_AT(VeskSecurityData, Descriptor, 12, 12);
VESK_AT(VeskSizedData, Data, 4, 4);
VESK_AT(VeskObjectIdData, ObjectId, 4, 4);
VESK_AT(VeskShrinkData, Phase, 8, 8);
VESK_AT(VeskReparseData, Guid, 4, 4);
VESK_AT(VeskReparseData, Kind, 20, 20);
VESK_AT(VeskReparseData, Flags, 24, 24);
VESK_AT(VeskReparseData, Action, 28, 28);
VESK_AT(VeskReparseData, Target, 32, 32);
VESK_AT(VeskReparseData, TargetVolumePrefixLength, 36, 40);
VESK_SIZE(VeskOperationData, 52, 52);
VESK_AT(VeskString, Capacity, 4, 8);
VESK_AT(VeskString, Flags, 6, 10);
VESK_SIZE(VeskString, 7, 11);
VESK_AT(VeskName, Name, 1, 1);
VESK_AT(VeskName, UncName, 8, 12);
VESK_AT(VeskName, NetworkProvider, 15, 23);
VESK_SIZE(VeskName, 19, 27);
VESK_AT(VeskStatistics, StartTime, 64, 64);
VESK_AT(VeskStatistics, LastWriteTime, 80, 80);
VESK_SIZE(VeskStatistics, 88, 88);
VESK_SIZE(VeskLostOperations, 328, 328);

/* Callbacks. The status callback's return value matters only for VeskEventReceiveError. */
typedef VeskBool (*VeskStatusCallback)(void* context, uint32_t event, uint32_t value,
                                       uintptr_t parameter);
typedef void (*VeskNotificationCallback)(void* argument, const VeskNotification* notification,
                                         const VeskOperationData* data);

/* Lifecycle. Records received and not yet delivered wait in the library's queue, which holds at
 * most VESK_QUEUE_DEFAULT_MIB MiB (the environment variable VESK_CLIENT_QUEUE_MIB, read by
 * VeskInitialize, sets another bound from 1 to 4096). While a callback keeps the queue full the
 * library stops receiving: the driver's own bounded queue holds what follows and counts what it
 * must drop (VeskGetLostOperations); a client that catches up receives what was kept, in order. */
#define VESK_QUEUE_DEFAULT_MIB 64
VESK_API VeskBool VeskInitialize(uint32_t mode, VeskStatusCallback statusCallback,
                                 VeskNotificationCallback fileCallback,
                                 VeskNotificationCallback processCallback, void* context);
VESK_API VeskBool VeskUninitialize(void);
VESK_API uint32_t VeskGetErrorCode(void);
/* Inside a notification callback: when the operation happened (100 ns units since 1601-01-01,
 * UTC): on an observed volume the kernel's reading when the system call ended, on an interposed
 * one when the request reached the host. 0 outside a callback. */
VESK_API int64_t VeskGetNotificationTime(void);

/* Names, accounts, images, strings and identifiers. */
VESK_API VeskBool VeskGetName(const VeskNotification* notification, uint32_t flags,
                              VeskName* name);
VESK_API VeskBool VeskGetTargetName(const VeskNotification* notification,
                                    const VeskOperationData* data, uint32_t flags, VeskName* name);
VESK_API const VeskChar* VeskGetTargetNameString(const VeskNotification* notification,
                                                 const VeskOperationData* data);
VESK_API void VeskFreeName(VeskName* name);
/* VeskTransferData.Flags bit 5. */
enum { VeskTransferDataCut = 0x20 };
/* VeskTransferData.Flags bit 6, on writes of observed volumes: the process changed the file by
 * storing into a shared writable mapping of it (MAP_SHARED, PROT_WRITE), which no write request
 * shows. Offset and Length name the pages it made writable (a page, less at the file's end): its
 * stores lie within them, until the system writes those pages back and the next store makes them
 * writable again (a new record). The record carries no data (the bytes are not stored yet). */
enum { VeskTransferMapped = 0x40 };
/* Inside a notification callback, for a read or a write: the bytes the operation transferred.
 * Length when the record is not cut (Flags bit 5 clear); for a cut one, the whole transfer's count
 * (its data is only the first Length bytes). */
VESK_API VeskBool VeskGetTransferredLength(const VeskNotification* notification,
                                           const VeskOperationData* data, uint64_t* transferred);
VESK_API VeskBool VeskGetAccountName(const void* sid, VeskChar** accountName, uint32_t* sidType);
VESK_API VeskBool VeskGetProcessImagePath(uint32_t processId, VeskChar** imagePath);
VESK_API VeskBool VeskInitString(VeskString* string, VeskChar* buffer, uint16_t capacity);
VESK_API VeskBool VeskCreateString(VeskString* string, uint16_t minimumCapacity,
                                   const VeskChar* source, uint16_t sourceLength);
VESK_API VeskBool VeskDeleteString(VeskString* string);
VESK_API void VeskFreeString(VeskChar** text);
VESK_API VeskBool VeskCreateId(VeskGuid* id, uint32_t random);

/* Rules, activation and statistics. */
VESK_API VeskBool VeskActivate(void);
VESK_API VeskBool VeskDeactivate(void);
VESK_API VeskBool VeskAddRule(VeskGuid ruleId, const VeskChar* pattern, uint32_t category,
                              uint32_t operations, uint32_t processId, uint32_t flags);
VESK_API VeskBool VeskDeleteRule(const VeskChar* pattern, uint32_t ruleStore);
VESK_API VeskBool VeskClearRules(uint32_t ruleStore);
VESK_API VeskBool VeskGetStatistics(VeskStatistics* statistics);
/* Operations lost since the statistics were last reset: seen by the platform but never handed to
 * the driver (an observed volume whose kernel buffer was full), or not queued by the driver. */
VESK_API VeskBool VeskGetLostOperations(uint64_t* lost);
/* The same by place and kind (VeskLostOperations). */
VESK_API VeskBool VeskGetLostOperationsByKind(VeskLostOperations* lost);

/* Where a process runs: the cgroup, container and Kubernetes pod of a process of the records, and
 * how it names files when it lives in another mount namespace or under another root (a
 * container, a chroot). The existing records do not change: a client that wants the context asks
 * for it by the record's ProcessId, once per process (the answer does not change while the
 * process runs the same image), and caches it. The host keeps each process's context from its
 * creation until well after its exit (its last 4096 ended processes), so a record that arrives
 * after its process ended is still answered; a new process with the same id replaces it. These
 * need no VeskInitialize and no connection to the port, only a running host.
 *
 * Runtime and ContainerId come from the runtime's naming of the process's cgroup v2 path:
 *   "docker"      docker-<id>.scope, /docker/<id>
 *   "containerd"  cri-containerd-<id>.scope
 *   "crio"        crio-<id>.scope
 *   "podman"      libpod-<id>.scope, /libpod_parent/libpod-<id>
 *   "cri"         a bare <id> below a Kubernetes pod's cgroup (cgroupfs driver)
 *   "nspawn"      machine.slice/systemd-nspawn@<name>.service (the id is the machine's name)
 * PodUid from kubepods…/pod<uid> or kubepods-…-pod<uid>.slice. ContainerName only from what the
 * runtime leaves on disk, never from its daemon: Docker's containers/<id>/config.v2.json,
 * containers/storage's containers.json (Podman, CRI-O), containerd's task config.json
 * annotations (Kubernetes' container name, nerdctl's name), nspawn's machine name. */
enum {
    VeskContextOtherMountNamespace = 0x1, /* not the host's mount namespace */
    VeskContextOtherRoot = 0x2,           /* its root directory is not the host's */
    VeskContextEnded = 0x4                /* the process has ended: what was known of it */
};
#pragma pack(push, 1)
typedef struct VeskProcessContext {
    uint32_t ProcessId;
    uint32_t Flags;
    uint64_t CgroupId;           /* the cgroup v2 directory's inode number (bpf's cgroup id); 0 unknown */
    uint64_t MountNamespaceId;   /* the inode number of /proc/<pid>/ns/mnt */
    const VeskChar* Cgroup;      /* the cgroup v2 path, "" when unknown */
    const VeskChar* Runtime;     /* see above; null outside a container */
    const VeskChar* ContainerId; /* null outside a container */
    const VeskChar* ContainerName; /* null when the runtime left none readable */
    const VeskChar* PodUid;      /* null outside a Kubernetes pod */
} VeskProcessContext;
#pragma pack(pop)
VESK_AT(VeskProcessContext, Flags, 4, 4);
VESK_AT(VeskProcessContext, CgroupId, 8, 8);
VESK_AT(VeskProcessContext, MountNamespaceId, 16, 16);
VESK_AT(VeskProcessContext, Cgroup, 24, 24);
VESK_AT(VeskProcessContext, Runtime, 28, 32);
VESK_AT(VeskProcessContext, ContainerId, 32, 40);
VESK_AT(VeskProcessContext, ContainerName, 36, 48);
VESK_AT(VeskProcessContext, PodUid, 40, 56);
VESK_SIZE(VeskProcessContext, 44, 64);

/* The context of a process by its id; released with VeskFreeProcessContext. Fails with 87 for
 * a process the host does not know (never seen, or ended long ago) and 2 when no host runs. */
VESK_API VeskBool VeskGetProcessContext(uint32_t processId, VeskProcessContext** context);
VESK_API void VeskFreeProcessContext(VeskProcessContext* context);
/* A record's name (kernel form, as Name) as the context's process named it inside its mount
 * namespace and root: a library block released with VeskFreeString, or null (success too) when
 * the process names it as the host does. Fails with 1168 when the process sees no such path.
 * Worked out from the process's mounts: where it sees one file at two places, the more specific
 * mount's place is given. No message is sent: call it for every record. */
VESK_API VeskBool VeskGetNameInNamespace(const VeskProcessContext* context, const VeskChar* name,
                                         VeskChar** nameInNamespace);

/* Driver installation, loading and privileges. They need no VeskInitialize. */
VESK_API VeskBool VeskInstall(const VeskChar* displayName, const VeskChar* driverPath,
                              uint32_t startAtBoot, const VeskChar* altitude, uint32_t flags);
VESK_API VeskBool VeskUninstall(void);
VESK_API VeskBool VeskLoad(void);
VESK_API VeskBool VeskUnload(void);
VESK_API VeskBool VeskEnablePrivilege(uint32_t privilege);

/* File requests: operations the driver carries out on the caller's behalf, on handles it owns
 * (32-bit values, valid for every later request until closed). 64-bit values travel as two 32-bit
 * halves, low half first. Null handles or pointers where a value is required fail with 87 before
 * anything is sent. A library without VeskInitialize keeps the connection that opened a handle
 * until its last such handle is closed, since a connection's handles close with it. */

/* IoFlags of create and open. */
enum {
    VeskIoIgnoreShareAccess = 0x1, /* share access is not checked */
    VeskIoBelowFilter = 0x2,       /* the open goes below the driver: it reports nothing of it */
    VeskIoCaseSensitive = 0x4,     /* the name is compared with regard to case */
    VeskIoKernelName = 0x8         /* the name is already in kernel form */
};
/* TransferFlags of read and write. */
enum { VeskIoKeepPosition = 0x2, VeskIoNonCached = 0x4 };
/* LinkFlags of move, hard link, symbolic link and mount point; SymlinkFlags; copy flags. */
enum { VeskLinkReplace = 0x1, VeskLinkKernelName = 0x2 };
enum { VeskSymlinkRelative = 0x1 };
enum { VeskCopyReplace = 0x1 };
/* Security information of VeskIoSetSecurity. */
enum {
    VeskSecurityOwner = 0x1,
    VeskSecurityGroup = 0x2,
    VeskSecurityDacl = 0x4,
    VeskSecuritySacl = 0x8
};

/* VeskIoGetSize's 24 bytes and VeskIoGetInformation's 89 (times: 100 ns since 1601, UTC). */
#pragma pack(push, 1)
typedef struct VeskFileSize {
    int64_t EndOfFile;
    int64_t AllocationSize;
    int64_t CompressedSize; /* 0 when the file system reports none */
} VeskFileSize;

typedef struct VeskFileInformation {
    uint32_t Attributes; /* wire encoding: 0x1 normal, 0x2 directory, 0x10 hidden, 0x20 read-only */
    int64_t CreationTime;
    int64_t LastAccessTime;
    int64_t LastWriteTime;
    int64_t ChangeTime;
    uint32_t NumberOfLinks;
    uint8_t DeletePending;
    int64_t EndOfFile;
    int64_t AllocationSize;
    int64_t CompressedSize;
    uint32_t EaSize;
    int64_t FileId;
    uint32_t AccessFlags;
    uint32_t AlignmentRequirement;
    uint32_t Mode; /* 0x1 write through, 0x2 sequential, 0x4 no buffering, 0x8/0x10 synchronous,
                      0x20 delete on close */
} VeskFileInformation;
#pragma pack(pop)
VESK_SIZE(VeskFileSize, 24, 24);
VESK_AT(VeskFileInformation, NumberOfLinks, 36, 36);
VESK_AT(VeskFileInformation, EndOfFile, 41, 41);
VESK_AT(VeskFileInformation, FileId, 69, 69);
VESK_AT(VeskFileInformation, Mode, 85, 85);
VESK_SIZE(VeskFileInformation, 89, 89);

VESK_API VeskBool VeskIoCreate(uint32_t* handle, uint32_t* createResult, const VeskChar* path,
                               uint32_t access, uint32_t disposition, uint32_t share,
                               uint32_t options, uint32_t ioFlags);
VESK_API VeskBool VeskIoCreateDirectory(uint32_t* handle, uint32_t* createResult,
                                        const VeskChar* path, uint32_t access,
                                        uint32_t disposition, uint32_t share, uint32_t options,
                                        uint32_t ioFlags);
VESK_API VeskBool VeskIoOpenById(uint32_t* handle, uint32_t* createResult, uint32_t fileIdLow,
                                 uint32_t fileIdHigh, uint32_t access, uint32_t disposition,
                                 uint32_t share, uint32_t options, uint32_t ioFlags);
VESK_API VeskBool VeskIoClose(uint32_t* handle);
VESK_API VeskBool VeskIoRead(uint32_t handle, void* buffer, uint32_t bufferSize,
                             uint32_t offsetLow, uint32_t offsetHigh, uint32_t transferFlags,
                             uint32_t* bytesRead);
VESK_API VeskBool VeskIoWrite(uint32_t handle, const void* data, uint32_t length,
                              uint32_t offsetLow, uint32_t offsetHigh, uint32_t transferFlags,
                              uint32_t* bytesWritten);
VESK_API VeskBool VeskIoDelete(uint32_t* handle);
VESK_API VeskBool VeskIoSetSize(uint32_t handle, uint32_t sizeLow, uint32_t sizeHigh);
VESK_API VeskBool VeskIoSetPosition(uint32_t handle, uint32_t positionLow, uint32_t positionHigh);
VESK_API VeskBool VeskIoCopy(uint32_t sourceHandle, const VeskChar* destination,
                             uint32_t copyFlags, uint32_t ioFlags);
VESK_API VeskBool VeskIoMove(uint32_t handle, const VeskChar* newName, uint32_t linkFlags);
VESK_API VeskBool VeskIoCreateHardLink(uint32_t handle, const VeskChar* linkName,
                                       uint32_t linkFlags);
VESK_API VeskBool VeskIoCreateSymbolicLink(uint32_t handle, const VeskChar* target,
                                           uint32_t symlinkFlags, uint32_t linkFlags);
VESK_API VeskBool VeskIoDeleteSymbolicLink(uint32_t handle);
VESK_API VeskBool VeskIoSetMountPoint(uint32_t handle, const VeskChar* target,
                                      uint32_t linkFlags);
VESK_API VeskBool VeskIoDeleteMountPoint(uint32_t handle);
VESK_API VeskBool VeskIoSetReparsePoint(uint32_t handle, uint32_t tag, const VeskGuid* guid,
                                        const void* data, uint16_t dataLength);
VESK_API VeskBool VeskIoDeleteReparsePoint(uint32_t handle, uint32_t tag, const VeskGuid* guid);
VESK_API VeskBool VeskIoSetObjectId(uint32_t handle, const void* objectId64);
VESK_API VeskBool VeskIoSetObjectIdExtended(uint32_t handle, const void* objectId64);
VESK_API VeskBool VeskIoDeleteObjectId(uint32_t handle);
VESK_API VeskBool VeskIoGetObjectId(uint32_t handle, uint32_t createIfMissing, void* objectId64);
VESK_API VeskBool VeskIoGetSize(uint32_t handle, VeskFileSize* size);
VESK_API VeskBool VeskIoGetInformation(uint32_t handle, VeskFileInformation* information);
VESK_API VeskBool VeskIoSetInformation(uint32_t handle, uint32_t creationLow,
                                       uint32_t creationHigh, uint32_t lastAccessLow,
                                       uint32_t lastAccessHigh, uint32_t lastWriteLow,
                                       uint32_t lastWriteHigh, uint32_t changeLow,
                                       uint32_t changeHigh, uint32_t attributes);
VESK_API VeskBool VeskIoFlush(uint32_t handle);
/* descriptor: a self-relative security descriptor. */
VESK_API VeskBool VeskIoSetSecurity(uint32_t handle, uint32_t securityInformation,
                                    const void* descriptor);
/* The caller's own account becomes the file's owner. */
VESK_API VeskBool VeskIoTakeOwnership(uint32_t handle);

#ifdef __cplusplus
}
#endif

#endif /* VESK_VESKLIB_H */
