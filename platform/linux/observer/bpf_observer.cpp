/*
 * Loads the observer's BPF object into the kernel, attaches its programs and lets the host steer
 * and read it. Volume keys and path prefixes, ancestor keys, excluded and acting threads and a
 * root volume go into maps and globals; records come back through a ring buffer that Poll drains
 * into a caller's sink. Open probes the kernel for which object to use, sizes the maps and sets
 * globals before load, turns off programs whose tracepoints or kernel layouts are absent, then
 * loads, attaches in parallel and opens the ring, releasing what it built on any failure after the
 * skeleton exists. State owns all of it, and its mutex guards the slot and ancestor bookkeeping
 * and serialises the iterator runs. Without the built object every method fails or does nothing;
 * only StatVolumeKey works.
 */
#include "bpf_observer.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#ifdef VESK_OBSERVER_BUILT
#include <bpf/bpf.h>
#include <bpf/btf.h>
#include <bpf/libbpf.h>

#include "observer.skel.h"
#include "observer_older.skel.h"
#endif

#include "kernel_features.h"

namespace linux_observer {

using kernel::NTSTATUS;

// Fills `key` from stat() on the directory; on failure leaves `key` untouched and, if `why` is
// given, puts the path and errno text there.
bool StatVolumeKey(const std::string& directory, VolumeKey* key, std::string* why)
{
    struct stat st {};
    if (stat(directory.c_str(), &st) != 0) {
        if (why)
            *why = directory + ": " + std::strerror(errno);
        return false;
    }
    // Packs the device as the kernel's internal dev_t does, with the major above a 20-bit minor,
    // so the key matches the s_dev the BPF walk reads from the superblock: major 8, minor 1 gives
    // (8 << 20) | 1 = 8388609.
    key->dev = (static_cast<std::uint64_t>(major(st.st_dev)) << 20) | minor(st.st_dev);
    key->ino = st.st_ino;
    return true;
}

#ifndef VESK_OBSERVER_BUILT

// Empty in a build without the BPF object; every method below fails or does nothing.
struct BpfObserver::State {};

BpfObserver::BpfObserver(std::unique_ptr<State> state) : state_(std::move(state)) {}
BpfObserver::~BpfObserver() = default;

// Always refuses, explaining in `why` which build tools were missing.
NTSTATUS BpfObserver::Open(const Options&, std::unique_ptr<BpfObserver>*, std::string* why)
{
    if (why)
        *why = "the kernel observer was not built (no clang, bpftool, libbpf or kernel BTF on the "
               "build machine; configure with VESK_OBSERVER=ON where they are)";
    return kernel::STATUS_NOT_SUPPORTED;
}

NTSTATUS BpfObserver::AddVolume(std::uint32_t, std::uint64_t, std::uint64_t, const std::string&) { return kernel::STATUS_NOT_SUPPORTED; }
NTSTATUS BpfObserver::RemoveVolume(std::uint32_t) { return kernel::STATUS_NOT_SUPPORTED; }
NTSTATUS BpfObserver::AddAncestor(std::uint64_t, std::uint64_t) { return kernel::STATUS_NOT_SUPPORTED; }
void BpfObserver::ClearAncestors() {}
void BpfObserver::SetRootVolume(std::optional<std::uint32_t>) {}
NTSTATUS BpfObserver::ExcludeThread(pid_t) { return kernel::STATUS_NOT_SUPPORTED; }
void BpfObserver::IncludeThread(pid_t) {}
NTSTATUS BpfObserver::ActFor(pid_t, pid_t, std::uint32_t, std::uint32_t) { return kernel::STATUS_NOT_SUPPORTED; }
void BpfObserver::StopActing(pid_t) {}
void BpfObserver::SetWantData(bool) {}
NTSTATUS BpfObserver::Seed(std::string*) { return kernel::STATUS_NOT_SUPPORTED; }
NTSTATUS BpfObserver::KeyOf(const std::string&, VolumeKey*, std::string*) { return kernel::STATUS_NOT_SUPPORTED; }
int BpfObserver::Poll(int, const RecordSink&) { return -ENOSYS; }
KernelDrops BpfObserver::DroppedByKind() const { return {}; }
std::uint64_t BpfObserver::Dropped() const { return 0; }
void BpfObserver::Close() {}

#else

namespace {

// Takes either sign: libbpf returns negative error codes while errno is positive.
std::string ErrnoText(int error)
{
    return std::strerror(error < 0 ? -error : error);
}

constexpr const char* kTracefs = "/sys/kernel/tracing";

// libbpf reports through one process-wide print function: keep the tail of what it says (the
// verifier's log when a program is refused) for the error text.
std::mutex g_logMutex;
std::string g_log;

// Drops debug-level messages and appends the rest, each cut to 1023 bytes: vsnprintf returns the
// length it would have written, so an 1500-byte message is clamped to sizeof line - 1. Only the
// last 8192 bytes of the collected log are kept.
int CollectLibbpfLog(enum libbpf_print_level level, const char* format, va_list args)
{
    if (level == LIBBPF_DEBUG)
        return 0;
    char line[1024];
    int n = vsnprintf(line, sizeof line, format, args);
    std::lock_guard lock(g_logMutex);
    g_log.append(line, n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
    if (g_log.size() > 8192)
        g_log.erase(0, g_log.size() - 8192);
    return n;
}

// Returns the collected log and empties it; called without using the result, it discards what
// earlier steps left. A log over 1500 bytes is cut to its last 1500, prefixed with "...".
std::string TakeLog()
{
    std::lock_guard lock(g_logMutex);
    std::string log;
    log.swap(g_log);
    // The last lines say why; the verifier's whole trace is too long for a status line.
    if (log.size() > 1500)
        log = "..." + log.substr(log.size() - 1500);
    return log;
}

bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Both objects come from one source with the same maps, programs and globals: the older kernels'
// object is opened through the newest one's skeleton, whose pointers then lead to its maps,
// programs and global sections (found by name; the sections' layouts are checked here).
template <typename T>
using Pointee = std::remove_pointer_t<T>;
static_assert(sizeof(Pointee<decltype(vesk_observer::bss)>) == sizeof(Pointee<decltype(vesk_observer_older::bss)>));
static_assert(sizeof(Pointee<decltype(vesk_observer::data)>) == sizeof(Pointee<decltype(vesk_observer_older::data)>));
static_assert(sizeof(Pointee<decltype(vesk_observer::rodata)>) == sizeof(Pointee<decltype(vesk_observer_older::rodata)>));
static_assert(sizeof(vesk_observer::progs) == sizeof(vesk_observer_older::progs));
static_assert(sizeof(vesk_observer::maps) == sizeof(vesk_observer_older::maps));

// For the newest path the generated open is used. Otherwise a zeroed skeleton of the newest type
// is allocated, create_skeleton fills in its map, program and section tables, and the ELF bytes
// are swapped for the older object's before opening, so the newest skeleton's fields end up
// pointing at the older object's same-named maps, programs and globals. On failure errno holds the
// positive error.
vesk_observer* OpenSkeleton(ObserverPath path)
{
    if (path == ObserverPath::Newest)
        return vesk_observer__open();
    auto* skeleton = static_cast<vesk_observer*>(calloc(1, sizeof(vesk_observer)));
    if (!skeleton) {
        errno = ENOMEM;
        return nullptr;
    }
    int error = vesk_observer__create_skeleton(skeleton);
    if (error == 0) {
        std::size_t size = 0;
        // The skeleton keeps a non-const pointer to the embedded ELF bytes; libbpf only reads
        // them.
        skeleton->skeleton->data = const_cast<void*>(vesk_observer_older__elf_bytes(&size));
        skeleton->skeleton->data_sz = size;
        error = bpf_object__open_skeleton(skeleton->skeleton, nullptr);
    }
    if (error != 0) {
        vesk_observer__destroy(skeleton);
        errno = -error;
        return nullptr;
    }
    return skeleton;
}

// The syscall tracepoints are found by their ids in tracefs.
bool EnsureTracefs(std::string* why)
{
    // Either the standard mount point or the one under debugfs is enough. `why` must not be null;
    // Open guarantees it.
    if (Exists(std::string(kTracefs) + "/events/syscalls") ||
        Exists("/sys/kernel/debug/tracing/events/syscalls"))
        return true;
    // Mounting needs privilege; the second check makes sure the mounted tracefs really lists the
    // syscall events.
    if (mount("tracefs", kTracefs, "tracefs", 0, nullptr) == 0 &&
        Exists(std::string(kTracefs) + "/events/syscalls"))
        return true;
    *why = std::string("tracefs is not mounted at ") + kTracefs + " and mounting it failed (" +
           ErrnoText(errno) + "); the observer attaches to the syscall tracepoints found there";
    return false;
}

// The io_uring programs read the requests as the kernels since 6.13 lay them out (the ring's
// fixed files as resource nodes, setxattr's kernel_xattr_ctx, ftruncate's request). On an older
// kernel their relocations would fail, and the whole object with them: there they are left out,
// and rings are not seen.
bool KernelHasRingLayouts()
{
    // True only when vmlinux BTF loads, all twelve structs below exist, and io_rsrc_data has a
    // member named "nodes"; a kernel without BTF gets false.
    btf* vmlinux = btf__load_vmlinux_btf();
    if (vmlinux == nullptr)
        return false;
    bool has = true;
    for (const char* name : {"io_rw", "io_open", "io_close", "io_rename", "io_unlink", "io_mkdir", "io_link",
                             "io_xattr", "kernel_xattr_ctx", "io_splice", "io_sync", "io_ftrunc"})
        has = has && btf__find_by_name_kind(vmlinux, name, BTF_KIND_STRUCT) >= 0;
    bool nodes = false;
    if (const int id = btf__find_by_name_kind(vmlinux, "io_rsrc_data", BTF_KIND_STRUCT); id >= 0) {
        const btf_type* type = btf__type_by_id(vmlinux, static_cast<__u32>(id));
        const btf_member* member = btf_members(type);
        for (int i = 0; i < btf_vlen(type); ++i, ++member)
            nodes = nodes || std::strcmp(btf__name_by_offset(vmlinux, member->name_off), "nodes") == 0;
    }
    btf__free(vmlinux);
    return has && nodes;
}

// The directory ends in '/' so a tracepoint section's "group/name" can be appended to it directly.
std::string TracepointEvents()
{
    return Exists(std::string(kTracefs) + "/events/syscalls") ? std::string(kTracefs) + "/events/"
                                                             : "/sys/kernel/debug/tracing/events/";
}

// Attaching or detaching a tracepoint program waits for an RCU grace period; from several threads
// the waits overlap (a hundred programs: seconds one by one, a fraction of that in parallel).
void ForEachInParallel(std::size_t count, const std::function<void(std::size_t)>& work)
{
    // Indices are handed out through one shared atomic counter, so each is worked once. Up to 15
    // extra threads run beside the caller, and never more threads than items: count 1 runs on the
    // caller alone, count 3 adds 2 threads, count 100 adds 15. `work` must tolerate being called
    // concurrently.
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 15 && static_cast<std::size_t>(t) + 1 < count; ++t)
        threads.emplace_back(worker);
    worker();
    for (std::thread& thread : threads)
        thread.join();
}

// The smallest page-size multiple, doubling from one page, that holds `bytes`, as the BPF ring
// buffer needs a power-of-two multiple of the page size: with 4096-byte pages, 100000 bytes gives
// 131072; zero gives one page.
std::size_t RingSize(std::size_t bytes)
{
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t size = page;
    while (size < bytes)
        size <<= 1;
    return size;
}

}  // namespace

struct BpfObserver::State {
    vesk_observer* skeleton = nullptr;
    std::vector<bpf_link*> links;
    ring_buffer* ring = nullptr;
    // Set only for the duration of Poll; OnRecord runs on the polling thread inside
    // ring_buffer__poll / __consume.
    const RecordSink* sink = nullptr;  // during Poll
    std::mutex mutex;                  // the bookkeeping below
    // Mirrors the volumes map by slot, so RemoveVolume can find the key to delete and AddVolume
    // can refuse an occupied slot.
    std::optional<VolumeKey> slots[VESK_OBS_MAX_VOLUMES];
    // Mirrors the ancestors map so ClearAncestors knows which keys to delete.
    std::set<std::pair<std::uint64_t, std::uint64_t>> ancestors;

    // Returning 0 keeps libbpf consuming; with no sink set, a record is passed over.
    static int OnRecord(void* context, void* data, std::size_t size)
    {
        auto* state = static_cast<State*>(context);
        if (state->sink && *state->sink)
            (*state->sink)(data, size);
        return 0;
    }

    // Frees the ring, destroys the links in parallel (each detach waits for a grace period), then
    // the skeleton with its maps and programs. Every pointer is reset, so a second call (Close,
    // then the destructor) does nothing more.
    void Release()
    {
        if (ring)
            ring_buffer__free(ring);
        ring = nullptr;
        ForEachInParallel(links.size(), [&](std::size_t i) { bpf_link__destroy(links[i]); });
        links.clear();
        if (skeleton)
            vesk_observer__destroy(skeleton);
        skeleton = nullptr;
    }

    // Runs an iterator program to its end (its output goes to the ring buffer or globals).
    NTSTATUS RunIterator(bpf_program* program, const bpf_iter_attach_opts* options, std::string* why)
    {
        bpf_link* link = bpf_program__attach_iter(program, options);
        if (!link) {
            if (why)
                *why = std::string("attaching ") + bpf_program__name(program) + " failed: " + ErrnoText(errno);
            return kernel::STATUS_UNSUCCESSFUL;
        }
        int fd = bpf_iter_create(bpf_link__fd(link));
        if (fd < 0) {
            int error = errno;
            bpf_link__destroy(link);
            if (why)
                *why = std::string("running ") + bpf_program__name(program) + " failed: " + ErrnoText(error);
            return kernel::STATUS_UNSUCCESSFUL;
        }
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        }
        // Saved before close() and bpf_link__destroy can overwrite errno; it is used only when the
        // last read failed.
        int error = errno;
        close(fd);
        bpf_link__destroy(link);
        if (n < 0) {
            if (why)
                *why = std::string("reading ") + bpf_program__name(program) + " failed: " + ErrnoText(error);
            return kernel::STATUS_UNSUCCESSFUL;
        }
        return kernel::STATUS_SUCCESS;
    }
};

BpfObserver::BpfObserver(std::unique_ptr<State> state) : state_(std::move(state)) {}

BpfObserver::~BpfObserver()
{
    Close();
}

NTSTATUS BpfObserver::Open(const Options& options, std::unique_ptr<BpfObserver>* observer, std::string* why)
{
    // From here on `why` is never null, so the steps below write to it unconditionally.
    std::string ignored;
    if (!why)
        why = &ignored;
    // The print function is process-wide; the TakeLog right after drops anything left from earlier
    // use.
    libbpf_set_print(CollectLibbpfLog);
    TakeLog();
    // Which programs this kernel runs: asked of the kernel itself, never read from its version.
    const KernelFeatures features = ProbeKernelFeatures();
    TakeLog();  // a probe's refusal is its answer, not a failure
    if (features.path == ObserverPath::None) {
        *why = features.reason;
        // A probe refused for lack of privilege is reported as access denied, any other absence as
        // not supported.
        return features.denied ? kernel::STATUS_ACCESS_DENIED : kernel::STATUS_NOT_SUPPORTED;
    }
    if (!EnsureTracefs(why))
        return kernel::STATUS_NOT_SUPPORTED;

    auto state = std::make_unique<State>();
    state->skeleton = OpenSkeleton(features.path);
    if (!state->skeleton) {
        *why = "opening the observer's BPF object failed: " + ErrnoText(errno) + " " + TakeLog();
        return kernel::STATUS_UNSUCCESSFUL;
    }
    vesk_observer* skeleton = state->skeleton;
    // The scratch map gets one entry per possible CPU plus one for the iterators, and
    // iterator_scratch is that last index: 8 CPUs give 9 entries, the iterators using entry 8.
    int cpus = libbpf_num_possible_cpus();
    // One scratch entry per CPU for the tracepoint programs, one more for the iterators.
    if (cpus <= 0 || bpf_map__set_max_entries(skeleton->maps.scratch, static_cast<__u32>(cpus) + 1) != 0 ||
        bpf_map__set_max_entries(skeleton->maps.events, static_cast<__u32>(RingSize(options.ringBytes))) != 0) {
        *why = "sizing the observer's maps failed";
        state->Release();
        return kernel::STATUS_UNSUCCESSFUL;
    }
    // These globals must be set before load: rodata becomes read-only to user space once the
    // object is loaded. A zero hostTgid means this process.
    skeleton->bss->host_tgid = options.hostTgid ? options.hostTgid : static_cast<std::uint32_t>(getpid());
    skeleton->rodata->loader_tgid = static_cast<std::uint32_t>(getpid());
    skeleton->rodata->iterator_scratch = static_cast<std::uint32_t>(cpus);
    skeleton->data->wakeup_bytes = options.wakeupBytes;
    skeleton->data->process_events = options.processEvents ? 1u : 0u;
    skeleton->data->page_size = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    skeleton->data->record_limit = options.recordLimit;
    // Clamped so the kernel never copies more file data than its record format allows.
    skeleton->data->data_cap = std::min<std::uint32_t>(options.dataCap, VESK_OBS_DATA_MAX);

    // A syscall this kernel does not have (a tracepoint missing from tracefs) is simply not observed.
    const std::string events = TracepointEvents();
    const bool ringLayouts = KernelHasRingLayouts();
    bpf_program* program;
    bpf_object__for_each_program(program, skeleton->obj) {
        std::string section = bpf_program__section_name(program);
        const std::string prefix = "tracepoint/";
        // Turns off a tracepoint program whose event is missing: section
        // "tracepoint/syscalls/sys_enter_openat" checks events + "syscalls/sys_enter_openat".
        if (section.rfind(prefix, 0) == 0 && !Exists(events + section.substr(prefix.size())))
            bpf_program__set_autoload(program, false);
        // A kernel without io_uring (or with it compiled out) has none of its tracepoints.
        const std::string uring = "tp_btf/io_uring_";
        // substr(7) drops "tp_btf/", so "tp_btf/io_uring_x" checks events + "io_uring/io_uring_x";
        // without the 6.13 layouts every io_uring program is turned off as well.
        if (section.rfind(uring, 0) == 0 && (!ringLayouts || !Exists(events + "io_uring/" + section.substr(7))))
            bpf_program__set_autoload(program, false);
        // Writes through shared mappings: the user-mode page fault's tracepoint (x86) and the
        // mapping at an address (bpf_find_vma, 5.17).
        if (section == "tp_btf/page_fault_user" &&
            (!Exists(events + "exceptions/page_fault_user") ||
             libbpf_probe_bpf_helper(BPF_PROG_TYPE_TRACEPOINT, BPF_FUNC_find_vma, nullptr) != 1))
            bpf_program__set_autoload(program, false);
    }

    // On failure the verifier's refusal, collected by CollectLibbpfLog, is appended to the error
    // text.
    int error = vesk_observer__load(skeleton);
    if (error != 0) {
        std::string log = TakeLog();
        if (error == -EPERM || error == -EACCES)
            *why = "loading the observer's BPF programs was refused (" + ErrnoText(error) +
                   "): observed volumes need root (CAP_BPF and CAP_PERFMON) " + log;
        else
            *why = "loading the observer's BPF programs failed: " + ErrnoText(error) + " " + log;
        state->Release();
        return error == -EPERM || error == -EACCES ? kernel::STATUS_ACCESS_DENIED : kernel::STATUS_UNSUCCESSFUL;
    }

    // Only loaded programs are attached here; iterator programs are attached for each run by
    // RunIterator instead.
    std::vector<bpf_program*> programs;
    bpf_object__for_each_program(program, skeleton->obj) {
        std::string section = bpf_program__section_name(program);
        if (bpf_program__autoload(program) && section.rfind("iter/", 0) != 0)
            programs.push_back(program);
    }
    std::vector<bpf_link*> links(programs.size(), nullptr);
    std::vector<int> errors(programs.size(), 0);
    // errno is per thread, so each worker records its own attach failure right after the call.
    ForEachInParallel(programs.size(), [&](std::size_t i) {
        links[i] = bpf_program__attach(programs[i]);
        errors[i] = links[i] ? 0 : errno;
    });
    // Successful links go into the state before any failure is reported, so Release destroys them
    // too.
    for (bpf_link* link : links) {
        if (link)
            state->links.push_back(link);
    }
    for (std::size_t i = 0; i < programs.size(); ++i) {
        if (!links[i]) {
            *why = std::string("attaching ") + bpf_program__name(programs[i]) + " (" +
                   bpf_program__section_name(programs[i]) + ") failed: " + ErrnoText(errors[i]) + " " + TakeLog();
            state->Release();
            return kernel::STATUS_UNSUCCESSFUL;
        }
    }

    // The state is OnRecord's context; records reach the sink only while Poll runs.
    state->ring = ring_buffer__new(bpf_map__fd(skeleton->maps.events), &State::OnRecord, state.get(), nullptr);
    if (!state->ring) {
        *why = "opening the observer's ring buffer failed: " + ErrnoText(errno);
        state->Release();
        return kernel::STATUS_UNSUCCESSFUL;
    }
    // The host's log says once which programs watch the machine.
    std::fprintf(stderr, "vesk-host: observed volumes run %s\n", DescribePath(features).c_str());
    std::fflush(stderr);
    observer->reset(new BpfObserver(std::move(state)));
    return kernel::STATUS_SUCCESS;
}

// Rejects a slot out of range or already in use. The key goes into the volumes map before the
// slot's bit is set in volume_mask, and the prefix is written between them.
NTSTATUS BpfObserver::AddVolume(std::uint32_t slot, std::uint64_t dev, std::uint64_t ino, const std::string& directory)
{
    if (slot >= VESK_OBS_MAX_VOLUMES || !state_->skeleton)
        return kernel::STATUS_INVALID_PARAMETER;
    std::lock_guard lock(state_->mutex);
    vesk_observer* skeleton = state_->skeleton;
    if (state_->slots[slot])
        return kernel::STATUS_OBJECT_NAME_COLLISION;
    vesk_obs_volume_key key{dev, ino};
    if (bpf_map__update_elem(skeleton->maps.volumes, &key, sizeof key, &slot, sizeof slot, BPF_ANY) != 0)
        return kernel::STATUS_INSUFFICIENT_RESOURCES;

    // The prefix the kernel compares absolute path strings with. A directory too long for it is
    // cut after a '/', which only lets more strings through.
    vesk_obs_prefix prefix{};
    std::string text = directory;
    // Trailing slashes are stripped but a lone "/" is kept: "/srv/vol/" becomes "/srv/vol". The
    // root directory itself leaves the prefix zeroed.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    if (text.size() >= VESK_OBS_PREFIX_MAX) {
        text.resize(VESK_OBS_PREFIX_MAX - 1);
        text.resize(text.rfind('/') + 1);
    }
    if (text != "/") {
        std::memcpy(prefix.text, text.data(), text.size());
        prefix.length = static_cast<std::uint32_t>(text.size());
    }
    bpf_map__update_elem(skeleton->maps.prefixes, &slot, sizeof slot, &prefix, sizeof prefix, BPF_ANY);
    state_->slots[slot] = VolumeKey{dev, ino};
    // Atomic, since the loaded programs read volume_mask concurrently through the mapped bss.
    __atomic_or_fetch(&skeleton->bss->volume_mask, std::uint64_t{1} << slot, __ATOMIC_SEQ_CST);
    return kernel::STATUS_SUCCESS;
}

// Undoes AddVolume: deletes the key, clears the mask bit, zeroes the slot's prefix and forgets the
// slot.
NTSTATUS BpfObserver::RemoveVolume(std::uint32_t slot)
{
    if (slot >= VESK_OBS_MAX_VOLUMES || !state_->skeleton)
        return kernel::STATUS_INVALID_PARAMETER;
    std::lock_guard lock(state_->mutex);
    vesk_observer* skeleton = state_->skeleton;
    if (!state_->slots[slot])
        return kernel::STATUS_NOT_FOUND;
    vesk_obs_volume_key key{state_->slots[slot]->dev, state_->slots[slot]->ino};
    bpf_map__delete_elem(skeleton->maps.volumes, &key, sizeof key, 0);
    __atomic_and_fetch(&skeleton->bss->volume_mask, ~(std::uint64_t{1} << slot), __ATOMIC_SEQ_CST);
    vesk_obs_prefix prefix{};
    bpf_map__update_elem(skeleton->maps.prefixes, &slot, sizeof slot, &prefix, sizeof prefix, BPF_ANY);
    state_->slots[slot].reset();
    return kernel::STATUS_SUCCESS;
}

// Adding the same key twice just rewrites the map entry; the set keeps one copy.
NTSTATUS BpfObserver::AddAncestor(std::uint64_t dev, std::uint64_t ino)
{
    if (!state_->skeleton)
        return kernel::STATUS_INVALID_PARAMETER;
    std::lock_guard lock(state_->mutex);
    vesk_obs_volume_key key{dev, ino};
    std::uint32_t one = 1;
    if (bpf_map__update_elem(state_->skeleton->maps.ancestors, &key, sizeof key, &one, sizeof one, BPF_ANY) != 0)
        return kernel::STATUS_INSUFFICIENT_RESOURCES;
    state_->ancestors.emplace(dev, ino);
    return kernel::STATUS_SUCCESS;
}

// Deletes only the keys recorded by AddAncestor, then forgets them.
void BpfObserver::ClearAncestors()
{
    if (!state_->skeleton)
        return;
    std::lock_guard lock(state_->mutex);
    for (const auto& [dev, ino] : state_->ancestors) {
        vesk_obs_volume_key key{dev, ino};
        bpf_map__delete_elem(state_->skeleton->maps.ancestors, &key, sizeof key, 0);
    }
    state_->ancestors.clear();
}

// Stored as slot + 1, the same numbering the walk writes into a path's volume; 0 means none, and
// an out-of-range slot also gives 0. Slot 0 stores 1.
void BpfObserver::SetRootVolume(std::optional<std::uint32_t> slot)
{
    if (!state_->skeleton)
        return;
    std::uint32_t value = slot && *slot < VESK_OBS_MAX_VOLUMES ? *slot + 1 : 0;
    __atomic_store_n(&state_->skeleton->bss->root_volume, value, __ATOMIC_SEQ_CST);
}

// Keyed by the thread id; a thread already excluded is simply rewritten.
NTSTATUS BpfObserver::ExcludeThread(pid_t tid)
{
    if (!state_->skeleton)
        return kernel::STATUS_INVALID_PARAMETER;
    std::uint32_t key = static_cast<std::uint32_t>(tid);
    std::uint32_t one = 1;
    if (bpf_map__update_elem(state_->skeleton->maps.excluded_tids, &key, sizeof key, &one, sizeof one, BPF_ANY) != 0)
        return kernel::STATUS_INSUFFICIENT_RESOURCES;
    return kernel::STATUS_SUCCESS;
}

void BpfObserver::IncludeThread(pid_t tid)
{
    if (!state_->skeleton)
        return;
    std::uint32_t key = static_cast<std::uint32_t>(tid);
    bpf_map__delete_elem(state_->skeleton->maps.excluded_tids, &key, sizeof key, 0);
}

// Records, for a host thread, the client thread and filesystem ids it acts for; the fourth field
// is zeroed.
NTSTATUS BpfObserver::ActFor(pid_t hostTid, pid_t clientTid, std::uint32_t fsuid, std::uint32_t fsgid)
{
    if (!state_->skeleton)
        return kernel::STATUS_INVALID_PARAMETER;
    std::uint32_t key = static_cast<std::uint32_t>(hostTid);
    vesk_obs_acting value{static_cast<std::uint32_t>(clientTid), fsuid, fsgid, 0};
    if (bpf_map__update_elem(state_->skeleton->maps.acting_threads, &key, sizeof key, &value, sizeof value, BPF_ANY) != 0)
        return kernel::STATUS_INSUFFICIENT_RESOURCES;
    return kernel::STATUS_SUCCESS;
}

void BpfObserver::StopActing(pid_t hostTid)
{
    if (!state_->skeleton)
        return;
    std::uint32_t key = static_cast<std::uint32_t>(hostTid);
    bpf_map__delete_elem(state_->skeleton->maps.acting_threads, &key, sizeof key, 0);
}

void BpfObserver::SetWantData(bool want)
{
    if (state_->skeleton)
        __atomic_store_n(&state_->skeleton->bss->want_data, want ? 1u : 0u, __ATOMIC_SEQ_CST);
}

// Runs the seeding iterator once to its end.
NTSTATUS BpfObserver::Seed(std::string* why)
{
    if (!state_->skeleton)
        return kernel::STATUS_INVALID_PARAMETER;
    // The iterators share one scratch entry: one at a time.
    std::lock_guard lock(state_->mutex);
    return state_->RunIterator(state_->skeleton->progs.vesk_seed, nullptr, why);
}

NTSTATUS BpfObserver::KeyOf(const std::string& directory, VolumeKey* key, std::string* why)
{
    if (!state_->skeleton)
        return kernel::STATUS_INVALID_PARAMETER;
    // An O_PATH descriptor in this process is enough for the iterator to find the directory's
    // dentry.
    int fd = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (why)
            *why = directory + ": " + ErrnoText(errno);
        return kernel::STATUS_OBJECT_PATH_NOT_FOUND;
    }
    std::lock_guard lock(state_->mutex);
    auto* bss = state_->skeleton->bss;
    // Clearing probe_found first makes sure a flag left by an earlier run is never read as this
    // run's answer.
    __atomic_store_n(&bss->probe_found, 0u, __ATOMIC_SEQ_CST);
    __atomic_store_n(&state_->skeleton->data->probe_fd, fd, __ATOMIC_SEQ_CST);
    __atomic_store_n(&bss->probe_tgid, static_cast<std::uint32_t>(getpid()), __ATOMIC_SEQ_CST);
    // Only this process's descriptors are iterated.
    bpf_iter_link_info info{};
    // Restricts the task iterator to this process, whose descriptor table holds `fd`.
    info.task.pid = static_cast<__u32>(getpid());
    LIBBPF_OPTS(bpf_iter_attach_opts, options, .link_info = &info, .link_info_len = sizeof info);
    NTSTATUS status = state_->RunIterator(state_->skeleton->progs.vesk_key_probe, &options, why);
    // The descriptor is closed whatever the iterator's outcome; the mutex stays held until the
    // results are read.
    close(fd);
    if (!kernel::NtSuccess(status))
        return status;
    if (!__atomic_load_n(&bss->probe_found, __ATOMIC_SEQ_CST)) {
        if (why)
            *why = directory + ": the kernel did not report its key";
        return kernel::STATUS_NOT_FOUND;
    }
    key->dev = __atomic_load_n(&bss->probe_dev, __ATOMIC_SEQ_CST);
    key->ino = __atomic_load_n(&bss->probe_ino, __ATOMIC_SEQ_CST);
    return kernel::STATUS_SUCCESS;
}

// Sets the sink, waits up to timeoutMs, then consumes whatever is already waiting, and clears the
// sink before returning. An interrupted wait counts as zero records; otherwise the result is the
// records handled by both calls, or the first negative error.
int BpfObserver::Poll(int timeoutMs, const RecordSink& sink)
{
    if (!state_->ring)
        return -EBADF;
    state_->sink = &sink;
    // Wake-ups are batched in the kernel: after the timeout, take whatever waits anyway.
    int polled = ring_buffer__poll(state_->ring, timeoutMs);
    int consumed = polled < 0 ? polled : ring_buffer__consume(state_->ring);
    state_->sink = nullptr;
    if (polled < 0)
        return polled == -EINTR ? 0 : polled;
    if (consumed < 0)
        return consumed;
    return polled + consumed;
}

// Reads each kind's ring-full and record-size drop counters from the shared bss; relaxed loads, so
// the values are only approximately simultaneous.
KernelDrops BpfObserver::DroppedByKind() const
{
    KernelDrops drops;
    if (!state_->skeleton)
        return drops;
    const auto* bss = state_->skeleton->bss;
    for (std::size_t i = 0; i < drops.full.size(); ++i) {
        drops.full[i] = __atomic_load_n(&bss->dropped_full[i], __ATOMIC_RELAXED);
        drops.size[i] = __atomic_load_n(&bss->dropped_size[i], __ATOMIC_RELAXED);
    }
    return drops;
}

std::uint64_t BpfObserver::Dropped() const
{
    return DroppedByKind().Total();
}

// Safe to call more than once; after it every method sees no skeleton or ring and returns early.
void BpfObserver::Close()
{
    if (state_)
        state_->Release();
}

#endif

}  // namespace linux_observer
