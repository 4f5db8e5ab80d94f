// The kernel observer on the running kernel: a child process's file syscalls in a volume come back
// as decoded records with the right kinds, names, results and identity; nothing comes from outside
// the volumes or from excluded threads; a full ring buffer counts what it loses; process events;
// seeding; and nothing of ours stays attached after Close. Root only.
#include "bpf_observer.h"

#include <bpf/bpf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "record_decoder.h"

namespace linux_observer {
namespace {

namespace fs = std::filesystem;
using kernel::NtSuccess;

// Runs `body` in a forked child that exits with what it returns.
pid_t RunChild(const std::function<int()>& body)
{
    // The child leaves through _exit, so it never returns into the test framework or runs the
    // parent's exit handlers and copied stdio buffers.
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    return pid;
}

// Returns the raw wait status: callers compare it with 0 (exited with 0) or read it through
// WEXITSTATUS.
int Wait(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

std::string Joined(const WalkedPath& path, std::size_t count)
{
    std::string text;
    // Names are stored leaf first, so the loop runs from index count-1 down to 0 to put the
    // root-most name first: names {"f","sub"} with count 2 give "sub/f". The count is clamped to
    // the number of names held.
    for (std::size_t i = std::min<std::size_t>(count, path.names.size()); i-- > 0;)
        text += (text.empty() ? "" : "/") + path.names[i];
    return text;
}

// The names of a walk below its volume root, as a relative path ("sub/file").
std::string Below(const WalkedPath& path)
{
    return Joined(path, path.below);
}

class ObserverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the kernel observer needs root";
        // mkdtemp creates the directory as 0700. Opening it to 0755 lets a process of another uid
        // search it, so the script's last open, made as uid 65534, is refused by the 0600 file
        // itself.
        char pattern[] = "/tmp/vesk-observer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        chmod(dir_.c_str(), 0755);
        // A second directory that is no volume, for activity that must leave no records.
        char outside[] = "/tmp/vesk-outside-XXXXXX";
        ASSERT_NE(mkdtemp(outside), nullptr);
        outside_ = outside;
    }

    void TearDown() override
    {
        // The observer is closed even when a test stopped at a failed assertion, so no programs
        // stay attached between tests.
        if (observer_)
            observer_->Close();
        std::error_code ignored;
        if (!dir_.empty())
            fs::remove_all(dir_, ignored);
        if (!outside_.empty())
            fs::remove_all(outside_, ignored);
    }

    // Opens the observer with `dir_` as volume slot 0, its parents as ancestors.
    void Open(BpfObserver::Options options = {})
    {
        std::string why;
        kernel::NTSTATUS status = BpfObserver::Open(options, &observer_, &why);
        // STATUS_NOT_SUPPORTED means this kernel cannot run the observer; the test is skipped with
        // the reason instead of failing.
        if (status == kernel::STATUS_NOT_SUPPORTED)
            GTEST_SKIP() << why;
        ASSERT_TRUE(NtSuccess(status)) << why;
        VolumeKey key;
        // The kernel's device and inode key of dir_ registers it as slot 0. Records then name it
        // as volume 1, as the r.path.volume expectations below show.
        ASSERT_TRUE(NtSuccess(observer_->KeyOf(dir_, &key, &why))) << why;
        ASSERT_TRUE(NtSuccess(observer_->AddVolume(0, key.dev, key.ino, dir_)));
        // Every directory from dir_'s parent up to and including "/" is registered as an ancestor,
        // so names that pass through them (absolute names, names relative to /tmp) can be
        // recognised. The loop ends only on the root, because the parent of "/" is "/" again.
        for (fs::path up = fs::path(dir_).parent_path();; up = up.parent_path()) {
            VolumeKey ancestor;
            ASSERT_TRUE(NtSuccess(observer_->KeyOf(up.string(), &ancestor, &why))) << why;
            ASSERT_TRUE(NtSuccess(observer_->AddAncestor(ancestor.dev, ancestor.ino)));
            if (up == up.root_path())
                break;
        }
    }

    // Polls until `done` holds for the records of `pids` (or 5 s pass); every record must decode.
    std::vector<ObservedRecord> Collect(const std::set<std::uint32_t>& pids,
                                        const std::function<bool(const std::vector<ObservedRecord>&)>& done)
    {
        // Polls in 10 ms slices until done holds or 5 s pass. Records of other processes must
        // still decode but are dropped, since other activity on the machine can touch the volume's
        // ancestors.
        std::vector<ObservedRecord> records;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            observer_->Poll(10, [&](const void* data, std::size_t size) {
                ObservedRecord record;
                EXPECT_TRUE(DecodeRecord(data, size, &record)) << "record of " << size << " bytes";
                if (pids.count(record.header.pid))
                    records.push_back(std::move(record));
            });
            if (done(records))
                break;
        }
        return records;
    }

    // Every collector waits for the process's EXIT record as the sign that its records have all
    // arrived.
    static bool HasExitOf(const std::vector<ObservedRecord>& records, pid_t pid)
    {
        for (const ObservedRecord& r : records) {
            if (r.kind() == VESK_OBS_EXIT && r.header.pid == static_cast<std::uint32_t>(pid))
                return true;
        }
        return false;
    }

    std::string dir_;
    std::string outside_;
    std::unique_ptr<BpfObserver> observer_;
};

// A result that is a new descriptor: its number depends on what the test process has open.
constexpr std::int64_t kNewFd = INT64_MIN;

// What the test expects of one record.
struct Expected {
    // The kind, the expected result (or kNewFd), the name compared against the record, and an
    // optional check of the record's own fields.
    vesk_obs_kind kind;
    std::int64_t result;
    std::string name;  // the PATH below the volume, or the PATH_STRING's last part when no PATH
    std::function<void(const ObservedRecord&)> check = nullptr;
};

std::string LastPart(const std::string& text)
{
    auto slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

TEST_F(ObserverTest, FileScriptInAVolumeIsReportedSyscallBySyscall)
{
    Open();
    // Reads and writes now carry their first bytes, which the checks compare ("hello", "world",
    // "hel").
    observer_->SetWantData(true);
    const std::string d = dir_;
    const std::string secret = d + "/secret";
    int made = open(secret.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(made, 0);
    close(made);
    // Everything before the child starts is done by this (excluded) process: nothing reported.

    pid_t child = RunChild([&] {
        // The O_PATH handle of the volume root gives the first expected record (name "", nothing
        // below the root). It is also the base of the later openat, renameat2 and mkdirat calls.
        int dirfd = open(d.c_str(), O_PATH | O_DIRECTORY);
        int fd = open((d + "/new.txt").c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
        // The two writes land at offsets 0 and 100, and each record carries its offset and bytes.
        if (pwrite(fd, "hello", 5, 0) != 5 || pwrite(fd, "world", 5, 100) != 5)
            return 10;
        close(fd);
        // Opened relative to the directory handle: the record keeps the string "new.txt" and a
        // base that is volume 1 with 0 names below its root.
        fd = openat(dirfd, "new.txt", O_RDONLY);
        char buffer[8];
        if (pread(fd, buffer, 5, 100) != 5)
            return 11;
        char a[3], b[2];
        struct iovec iov[2] = {{a, sizeof a}, {b, sizeof b}};
        // The readv starts at the descriptor's position, 0, and asks for 3+2 bytes. Its record has
        // offset 0, 2 vectors and 5 requested, but its data holds only the first vector's "hel",
        // with DATA_CUT set.
        if (readv(fd, iov, 2) != 5)
            return 12;
        close(fd);
        // Absolute names: the record's base is the real root, flagged as an ancestor and whole,
        // while its path still names the file below the volume.
        rename((d + "/new.txt").c_str(), (d + "/renamed.txt").c_str());
        close(open((d + "/other").c_str(), O_CREAT | O_WRONLY, 0644));
        // After this exchange "renamed.txt" holds the contents of "other" and the reverse. The
        // record names the first file; string2 and base2 give the second.
        syscall(SYS_renameat2, dirfd, "renamed.txt", dirfd, "other", RENAME_EXCHANGE);
        link((d + "/other").c_str(), (d + "/hard").c_str());
        // An unlink of a file and the rmdir below both come as UNLINK records, told apart by
        // fixed.unlink.directory (0, then 1).
        unlink((d + "/hard").c_str());
        mkdir((d + "/sub").c_str(), 0755);
        rmdir((d + "/sub").c_str());
        truncate((d + "/other").c_str(), 3);
        chmod((d + "/other").c_str(), 0640);
        chown((d + "/other").c_str(), 1234, 1234);
        utimensat(AT_FDCWD, (d + "/other").c_str(), nullptr, 0);
        setxattr((d + "/other").c_str(), "user.k", "v1", 2, 0);
        removexattr((d + "/other").c_str(), "user.k");
        fd = open((d + "/other").c_str(), O_RDWR);
        fsync(fd);
        close(fd);
        symlink("other", (d + "/sym").c_str());
        // The file does not exist: the record has no walked path and an fd of -1, so the
        // expectation's name comes from the string's last part.
        open((d + "/missing").c_str(), O_RDONLY);
        mkdirat(dirfd, "other", 0755);  // EEXIST
        // The gid is dropped first, because once the uid is 65534 the process may no longer change
        // its gids.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            return 13;
        // "secret" was created by root as 0600, so uid 65534 is refused; the record carries the
        // new uid, euid and fsgid.
        open((d + "/secret").c_str(), O_RDONLY);  // EACCES
        return 0;
    });
    ASSERT_EQ(Wait(child), 0);

    auto records = Collect({static_cast<std::uint32_t>(child)},
                           [&](const auto& rs) { return HasExitOf(rs, child); });

    const auto u32 = [](auto v) { return static_cast<std::uint32_t>(v); };
    const std::vector<Expected> expected = {
        {VESK_OBS_OPEN, 0, "", [](const ObservedRecord& r) {
             // The first record is the directory's open, whose result is its new descriptor.
             EXPECT_EQ(r.fixed.open.opened.fd, r.header.result) << "the O_PATH directory";
         }},
        {VESK_OBS_OPEN, kNewFd, "new.txt", [](const ObservedRecord& r) {
             EXPECT_EQ(r.fixed.open.created, 1u);
             EXPECT_EQ(r.fixed.open.flags & O_EXCL, static_cast<unsigned>(O_EXCL));
             EXPECT_EQ(r.fixed.open.mode, 0644u);
             EXPECT_TRUE(S_ISREG(r.fixed.open.opened.i_mode));
             EXPECT_EQ(r.path.volume, 1u);
         }},
        {VESK_OBS_WRITE, 5, "new.txt", [](const ObservedRecord& r) {
             EXPECT_EQ(r.fixed.transfer.offset, 0u);
             EXPECT_EQ(r.fixed.transfer.requested, 5u);
             EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "hello");
         }},
        {VESK_OBS_WRITE, 5, "new.txt", [](const ObservedRecord& r) {
             EXPECT_EQ(r.fixed.transfer.offset, 100u);
             EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "world");
         }},
        {VESK_OBS_CLOSE, 0, "new.txt"},
        {VESK_OBS_OPEN, kNewFd, "new.txt", [](const ObservedRecord& r) {
             EXPECT_EQ(r.fixed.open.created, 0u);
             EXPECT_EQ(r.string.text, "new.txt");
             EXPECT_EQ(r.base.volume, 1u);
             EXPECT_EQ(r.base.below, 0);
         }},
        {VESK_OBS_READ, 5, "new.txt", [](const ObservedRecord& r) {
             EXPECT_EQ(r.fixed.transfer.offset, 100u);
             EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "world");
         }},
        {VESK_OBS_READ, 5, "new.txt", [](const ObservedRecord& r) {
             EXPECT_EQ(r.fixed.transfer.offset, 0u);
             EXPECT_EQ(r.fixed.transfer.vectors, 2u);
             EXPECT_EQ(r.fixed.transfer.requested, 5u);
             EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "hel") << "the first vector";
             EXPECT_TRUE(r.header.flags & VESK_OBS_FLAG_DATA_CUT);
         }},
        {VESK_OBS_CLOSE, 0, "new.txt"},
        {VESK_OBS_RENAME, 0, "new.txt", [&](const ObservedRecord& r) {
             EXPECT_EQ(r.string.text, d + "/new.txt");
             EXPECT_EQ(r.string2.text, d + "/renamed.txt");
             EXPECT_TRUE(r.base.flags & VESK_OBS_PATH_ANCESTOR) << "an absolute name starts at the root";
             EXPECT_TRUE(r.base.flags & VESK_OBS_PATH_WHOLE);
         }},
        {VESK_OBS_OPEN, kNewFd, "other"},
        {VESK_OBS_CLOSE, 0, "other"},
        {VESK_OBS_RENAME, 0, "renamed.txt", [](const ObservedRecord& r) {
             EXPECT_EQ(r.fixed.twoNames.flags, static_cast<unsigned>(RENAME_EXCHANGE));
             EXPECT_EQ(r.string2.text, "other");
             EXPECT_EQ(r.base2.volume, 1u);
         }},
        {VESK_OBS_LINK, 0, "other"},
        {VESK_OBS_UNLINK, 0, "hard", [](const ObservedRecord& r) { EXPECT_EQ(r.fixed.unlink.directory, 0u); }},
        {VESK_OBS_MKDIR, 0, "sub", [](const ObservedRecord& r) { EXPECT_EQ(r.fixed.make.mode, 0755u); }},
        {VESK_OBS_UNLINK, 0, "sub", [](const ObservedRecord& r) { EXPECT_EQ(r.fixed.unlink.directory, 1u); }},
        {VESK_OBS_TRUNCATE, 0, "other", [](const ObservedRecord& r) { EXPECT_EQ(r.fixed.change.length, 3u); }},
        {VESK_OBS_CHMOD, 0, "other", [](const ObservedRecord& r) { EXPECT_EQ(r.fixed.change.mode, 0640u); }},
        {VESK_OBS_CHOWN, 0, "other", [&](const ObservedRecord& r) {
             EXPECT_EQ(r.fixed.change.uid, u32(1234));
             EXPECT_EQ(r.fixed.change.gid, u32(1234));
         }},
        {VESK_OBS_UTIMES, 0, "other"},
        {VESK_OBS_SETXATTR, 0, "other", [](const ObservedRecord& r) {
             EXPECT_EQ(r.xattrName.text, "user.k");
             EXPECT_EQ(std::string(r.xattrValue.begin(), r.xattrValue.end()), "v1");
             EXPECT_EQ(r.fixed.change.value_size, 2u);
         }},
        {VESK_OBS_REMOVEXATTR, 0, "other", [](const ObservedRecord& r) { EXPECT_EQ(r.xattrName.text, "user.k"); }},
        {VESK_OBS_OPEN, kNewFd, "other"},
        {VESK_OBS_FSYNC, 0, "other", [](const ObservedRecord& r) { EXPECT_EQ(r.fixed.fd.how, 0u); }},
        {VESK_OBS_CLOSE, 0, "other"},
        {VESK_OBS_SYMLINK, 0, "sym", [](const ObservedRecord& r) { EXPECT_EQ(r.target.text, "other"); }},
        {VESK_OBS_OPEN, -ENOENT, "missing", [](const ObservedRecord& r) {
             EXPECT_FALSE(r.path.present);
             EXPECT_EQ(r.fixed.open.opened.fd, -1);
         }},
        {VESK_OBS_MKDIR, -EEXIST, "other", [](const ObservedRecord& r) { EXPECT_EQ(r.base.volume, 1u); }},
        {VESK_OBS_OPEN, -EACCES, "secret", [](const ObservedRecord& r) {
             EXPECT_EQ(r.header.uid, 65534u);
             EXPECT_EQ(r.header.euid, 65534u);
             EXPECT_EQ(r.header.fsgid, 65534u);
         }},
    };

    // EXIT records are set aside, so the count compares only the script's calls, one record each,
    // in the order made.
    std::vector<ObservedRecord> file;
    for (ObservedRecord& r : records) {
        if (r.kind() != VESK_OBS_EXIT)
            file.push_back(std::move(r));
    }
    ASSERT_EQ(file.size(), expected.size()) << "records of the child's file syscalls";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ObservedRecord& r = file[i];
        const Expected& e = expected[i];
        SCOPED_TRACE("record " + std::to_string(i) + " (" + e.name + ")");
        EXPECT_EQ(r.kind(), e.kind);
        // The directory open at index 0 returns a descriptor too, so it is checked like kNewFd
        // rather than against its listed 0.
        if (e.result == kNewFd || i == 0) {
            EXPECT_GE(r.header.result, 0);
            EXPECT_EQ(r.fixed.open.opened.fd, r.header.result);
        } else {
            EXPECT_EQ(r.header.result, e.result);
        }
        // A record with a walked path is named by its names below the volume; a failed call
        // without one is named by its string's last part.
        std::string name = r.path.present ? Below(r.path) : LastPart(r.string.text);
        if (i > 0) {
            EXPECT_EQ(name, e.name);
        }
        EXPECT_EQ(r.header.pid, u32(child));
        EXPECT_EQ(r.header.tid, u32(child));
        // Every record names the test process as the parent, since the child was forked from it.
        EXPECT_EQ(r.header.ppid, u32(getpid()));
        // All calls but the refused open were made as root; that one came after the drop to 65534.
        if (e.result != -EACCES) {
            EXPECT_EQ(r.header.uid, 0u);
        }
        // comm holds at most 15 characters plus a NUL. The child never execs, so it keeps the test
        // program's name, cut to 15.
        EXPECT_EQ(std::string(r.header.comm, strnlen(r.header.comm, sizeof r.header.comm)),
                  std::string(program_invocation_short_name).substr(0, 15));
        if (e.check)
            e.check(r);
    }
}

TEST_F(ObserverTest, ActivityOutsideVolumesAndOfExcludedThreadsLeavesNoRecord)
{
    Open();
    const std::string d = dir_;
    const std::string out = outside_;
    // Creates, writes, syncs, renames and removes only in outside_; a volume-free process should
    // leave nothing but its EXIT.
    pid_t outsider = RunChild([&] {
        int fd = open((out + "/f").c_str(), O_CREAT | O_RDWR, 0644);
        if (write(fd, "x", 1) != 1)
            return 1;
        fsync(fd);
        close(fd);
        rename((out + "/f").c_str(), (out + "/g").c_str());
        unlink((out + "/g").c_str());
        mkdir((out + "/sub").c_str(), 0755);
        open((out + "/missing").c_str(), O_RDONLY);
        return 0;
    });
    ASSERT_EQ(Wait(outsider), 0);

    // The pipe holds the child back until ExcludeThread has covered it, so none of its calls can
    // come before the exclusion. The child's pid doubles as the tid of its only thread.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t excluded = RunChild([&] {
        char c;
        if (read(go[0], &c, 1) != 1)
            return 1;
        int fd = open((d + "/excluded").c_str(), O_CREAT | O_RDWR, 0644);
        if (write(fd, "x", 1) != 1)
            return 2;
        close(fd);
        unlink((d + "/excluded").c_str());
        return 0;
    });
    ASSERT_TRUE(NtSuccess(observer_->ExcludeThread(excluded)));
    ASSERT_EQ(write(go[1], "g", 1), 1);
    ASSERT_EQ(Wait(excluded), 0);
    close(go[0]);
    close(go[1]);

    // The wait ends on the outsider's EXIT alone, since the excluded child leaves no record at
    // all, not even its EXIT.
    auto records = Collect({static_cast<std::uint32_t>(outsider), static_cast<std::uint32_t>(excluded)},
                           [&](const auto& rs) { return HasExitOf(rs, outsider); });
    // The outsider's end of process is all that comes; of the excluded child, nothing.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind(), VESK_OBS_EXIT);
    EXPECT_EQ(records[0].header.pid, static_cast<std::uint32_t>(outsider));
}

// The syscalls on a descriptor: changes through it, the dup family (a dup2 over an open volume file
// closes it first), copies between descriptors as a read and a write, appends.
TEST_F(ObserverTest, DescriptorSyscallsNameTheirFile)
{
    Open();
    const std::string d = dir_;
    const std::string out = outside_;
    pid_t child = RunChild([&] {
        int fd = open((d + "/a").c_str(), O_CREAT | O_RDWR, 0644);
        int other = open((d + "/b").c_str(), O_CREAT | O_RDWR, 0644);
        // A file outside the volumes with 10 bytes, the source of the sendfile below.
        int outside = open((out + "/c").c_str(), O_CREAT | O_RDWR, 0644);
        if (fd < 0 || other < 0 || outside < 0 || write(outside, "0123456789", 10) != 10)
            return 1;
        ftruncate(fd, 10);
        fallocate(fd, 0, 0, 20);
        fchmod(fd, 0600);
        fchown(fd, 7, 8);
        fsetxattr(fd, "user.x", "val", 3, 0);
        // With a descriptor and a null path, utimensat changes the descriptor's own file; the
        // record carries the AT_FD flag like the other calls on fd.
        syscall(SYS_utimensat, fd, nullptr, nullptr, 0);  // glibc insists on a path
        // The copy gets the lowest free descriptor from 50 upwards and close-on-exec, which its
        // DUP record reports as target fd ≥ 50 and cloexec 1.
        int copy = fcntl(fd, F_DUPFD_CLOEXEC, 50);
        // Clearing FD_CLOEXEC comes as a SET_CLOEXEC record with cloexec 0.
        fcntl(copy, F_SETFD, 0);
        // dup2 onto b's descriptor yields a CLOSE of "b" and then a DUP whose old_fd is a's
        // descriptor, whose target fd is b's, and whose target file is a's open file.
        dup2(fd, other);  // closes b first
        off_t at = 2;
        // The write lands at a's own position, 0, since nothing was written through fd before.
        sendfile(fd, outside, &at, 4);  // a READ of the outside file is not reported, the WRITE is
        loff_t in = 0, to = 100;
        // Both descriptors lead to "a": a READ at offset 0 and a WRITE at offset 100, the latter
        // making the file 105 bytes long.
        copy_file_range(fd, &in, copy, &to, 5, 0);
        // The size goes 10 after ftruncate, 20 after fallocate, and 105 after the copy's 5 bytes
        // at 100. So the append's writev of 2+2 bytes is reported at offset 105.
        int appender = open((d + "/a").c_str(), O_WRONLY | O_APPEND);
        char x[4] = {'w', 'x', 'y', 'z'};
        struct iovec iov[2] = {{x, 2}, {x + 2, 2}};
        if (writev(appender, iov, 2) != 4)
            return 2;
        // Only the outside descriptor is closed here, and it leaves no record. The volume
        // descriptors end with the process, so the list below has no CLOSE of "a".
        close(outside);
        return 0;
    });
    ASSERT_EQ(Wait(child), 0);
    auto records = Collect({static_cast<std::uint32_t>(child)}, [&](const auto& rs) { return HasExitOf(rs, child); });

    std::vector<std::pair<vesk_obs_kind, std::string>> seen;
    // byKind keeps the last record of each kind, which for DUP is the dup2. The two dups are
    // therefore read by their positions, records[8] and records[11].
    const ObservedRecord* byKind[VESK_OBS_KIND_LIMIT] = {};
    std::vector<const ObservedRecord*> transfers;
    for (const ObservedRecord& r : records) {
        if (r.kind() == VESK_OBS_EXIT)
            continue;
        seen.emplace_back(r.kind(), Below(r.path));
        byKind[r.kind()] = &r;
        if (r.kind() == VESK_OBS_READ || r.kind() == VESK_OBS_WRITE)
            transfers.push_back(&r);
        EXPECT_GE(r.header.result, 0) << r.kind();
    }
    const std::vector<std::pair<vesk_obs_kind, std::string>> expected = {
        {VESK_OBS_OPEN, "a"},      {VESK_OBS_OPEN, "b"},        {VESK_OBS_TRUNCATE, "a"},
        {VESK_OBS_FALLOCATE, "a"}, {VESK_OBS_CHMOD, "a"},       {VESK_OBS_CHOWN, "a"},
        {VESK_OBS_SETXATTR, "a"},  {VESK_OBS_UTIMES, "a"},      {VESK_OBS_DUP, "a"},
        {VESK_OBS_SET_CLOEXEC, "a"}, {VESK_OBS_CLOSE, "b"},     {VESK_OBS_DUP, "a"},
        {VESK_OBS_WRITE, "a"},     {VESK_OBS_READ, "a"},        {VESK_OBS_WRITE, "a"},
        {VESK_OBS_OPEN, "a"},      {VESK_OBS_WRITE, "a"},
    };
    ASSERT_EQ(seen, expected);
    for (vesk_obs_kind kind : {VESK_OBS_TRUNCATE, VESK_OBS_FALLOCATE, VESK_OBS_CHMOD, VESK_OBS_CHOWN,
                               VESK_OBS_SETXATTR, VESK_OBS_UTIMES}) {
        EXPECT_TRUE(byKind[kind]->header.flags & VESK_OBS_FLAG_AT_FD) << kind;
    }
    EXPECT_EQ(byKind[VESK_OBS_TRUNCATE]->fixed.change.length, 10u);
    EXPECT_EQ(byKind[VESK_OBS_FALLOCATE]->fixed.change.length, 20u);
    EXPECT_EQ(byKind[VESK_OBS_CHOWN]->fixed.change.uid, 7u);
    EXPECT_EQ(byKind[VESK_OBS_CHOWN]->fixed.change.gid, 8u);
    EXPECT_EQ(byKind[VESK_OBS_SETXATTR]->xattrName.text, "user.x");
    EXPECT_EQ(byKind[VESK_OBS_SET_CLOEXEC]->fixed.dup.cloexec, 0u);
    const ObservedRecord& firstDup = records[8];
    EXPECT_EQ(firstDup.kind(), VESK_OBS_DUP);
    EXPECT_GE(firstDup.fixed.dup.target.fd, 50);
    EXPECT_EQ(firstDup.fixed.dup.target.fd, firstDup.header.result);
    EXPECT_EQ(firstDup.fixed.dup.cloexec, 1u);
    const ObservedRecord& dup2 = records[11];
    EXPECT_EQ(dup2.fixed.dup.old_fd, records[0].header.result);
    EXPECT_EQ(dup2.fixed.dup.target.fd, records[1].header.result);
    EXPECT_EQ(dup2.fixed.dup.target.file, records[0].fixed.open.opened.file) << "the same open file";
    ASSERT_EQ(transfers.size(), 4u);
    // The first transfer is sendfile's write, whose READ of the outside file is not reported. It
    // is followed by copy_file_range's read and write, then by the append.
    EXPECT_EQ(transfers[0]->fixed.transfer.source, 1u) << "sendfile";
    EXPECT_EQ(transfers[0]->header.result, 4);
    EXPECT_EQ(transfers[1]->fixed.transfer.source, 2u) << "copy_file_range";
    EXPECT_EQ(transfers[1]->fixed.transfer.offset, 0u);
    EXPECT_EQ(transfers[2]->fixed.transfer.offset, 100u);
    EXPECT_EQ(transfers[3]->fixed.transfer.vectors, 2u);
    EXPECT_EQ(transfers[3]->fixed.transfer.offset, 105u) << "an append lands at the end";
}

// With "/" observed every file is on that volume, named whole from the root.
TEST_F(ObserverTest, TheRootVolumeTakesEveryFile)
{
    Open();
    // Slot 5 is reported as volume 6, and a name under it is whole from the real root, so Below
    // lacks only the leading slash.
    observer_->SetRootVolume(5);
    const std::string out = outside_;
    pid_t child = RunChild([&] {
        int fd = open((out + "/anywhere").c_str(), O_CREAT | O_WRONLY, 0644);
        close(fd);
        return fd >= 0 ? 0 : 1;
    });
    ASSERT_EQ(Wait(child), 0);
    auto records = Collect({static_cast<std::uint32_t>(child)}, [&](const auto& rs) { return HasExitOf(rs, child); });
    ASSERT_GE(records.size(), 2u);
    const ObservedRecord& open = records[0];
    ASSERT_EQ(open.kind(), VESK_OBS_OPEN);
    EXPECT_EQ(open.path.volume, 6u);
    EXPECT_TRUE(open.path.flags & VESK_OBS_PATH_WHOLE);
    EXPECT_EQ("/" + Below(open.path), out + "/anywhere");
    EXPECT_EQ(records[1].kind(), VESK_OBS_CLOSE);
}

// Failed path syscalls are pre-checked by their string in the kernel: those that may reach the
// volume come through, those that cannot are left there.
TEST_F(ObserverTest, NamesThatMayReachAVolumeArePreCheckedByTheirString)
{
    Open();
    const std::string d = dir_;
    const std::string out = outside_;
    // Both temporary directories sit under /tmp, so their last parts build names that reach them
    // from /tmp, which is an ancestor of the volume.
    const std::string volumeName = fs::path(dir_).filename().string();
    const std::string outsideName = fs::path(outside_).filename().string();
    const std::vector<std::pair<std::string, bool>> names = {
        {out + "/../" + volumeName + "/m1", true},  // ".." may climb anywhere
        {"/tmp//" + volumeName + "/m2", true},      // not canonical: the prefix says nothing
        {"/tmp/./" + volumeName + "/m3", true},
        {d + "/m4", true},                           // begins with the volume's path
        {d + "-sibling/m5", false},                  // only shares characters with it
        {out + "/.hidden/m6", false},
        {out + "/m7", false},
        {"@" + volumeName + "/m8", true},            // relative from /tmp, an ancestor, with a '/'
        {"@nothing-here", false},                    // relative from /tmp without a '/'
        {"@" + outsideName + "/m9", true},           // the same: the kernel cannot tell
        {"#m10", false},                             // relative from outside, no ".."
        {"#../" + volumeName + "/m11", true},
    };
    pid_t child = RunChild([&] {
        // A leading '@' means "relative to /tmp" and '#' "relative to outside_". The marker is
        // stripped before the call, and the directory is changed for each such name.
        for (const auto& [name, reported] : names) {
            (void)reported;
            if (name[0] == '@') {
                if (chdir("/tmp") != 0)
                    return 1;
                open(name.c_str() + 1, O_RDONLY);
            } else if (name[0] == '#') {
                if (chdir(out.c_str()) != 0)
                    return 1;
                open(name.c_str() + 1, O_RDONLY);
            } else {
                open(name.c_str(), O_RDONLY);
            }
        }
        return 0;
    });
    ASSERT_EQ(Wait(child), 0);
    auto records = Collect({static_cast<std::uint32_t>(child)}, [&](const auto& rs) { return HasExitOf(rs, child); });
    std::vector<std::string> expected;
    // The strings expected are exactly those passed to the kernel, in order, for the names marked
    // as reported.
    for (const auto& [name, reported] : names) {
        if (reported)
            expected.push_back(name[0] == '@' || name[0] == '#' ? name.substr(1) : name);
    }
    std::vector<std::string> seen;
    for (const ObservedRecord& r : records) {
        if (r.kind() == VESK_OBS_OPEN) {
            // None of these files exist, so each open fails with ENOENT, and its string is
            // compared verbatim.
            EXPECT_EQ(r.header.result, -ENOENT);
            seen.push_back(r.string.text);
        }
    }
    EXPECT_EQ(seen, expected);
}

// Every record is taken or counted as lost, by kind and by where: the ring buffer full, or the
// size check (forced here by lowering its bound).
TEST_F(ObserverTest, AFullRingBufferCountsEveryRecordItLoses)
{
    BpfObserver::Options options;
    options.ringBytes = 4096;  // one page: the smallest ring
    // Without process events no EXIT arrives to end the wait, so the drain below stops on quiet
    // instead.
    options.processEvents = false;
    // The size check's bound lowered below an open's record (header, fixed part, its base, string
    // and path sections: some 260 bytes here) and above a write's or a close's (under 200): the
    // open is refused and counted as such, the rest meets the full ring.
    options.recordLimit = 208;
    Open(options);
    constexpr int kWrites = 2000;
    const std::string d = dir_;
    pid_t child = RunChild([&] {
        int fd = open((d + "/flood").c_str(), O_CREAT | O_WRONLY, 0644);
        for (int i = 0; i < kWrites; ++i) {
            if (pwrite(fd, "x", 1, i) != 1)
                return 1;
        }
        close(fd);
        return 0;
    });
    ASSERT_EQ(Wait(child), 0);  // nobody polled meanwhile

    // Other tests running at the same time may leave records too: a path deeper than the kernel's
    // walk under /tmp or / (ancestors of the volume) is handed to user space to be completed.
    std::uint64_t consumed = 0;
    // Drains until five polls in a row hand over nothing, each poll waiting up to 10 ms.
    for (int quiet = 0; quiet < 5;) {
        int n = observer_->Poll(10, [&](const void* data, std::size_t size) {
            ObservedRecord r;
            ASSERT_TRUE(DecodeRecord(data, size, &r));
            if (r.header.pid == static_cast<std::uint32_t>(child))
                ++consumed;
        });
        ASSERT_GE(n, 0);
        quiet = n == 0 ? quiet + 1 : 0;
    }
    // The open, every write, the close: each either taken or counted as lost, as what it was.
    EXPECT_GT(observer_->Dropped(), 0u);
    const KernelDrops drops = observer_->DroppedByKind();
    EXPECT_EQ(drops.Total(), observer_->Dropped());
    EXPECT_GT(drops.full[VESK_OBS_WRITE], 0u) << "the writes are the flood";
    EXPECT_LE(drops.full[VESK_OBS_WRITE], static_cast<std::uint64_t>(kWrites));
    EXPECT_GE(drops.size[VESK_OBS_OPEN], 1u) << "the open failed the size check";
    EXPECT_EQ(drops.size[VESK_OBS_WRITE], 0u);
    EXPECT_GT(consumed, 0u);
    // The drop count cannot tell whose records it lost, so a few others' may be in it; a count
    // that lost track (twice per drop, say) would be far above.
    EXPECT_GE(consumed + observer_->Dropped(), static_cast<std::uint64_t>(kWrites + 2));
    EXPECT_LE(consumed + observer_->Dropped(), static_cast<std::uint64_t>(kWrites + 2 + kWrites / 20));
}

TEST_F(ObserverTest, ProcessesAreReportedFromForkThroughExecToExit)
{
    Open();
    const std::string d = dir_;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = RunChild([&] {
        // Ends with a volume file still open: the EXIT record is all that says so.
        int fd = open((d + "/left-open").c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0)
            return 1;
        // This grandchild replaces itself with a shell that exits with code 7.
        pid_t execs = fork();
        if (execs == 0) {
            execl("/bin/sh", "sh", "-c", "exit 7", static_cast<char*>(nullptr));
            _exit(127);
        }
        pid_t killed = fork();
        if (killed == 0) {
            raise(SIGKILL);
            _exit(0);
        }
        pid_t pids[2] = {execs, killed};
        // The grandchildren's pids can reach the test only through this pipe.
        if (write(report[1], pids, sizeof pids) != sizeof pids)
            return 2;
        int status;
        waitpid(execs, &status, 0);
        waitpid(killed, &status, 0);
        return 5;
    });
    pid_t pids[2];
    ASSERT_EQ(read(report[0], pids, sizeof pids), static_cast<ssize_t>(sizeof pids));
    close(report[0]);
    close(report[1]);
    EXPECT_EQ(WEXITSTATUS(Wait(child)), 5);
    const pid_t execs = pids[0];
    const pid_t killed = pids[1];

    const std::set<std::uint32_t> all = {static_cast<std::uint32_t>(child), static_cast<std::uint32_t>(execs),
                                         static_cast<std::uint32_t>(killed)};
    auto records = Collect(all, [&](const auto& rs) {
        return HasExitOf(rs, child) && HasExitOf(rs, execs) && HasExitOf(rs, killed);
    });

    std::set<std::uint32_t> forked;
    const ObservedRecord* exec = nullptr;
    std::map<std::uint32_t, std::uint32_t> exitCodes;
    for (const ObservedRecord& r : records) {
        if (r.kind() == VESK_OBS_FORK) {
            // Both FORK records come from the child, with itself as the parent.
            EXPECT_EQ(r.fixed.fork.parent_pid, static_cast<std::uint32_t>(child));
            EXPECT_EQ(r.header.pid, static_cast<std::uint32_t>(child));
            forked.insert(r.fixed.fork.child_pid);
        } else if (r.kind() == VESK_OBS_EXEC) {
            exec = &r;
        } else if (r.kind() == VESK_OBS_EXIT) {
            exitCodes[r.header.pid] = r.fixed.exit.exit_code;
        }
    }
    EXPECT_EQ(forked, (std::set<std::uint32_t>{static_cast<std::uint32_t>(execs), static_cast<std::uint32_t>(killed)}));
    ASSERT_NE(exec, nullptr);
    EXPECT_EQ(exec->header.pid, static_cast<std::uint32_t>(execs));
    EXPECT_EQ(exec->fixed.fork.child_pid, static_cast<std::uint32_t>(execs));
    ASSERT_TRUE(exec->path.present);
    EXPECT_TRUE(exec->path.flags & VESK_OBS_PATH_WHOLE);
    char image[PATH_MAX];
    // /bin/sh may be a symbolic link. The exec record's walk names the file reached, so it is
    // compared with the resolved path.
    ASSERT_NE(realpath("/bin/sh", image), nullptr);
    EXPECT_EQ("/" + Joined(exec->path, exec->path.names.size()), std::string(image));
    // exit_code follows the wait status layout: exit 7 gives 7<<8 = 1792, a SIGKILL death gives 9,
    // and the child's exit 5 gives 1280.
    EXPECT_EQ(exitCodes[static_cast<std::uint32_t>(execs)], 7u << 8);
    EXPECT_EQ(exitCodes[static_cast<std::uint32_t>(killed)], static_cast<std::uint32_t>(SIGKILL));
    EXPECT_EQ(exitCodes[static_cast<std::uint32_t>(child)], 5u << 8);
}

TEST_F(ObserverTest, SeedingReportsFilesAlreadyOpen)
{
    const std::string d = dir_;
    int ready[2];
    int done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t holder = RunChild([&] {
        // Opened before any observer exists, so no OPEN record can tell of it. Writing 3 bytes
        // leaves the position at 3, which the seed must report along with close-on-exec and
        // O_RDWR.
        int fd = open((d + "/held").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, "abc", 3) != 3 || write(ready[1], &fd, sizeof fd) != sizeof fd)
            return 1;
        char c;
        return read(done[0], &c, 1) == 1 ? 0 : 2;
    });
    int heldFd = -1;
    ASSERT_EQ(read(ready[0], &heldFd, sizeof heldFd), static_cast<ssize_t>(sizeof heldFd));

    Open();
    std::string why;
    // Seed queues a SEED_FILE record for each descriptor held on a volume, then one SEED_END.
    // Seeds arriving after the end are ignored by the loop below.
    ASSERT_TRUE(NtSuccess(observer_->Seed(&why))) << why;
    std::vector<ObservedRecord> seeds;
    bool ended = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        observer_->Poll(10, [&](const void* data, std::size_t size) {
            ObservedRecord r;
            ASSERT_TRUE(DecodeRecord(data, size, &r));
            if (r.kind() == VESK_OBS_SEED_END)
                ended = true;
            else if (r.kind() == VESK_OBS_SEED_FILE && !ended)
                seeds.push_back(r);
        });
    }
    // The holder is let go only after the seeding, so its descriptor was open throughout.
    ASSERT_EQ(write(done[1], "x", 1), 1);
    Wait(holder);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        close(fd);

    ASSERT_TRUE(ended);
    ASSERT_EQ(seeds.size(), 1u) << "only the holder has a file on the volume";
    const ObservedRecord& seed = seeds[0];
    EXPECT_EQ(seed.header.pid, static_cast<std::uint32_t>(holder));
    EXPECT_EQ(seed.fixed.dup.target.fd, heldFd);
    EXPECT_EQ(seed.fixed.dup.cloexec, 1u);
    EXPECT_EQ(seed.fixed.dup.position, 3u);
    EXPECT_EQ(seed.fixed.dup.file_flags & O_ACCMODE, static_cast<unsigned>(O_RDWR));
    EXPECT_EQ(Below(seed.path), "held");
}

TEST_F(ObserverTest, CloseLeavesNoProgramAttached)
{
    // The programs this process holds (its descriptors of programs and links): other tests may
    // load and unload observers of their own meanwhile.
    auto ours = [] {
        std::set<__u32> ids;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code unreadable;
            const std::string target = fs::read_symlink(entry.path(), unreadable).string();
            if (target != "anon_inode:bpf-prog" && target != "anon_inode:bpf_link")
                continue;
            FILE* info = fopen(("/proc/self/fdinfo/" + entry.path().filename().string()).c_str(), "r");
            if (info == nullptr)
                continue;
            char line[256];
            unsigned id = 0;
            while (fgets(line, sizeof line, info) != nullptr) {
                if (sscanf(line, "prog_id: %u", &id) == 1)
                    ids.insert(id);
            }
            fclose(info);
        }
        return ids;
    };
    auto exists = [](__u32 id) {
        // Once the kernel has freed a program, its id no longer yields a descriptor.
        int fd = bpf_prog_get_fd_by_id(id);
        if (fd < 0)
            return false;
        close(fd);
        return true;
    };
    Open();
    const std::set<__u32> loaded = ours();
    EXPECT_GT(loaded.size(), 50u) << "the syscall programs were loaded";
    observer_->Close();
    // The kernel frees a detached program after an RCU grace period: give it a moment.
    std::set<__u32> left;
    // Retries for up to 100 × 20 ms = 2 s.
    for (int attempt = 0; attempt < 100; ++attempt) {
        left.clear();
        for (__u32 id : loaded) {
            if (exists(id))
                left.insert(id);
        }
        if (left.empty())
            break;
        usleep(20000);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " of our programs are still loaded after Close";
}

TEST_F(ObserverTest, TheKernelsVolumeKeyIsStatsOnCommonFileSystems)
{
    Open();
    // dir_ under /tmp and /dev/shm, plus an overlay mount when one can be made.
    std::vector<std::string> directories = {dir_, "/dev/shm"};
    // An overlay file system over two directories of the test's.
    const std::string lower = dir_ + "/lower", upper = dir_ + "/upper", work = dir_ + "/work",
                      merged = dir_ + "/merged";
    for (const std::string& p : {lower, upper, work, merged})
        ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
    const std::string data = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
    bool overlay = mount("overlay", merged.c_str(), "overlay", 0, data.c_str()) == 0;
    if (overlay)
        directories.push_back(merged);
    for (const std::string& directory : directories) {
        SCOPED_TRACE(directory);
        VolumeKey kernelKey, statKey;
        std::string why;
        ASSERT_TRUE(NtSuccess(observer_->KeyOf(directory, &kernelKey, &why))) << why;
        ASSERT_TRUE(StatVolumeKey(directory, &statKey, &why)) << why;
        // The key the kernel computes must equal the one derived from stat.
        EXPECT_EQ(kernelKey, statKey);
    }
    // Unmounted before TearDown removes dir_, which holds the mount point.
    if (overlay)
        umount(merged.c_str());
    EXPECT_TRUE(overlay) << "overlayfs could not be mounted here: " << std::strerror(errno);
}

// The newest kernels' programs and the older kernels' (forced by answering "absent" for what only
// the newest have) give the same records for the same script: every field but times, ids and
// kernel addresses, every section.
TEST_F(ObserverTest, BothProgramSetsGiveTheSameRecordsForTheSameScript)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the kernel observer needs root";
    // Any value of VESK_BPF_ABSENT already set is kept, so that it can be put back after each
    // Open.
    const char* absent = getenv("VESK_BPF_ABSENT");
    const std::string keep = absent ? absent : "";
    auto describe = [&](const std::vector<ObservedRecord>& records) {
        std::vector<std::string> lines;
        auto walk = [](const WalkedPath& w) {
            return w.present ? std::to_string(w.volume) + ":" + std::to_string(w.below) + ":" +
                                   std::to_string(w.flags) + ":" + Joined(w, w.names.size())
                             : std::string("-");
        };
        auto text = [](const PassedString& p) { return p.present ? (p.cut ? "cut:" : "") + p.text : "-"; };
        for (const ObservedRecord& r : records) {
            if (r.kind() == VESK_OBS_EXIT || r.kind() == VESK_OBS_FORK || r.kind() == VESK_OBS_EXEC)
                continue;
            const vesk_obs_header& h = r.header;
            // A successful open's descriptor number differs from run to run, so it is written as
            // "fd".
            const bool descriptor = r.kind() == VESK_OBS_OPEN && h.result >= 0;
            std::string line = std::to_string(h.kind) + " " + std::to_string(h.syscall) + " " +
                               (descriptor ? std::string("fd") : std::to_string(h.result)) + " " + std::to_string(h.flags) + " " +
                               std::to_string(h.uid) + "/" + std::to_string(h.fsgid) + " " +
                               std::string(h.comm) + " " + walk(r.path) + " " + walk(r.base) + " " +
                               text(r.string) + " " + walk(r.base2) + " " + text(r.string2) + " " +
                               text(r.target) + " " + text(r.xattrName) + " " +
                               std::string(r.data.begin(), r.data.end());
            // What the fixed part says of the call (not descriptors, inodes or kernel addresses,
            // which belong to each run).
            if (r.kind() == VESK_OBS_OPEN) {
                const vesk_obs_open& o = r.fixed.open;
                line += " open " + std::to_string(o.flags) + " " + std::to_string(o.mode) + " " +
                        std::to_string(o.created);
            } else if (r.kind() == VESK_OBS_READ || r.kind() == VESK_OBS_WRITE) {
                const vesk_obs_transfer& t = r.fixed.transfer;
                line += " transfer " + std::to_string(t.offset) + " " + std::to_string(t.requested) +
                        " " + std::to_string(t.vectors);
            }
            lines.push_back(line);
        }
        return lines;
    };
    std::vector<std::string> seen[2];
    for (int older = 0; older < 2; ++older) {
        // The variable is set only around Open, so that only the older run's load sees it.
        if (older)
            setenv("VESK_BPF_ABSENT", "bpf_loop,bpf_rdonly_cast", 1);
        else
            unsetenv("VESK_BPF_ABSENT");
        Open();
        if (absent)
            setenv("VESK_BPF_ABSENT", keep.c_str(), 1);
        else
            unsetenv("VESK_BPF_ABSENT");
        // A skip or fatal failure inside Open returns only from Open, so the test must stop here
        // itself.
        if (IsSkipped() || HasFatalFailure())
            return;
        observer_->SetWantData(true);
        const std::string d = dir_ + "/run";
        // A fresh run directory each time, so both scripts start from the same state.
        fs::remove_all(d);
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
        pid_t child = RunChild([&] {
            int dirfd = open(d.c_str(), O_PATH | O_DIRECTORY);
            int fd = openat(dirfd, "a.txt", O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (write(fd, "hello", 5) != 5 || pwrite(fd, "world", 5, 64) != 5)
                return 10;
            fsync(fd);
            close(fd);
            fd = open((d + "/a.txt").c_str(), O_RDONLY);
            char buffer[16];
            if (pread(fd, buffer, 5, 64) != 5)
                return 11;
            close(fd);
            mkdir((d + "/sub").c_str(), 0755);
            rename((d + "/a.txt").c_str(), (d + "/sub/b.txt").c_str());
            // Made before the chdir, relative to the test's working directory.
            open("../run/sub/../missing", O_RDONLY);  // a failed open through ".."
            // The names that follow are relative to the run directory.
            chdir(d.c_str());
            open("sub/also-missing", O_RDONLY);
            link("sub/b.txt", "c.txt");
            truncate("c.txt", 2);
            chmod("c.txt", 0600);
            setxattr("c.txt", "user.k", "v", 1, 0);
            symlink("c.txt", "l");
            unlink("l");
            unlink("c.txt");
            unlink("sub/b.txt");
            rmdir("sub");
            return 0;
        });
        ASSERT_EQ(Wait(child), 0);
        std::vector<ObservedRecord> records = Collect({static_cast<std::uint32_t>(child)},
            [&](const std::vector<ObservedRecord>& r) { return HasExitOf(r, child); });
        seen[older] = describe(records);
        // The first observer is closed and released before the second Open.
        observer_->Close();
        observer_.reset();
    }
    // Guards against two empty lists comparing equal.
    EXPECT_GT(seen[0].size(), 15u);
    EXPECT_EQ(seen[0], seen[1]);
}

}  // namespace
}  // namespace linux_observer
