// The driver's file services on the real host, from a program that knows only the engine's public
// header: each step checked against what the directory holds (stat, readlink, extended
// attributes); an open below the driver leaves no record where the same open above it does; a
// client that leaves with handles open leaves no descriptor of them in the host; and a user the
// port does not admit reaches none of it. Root only: the host mounts FUSE file systems and loads
// BPF programs.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_test_support.h"
#include "vesk/vesklib.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host_testing::ReadFile;

constexpr std::int64_t kFileTimeOfUnixEpoch = 116444736000000000LL;

// Widens each byte to one UTF-16 code unit. Only ASCII paths come out right: a multi-byte UTF-8
// character would become several code units, one for each of its bytes.
std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Keeps only the low byte of each code unit, so it is the inverse of Wide only for ASCII. A null
// pointer gives an empty string, as an empty name does.
std::string Narrow(const VeskChar* text) {
    std::string s;
    for (; text != nullptr && *text != 0; ++text) {
        s += static_cast<char>(*text);
    }
    return s;
}

// Counts the open descriptors of another process by listing its /proc fd directory. Returns -1
// when that directory cannot be opened, for example because the process has already exited.
int CountDescriptors(int pid) {
    int count = 0;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) {
        return -1;
    }
    while (dirent* entry = readdir(dir)) {
        // Descriptor entries are named by number, so a leading dot can only be "." or "..", and
        // those two are not counted.
        count += entry->d_name[0] != '.';
    }
    closedir(dir);
    return count;
}

// Polls done() every 20 ms and returns true as soon as it holds. It returns false only after the
// limit has passed with the last check still failing. done() is checked before any sleep, so a
// condition that already holds costs no wait.
template <typename Done>
bool WaitUntil(Done done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The operation, name, process and thread of every file record the client heard of.
struct Seen {
    std::uint32_t operation;
    // The full path as Narrow produced it. RecordsOf and AllBy compare this whole string, so
    // callers pass data_ + "/name" rather than a bare file name.
    std::string name;
    // Compared in AllBy against getpid() and gettid() of the thread that sent the request.
    std::uint32_t processId;
    std::uint32_t threadId;
};
// OnFile can be called while the test thread is polling in WaitUntil, so every read and write of
// g_records goes through this lock.
std::mutex g_lock;
std::vector<Seen> g_records;

// Registered twice in VeskInitialize. It ignores the context and the operation data and copies the
// name into a std::string, so no stored record holds on to the notification's pointers.
void OnFile(void*, const VeskNotification* n, const VeskOperationData*) {
    std::lock_guard lock(g_lock);
    g_records.push_back({n->Operation, Narrow(n->Name), n->ProcessId, n->ThreadId});
}

int RecordsOf(std::uint32_t operation, const std::string& name) {
    std::lock_guard lock(g_lock);
    int n = 0;
    for (const Seen& seen : g_records) {
        // Adds 1 for each record whose operation and path both match exactly. A rename that is
        // reported under the new name therefore does not count toward the old name.
        n += seen.operation == operation && seen.name == name;
    }
    return n;
}

// Whether every record of the name names this process and thread.
bool AllBy(const std::string& name, std::uint32_t process, std::uint32_t thread) {
    // True when there is no record of the name at all. Callers therefore first wait until records
    // of that name have arrived, or the check proves nothing.
    std::lock_guard lock(g_lock);
    for (const Seen& seen : g_records) {
        if (seen.name == name && (seen.processId != process || seen.threadId != thread)) {
            return false;
        }
    }
    return true;
}

int CreatesOf(const std::string& name) {
    return RecordsOf(VeskOpCreate, name);
}

// The binary form of a SID written "S-1-a-b-c...".
std::vector<std::uint8_t> Sid(const std::string& text) {
    // "S-1-22-2-65534" parses to {1, 22, 2, 65534}. The first number is read but never used, since
    // the revision byte below is always 1. The text must have at least two numbers, or
    // parts.size() - 2 wraps around.
    std::vector<std::uint32_t> parts;
    std::size_t at = 2;  // after "S-"
    while (at < text.size()) {
        // When no further dash exists, end is npos and substr takes the rest of the text. The next
        // line then ends the loop.
        const std::size_t end = text.find('-', at);
        parts.push_back(static_cast<std::uint32_t>(std::stoul(text.substr(at, end - at))));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    // The header is the revision, the count of sub-authorities, then a six-byte authority in which
    // only the last byte is set from parts[1]. Any authority above 255 is cut to its low byte. For
    // the example above this gives {1, 2, 0,0,0,0,0, 22}.
    std::vector<std::uint8_t> sid = {1, static_cast<std::uint8_t>(parts.size() - 2), 0, 0, 0, 0, 0,
                                     static_cast<std::uint8_t>(parts[1])};
    for (std::size_t i = 2; i < parts.size(); ++i) {
        const std::uint32_t v = parts[i];
        // Each sub-authority is written as four bytes, least significant first. "S-1-22-2-65534"
        // thus ends with FE FF 00 00, and the whole SID is 8 + 2×4 = 16 bytes.
        sid.insert(sid.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 24)});
    }
    return sid;
}

// A self-relative descriptor: a group (kind 2) when gidKind is 2, and a DACL of allow entries.
std::vector<std::uint8_t> Descriptor(int gidKind, std::uint32_t gid,
                                     const std::vector<std::pair<std::string, std::uint32_t>>& allow) {
    // A 20-byte header. It holds the revision, the control word at bytes 2–3, and the owner,
    // group, SACL and DACL offsets at bytes 4, 8, 12 and 16. The owner and SACL offsets stay 0, so
    // neither is present.
    std::vector<std::uint8_t> d(20, 0);
    d[0] = 1;
    d[2] = 0x04;  // DACL present
    d[3] = 0x80;  // self-relative
    // Writes in host byte order. The descriptor's other multi-byte fields are written least
    // significant byte first by hand.
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(d.data() + at, &v, 4); };
    if (gidKind == 2) {
        // The group SID goes right after the header, so its offset is 20, and the DACL offset then
        // follows it.
        put32(8, static_cast<std::uint32_t>(d.size()));
        const auto group = Sid("S-1-22-2-" + std::to_string(gid));
        d.insert(d.end(), group.begin(), group.end());
    }
    put32(16, static_cast<std::uint32_t>(d.size()));
    // The ACL header is the revision (2), a zero byte, a 16-bit size filled in after the loop, and
    // the entry count. Only the low byte of the count is set, so at most 255 entries fit.
    std::vector<std::uint8_t> acl = {2, 0, 0, 0, static_cast<std::uint8_t>(allow.size()), 0, 0, 0};
    for (const auto& [sidText, mask] : allow) {
        const auto sid = Sid(sidText);
        const std::uint16_t size = static_cast<std::uint16_t>(8 + sid.size());
        // Each entry is type 0, flags 0, a 16-bit size covering the 8-byte head plus the SID, the
        // 32-bit mask, and then the SID. A 16-byte SID makes a 24-byte entry.
        acl.insert(acl.end(), {0, 0, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                               static_cast<std::uint8_t>(mask), static_cast<std::uint8_t>(mask >> 8),
                               static_cast<std::uint8_t>(mask >> 16),
                               static_cast<std::uint8_t>(mask >> 24)});
        acl.insert(acl.end(), sid.begin(), sid.end());
    }
    // With two 24-byte entries, the size is 8 + 48 = 56. After a 16-byte group SID, the whole
    // descriptor is 20 + 16 + 56 = 92 bytes.
    const auto aclSize = static_cast<std::uint16_t>(acl.size());
    std::memcpy(acl.data() + 2, &aclSize, 2);
    d.insert(d.end(), acl.begin(), acl.end());
    return d;
}

class HostFileServicesTest : public host_testing::HostProgramTest {
  protected:
    HostFileServicesTest() : HostProgramTest("vesk-host-files") {}

    // Clears the shared records only after the base setup has succeeded, so no record from an
    // earlier test can satisfy a later test's count.
    void SetUp() override {
        HostProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        std::lock_guard lock(g_lock);
        g_records.clear();
    }
    void TearDown() override {
        // There is nothing of this fixture to undo when root_ is empty.
        if (root_.empty()) {
            return;
        }
        // Uninitialize comes before Unload, and only when this test's own initialize succeeded and
        // has not already been undone.
        if (initialized_) {
            VeskUninitialize();
        }
        VeskUnload();
        HostProgramTest::TearDown();
    }

    // Offers data_ (interposed or observed) and loads the driver; false when the machine cannot
    // observe (no BPF).
    bool Load(bool interposed) {
        // Registers data_ as a volume through the host program and checks that it exits with 0.
        // Both this check and the install use EXPECT, so a failure in either still goes on to try
        // VeskLoad, and the caller sees that result.
        EXPECT_EQ(std::system((std::string(VESK_HOST_PROGRAM) + " volumes add " + data_ +
                               (interposed ? " --interpose" : "") + " >/dev/null")
                                  .c_str()),
                  0);
        const std::u16string image = Image();
        EXPECT_TRUE(VeskInstall(nullptr, image.c_str(), 0, u"265000", 0)) << VeskGetErrorCode();
        return VeskLoad() != 0;
    }

    // An absolute path under data_, widened for the library.
    std::u16string In(const std::string& name) const { return Wide(data_ + "/" + name); }

    std::uint32_t Create(const std::string& name, std::uint32_t disposition,
                         std::uint32_t ioFlags = 0, std::uint32_t options = 0) {
        // A failed create leaves the handle at 0, as the lettered-name case in the first test
        // checks, so callers get 0 back on failure.
        std::uint32_t handle = 0;
        const std::u16string path = In(name);
        EXPECT_TRUE(VeskIoCreate(&handle, nullptr, path.c_str(), 0x1F01FF, disposition, 7,
                                 options, ioFlags))
            << name << ": " << VeskGetErrorCode();
        return handle;
    }

    bool initialized_ = false;
};

TEST_F(HostFileServicesTest, ARoundTripThroughTheDriverIsWhatTheDirectoryHolds) {
    ASSERT_TRUE(Load(true)) << VeskGetErrorCode();

    // Create, write, read back.
    std::uint32_t created = 0;
    std::uint32_t handle = 0;
    const std::u16string path = In("trip.txt");
    // The created out-parameter reports 1 when the call made a new file.
    ASSERT_TRUE(VeskIoCreate(&handle, &created, path.c_str(), 0x1F01FF, 1, 7, 0x2, 0))
        << VeskGetErrorCode();
    EXPECT_EQ(created, 1u) << "created";
    // The Linux host defines no drive letters: such a name reaches no volume and makes nothing.
    std::uint32_t lettered = 0;
    EXPECT_FALSE(VeskIoCreate(&lettered, nullptr, u"C:\\trip.txt", 0x1F01FF, 1, 7, 0, 0));
    EXPECT_EQ(VeskGetErrorCode(), 3u);
    EXPECT_EQ(lettered, 0u);
    // Checking with ReadFile, outside the library, proves that the bytes reached the directory and
    // are not only held by the driver.
    ASSERT_TRUE(VeskIoWrite(handle, "hello, world", 12, 0, 0, 0, nullptr)) << VeskGetErrorCode();
    EXPECT_EQ(ReadFile(data_ + "/trip.txt"), "hello, world");
    // Moves to offset 7 of "hello, world", so the next read returns the 5 bytes "world" and leaves
    // the position at 12.
    ASSERT_TRUE(VeskIoSetPosition(handle, 7, 0));
    char buffer[32] = {};
    std::uint32_t read = 0;
    ASSERT_TRUE(VeskIoRead(handle, buffer, sizeof buffer, 0, 0, 0, &read)) << VeskGetErrorCode();
    EXPECT_EQ(std::string(buffer, read), "world");
    // At the end of the file a read fails with error 38 instead of succeeding with zero bytes.
    EXPECT_FALSE(VeskIoRead(handle, buffer, sizeof buffer, 0, 0, 0, &read));
    EXPECT_EQ(VeskGetErrorCode(), 38u) << "the end of the file";

    // Information, as stat sees it.
    struct stat st {};
    ASSERT_EQ(stat((data_ + "/trip.txt").c_str(), &st), 0);
    VeskFileInformation info{};
    ASSERT_TRUE(VeskIoGetInformation(handle, &info)) << VeskGetErrorCode();
    // The unary plus hands EXPECT_EQ a copy of the field's value rather than a reference to the
    // field itself.
    EXPECT_EQ(+info.EndOfFile, 12);
    EXPECT_EQ(+info.NumberOfLinks, 1u);
    EXPECT_EQ(+info.Attributes, 0x1u) << "normal";
    EXPECT_EQ(+info.FileId, static_cast<std::int64_t>(st.st_ino));
    // Converts stat's time to 100-nanosecond ticks. For example, 1 second and 500 ns after the
    // epoch is kFileTimeOfUnixEpoch + 10,000,000 + 5.
    EXPECT_EQ(+info.LastWriteTime, kFileTimeOfUnixEpoch + st.st_mtim.tv_sec * 10'000'000LL +
                                      st.st_mtim.tv_nsec / 100);
    VeskFileSize size{};
    ASSERT_TRUE(VeskIoGetSize(handle, &size));
    EXPECT_EQ(+size.EndOfFile, 12);
    EXPECT_EQ(+size.AllocationSize, static_cast<std::int64_t>(st.st_blocks) * 512);

    // Times: 2020-01-01 00:00:00 UTC as the last write; 0 keeps the last access. Read-only.
    const std::int64_t newYear = kFileTimeOfUnixEpoch + 1577836800LL * 10'000'000LL;
    const std::int64_t accessBefore =
        kFileTimeOfUnixEpoch + st.st_atim.tv_sec * 10'000'000LL + st.st_atim.tv_nsec / 100;
    // The new write time is passed as its low and high 32 bits. The zeros for the other times
    // leave those times unchanged, which the access-time check below confirms.
    ASSERT_TRUE(VeskIoSetInformation(handle, 0, 0, 0, 0, static_cast<std::uint32_t>(newYear),
                                     static_cast<std::uint32_t>(newYear >> 32), 0, 0, 0x20))
        << VeskGetErrorCode();
    ASSERT_EQ(stat((data_ + "/trip.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1577836800);
    EXPECT_EQ(kFileTimeOfUnixEpoch + st.st_atim.tv_sec * 10'000'000LL + st.st_atim.tv_nsec / 100,
              accessBefore);
    // Setting attribute 0x20 clears every write bit, and the next query reports 0x20 back. Setting
    // 0x1 two lines on restores the owner's write bit.
    EXPECT_EQ(st.st_mode & 0222, 0u) << "read-only: no write bits";
    ASSERT_TRUE(VeskIoGetInformation(handle, &info));
    EXPECT_EQ(+info.Attributes, 0x20u);
    ASSERT_TRUE(VeskIoSetInformation(handle, 0, 0, 0, 0, 0, 0, 0, 0, 0x1));
    ASSERT_EQ(stat((data_ + "/trip.txt").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0200, 0u) << "writable again";

    // Move: the old name is gone, the open handle follows.
    const std::u16string moved = In("moved.txt");
    // After the move the handle still works, and its position is still 12. The "!" is therefore
    // appended, and the hard-link check reads "hello, world!".
    ASSERT_TRUE(VeskIoMove(handle, moved.c_str(), 0)) << VeskGetErrorCode();
    EXPECT_FALSE(fs::exists(data_ + "/trip.txt"));
    EXPECT_EQ(ReadFile(data_ + "/moved.txt"), "hello, world");
    ASSERT_TRUE(VeskIoWrite(handle, "!", 1, 0, 0, 0, nullptr));

    // Hard link: two names, one file.
    const std::u16string second = In("second.txt");
    ASSERT_TRUE(VeskIoCreateHardLink(handle, second.c_str(), 0)) << VeskGetErrorCode();
    ASSERT_EQ(stat((data_ + "/second.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_EQ(ReadFile(data_ + "/second.txt"), "hello, world!");
    // A second link under a name that is now taken fails with 183 and leaves the first link in
    // place.
    EXPECT_FALSE(VeskIoCreateHardLink(handle, second.c_str(), 0));
    EXPECT_EQ(VeskGetErrorCode(), 183u) << "exists";

    // Object id and another reparse tag live beside the file.
    std::uint8_t objectId[64];
    // The bytes run from 0xA0 to 0xDF, all different, so any reordering or shift makes the memcmp
    // fail.
    for (int i = 0; i < 64; ++i) {
        objectId[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    ASSERT_TRUE(VeskIoSetObjectId(handle, objectId)) << VeskGetErrorCode();
    std::uint8_t got[64] = {};
    ASSERT_TRUE(VeskIoGetObjectId(handle, 0, got));
    EXPECT_EQ(std::memcmp(got, objectId, 64), 0);
    ASSERT_TRUE(VeskIoDeleteObjectId(handle)) << VeskGetErrorCode();
    EXPECT_FALSE(VeskIoGetObjectId(handle, 0, got)) << "gone";
    // Flag 1 asks for an id to be made when none exists, so the query succeeds even after the
    // delete.
    ASSERT_TRUE(VeskIoGetObjectId(handle, 1, got)) << "made on request";
    const VeskGuid guid{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    ASSERT_TRUE(VeskIoSetReparsePoint(handle, 0x00001234, &guid, "data", 4)) << VeskGetErrorCode();
    char reparse[64] = {};
    // The attribute is 24 bytes: 4 bytes ahead of the GUID, which the test does not check, then
    // the 16-byte GUID at offset 4, then the 4 data bytes at offset 20.
    ASSERT_EQ(getxattr((data_ + "/moved.txt").c_str(), "trusted.vesk.reparse", reparse,
                       sizeof reparse),
              24);
    EXPECT_EQ(std::memcmp(reparse + 4, &guid, 16), 0);
    EXPECT_EQ(std::string(reparse + 20, 4), "data");
    const VeskGuid other{};
    // A delete that names a different GUID fails and leaves the point in place, so the next delete
    // still finds it.
    EXPECT_FALSE(VeskIoDeleteReparsePoint(handle, 0x00001234, &other)) << "another GUID";
    ASSERT_TRUE(VeskIoDeleteReparsePoint(handle, 0x00001234, &guid)) << VeskGetErrorCode();
    EXPECT_LT(getxattr((data_ + "/moved.txt").c_str(), "trusted.vesk.reparse", reparse, 64), 0);

    // Delete: the name goes, the other link stays.
    ASSERT_TRUE(VeskIoDelete(&handle)) << VeskGetErrorCode();
    EXPECT_EQ(handle, 0u);
    EXPECT_FALSE(fs::exists(data_ + "/moved.txt"));
    ASSERT_EQ(stat((data_ + "/second.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);

    // A symbolic link: an empty file becomes a relative link; deleting the link leaves the file.
    std::uint32_t link = Create("link", 1);
    ASSERT_TRUE(VeskIoCreateSymbolicLink(link, u"second.txt", VeskSymlinkRelative, 0))
        << VeskGetErrorCode();
    char target[64] = {};
    // readlink returns the target's length, 10 for "second.txt", and writes no terminator. The
    // zeroed buffer supplies the terminator for the string comparison.
    ASSERT_EQ(readlink((data_ + "/link").c_str(), target, sizeof target), 10);
    EXPECT_EQ(std::string(target), "second.txt");
    EXPECT_EQ(ReadFile(data_ + "/link"), "hello, world!");
    // Removing the link turns "link" back into an empty regular file rather than deleting the
    // name. lstat checks the name itself and does not follow it.
    ASSERT_TRUE(VeskIoDeleteSymbolicLink(link)) << VeskGetErrorCode();
    ASSERT_EQ(lstat((data_ + "/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    VeskIoClose(&link);

    // A mount point: an empty directory becomes a link to a directory.
    fs::create_directories(data_ + "/elsewhere");
    std::uint32_t directory = 0;
    const std::u16string mountPoint = In("mounted");
    ASSERT_TRUE(VeskIoCreateDirectory(&directory, nullptr, mountPoint.c_str(), 0x1F01FF, 1, 7, 0,
                                      0))
        << VeskGetErrorCode();
    const std::u16string elsewhere = In("elsewhere");
    // The target is given as an absolute path, and the symlink holds that same absolute path.
    ASSERT_TRUE(VeskIoSetMountPoint(directory, elsewhere.c_str(), 0)) << VeskGetErrorCode();
    EXPECT_EQ(fs::read_symlink(data_ + "/mounted").string(), data_ + "/elsewhere");
    VeskIoClose(&directory);

    // Security: a group and a DACL become the group and the mode bits; what a mode cannot say is
    // refused.
    std::uint32_t guarded = Create("guarded.txt", 1);
    // The group SID sets the gid to 65534. Full access for S-1-22-1-0 and mask 0x120089 for the
    // group give mode 0740, and no entry for others leaves their bits 0.
    ASSERT_TRUE(VeskIoSetSecurity(guarded, VeskSecurityGroup | VeskSecurityDacl,
                                  Descriptor(2, 65534, {{"S-1-22-1-0", 0x1F01FF},
                                                        {"S-1-22-2-65534", 0x120089}})
                                      .data()))
        << VeskGetErrorCode();
    ASSERT_EQ(stat((data_ + "/guarded.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 0777, 0740u);
    // This DACL names only S-1-5-18, which has no mode bit to map to. It is refused with error 50,
    // and the earlier mode stays as it was.
    EXPECT_FALSE(VeskIoSetSecurity(guarded, VeskSecurityDacl,
                                   Descriptor(0, 0, {{"S-1-5-18", 0x1F01FF}}).data()));
    EXPECT_EQ(VeskGetErrorCode(), 50u) << "not supported";
    ASSERT_EQ(stat((data_ + "/guarded.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0740u) << "unchanged";
    VeskIoClose(&guarded);

    // Take ownership: a file of another user becomes root's.
    std::ofstream(data_ + "/theirs.txt") << "theirs";
    // The file is handed to uid and gid 65534 first, so a change of owner is visible afterwards.
    ASSERT_EQ(chown((data_ + "/theirs.txt").c_str(), 65534, 65534), 0);
    std::uint32_t theirs = Create("theirs.txt", 3);
    ASSERT_TRUE(VeskIoTakeOwnership(theirs)) << VeskGetErrorCode();
    ASSERT_EQ(stat((data_ + "/theirs.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 65534u) << "only the owner changes";
    VeskIoClose(&theirs);
}

TEST_F(HostFileServicesTest, AnOpenBelowTheDriverLeavesNoCreateRecordTheSameOpenAboveLeavesOne) {
    // Runs first on an interposed volume and then on an observed one, each in its own directory.
    // An observed pass that cannot load is skipped, while an interposed pass that cannot load
    // fails.
    for (const bool interposed : {true, false}) {
        SCOPED_TRACE(interposed ? "interposed" : "observed");
        data_ = root_ + (interposed ? "/interposed" : "/observed");
        fs::create_directories(data_);
        if (!Load(interposed)) {
            if (interposed) {
                FAIL() << VeskGetErrorCode();
            }
            GTEST_SKIP() << "this machine cannot observe: " << VeskGetErrorCode();
        }
        // OnFile is passed for both callbacks, so every kind of record lands in g_records.
        ASSERT_TRUE(VeskInitialize(0, nullptr, &OnFile, &OnFile, nullptr)) << VeskGetErrorCode();
        initialized_ = true;
        ASSERT_TRUE(VeskActivate()) << VeskGetErrorCode();
        // The same kind of open, once with VeskIoBelowFilter and once without. Only the open made
        // above the driver may produce a create record.
        std::uint32_t below = Create("below.txt", 4, VeskIoBelowFilter);
        std::uint32_t above = Create("above.txt", 4);
        EXPECT_TRUE(WaitUntil([&] { return CreatesOf(data_ + "/above.txt") == 1; }, 30s));
        // The requests on the handle are seen too: a write, and a move after which the
        // still-open handle's records carry the new name.
        std::uint32_t written = 0;
        ASSERT_TRUE(VeskIoWrite(above, "four", 4, 0, 0, 0, &written)) << VeskGetErrorCode();
        std::uint32_t belowWritten = 0;
        ASSERT_TRUE(VeskIoWrite(below, "four", 4, 0, 0, 0, &belowWritten)) << VeskGetErrorCode();
        VeskIoClose(&below);
        // Waiting for the write record makes sure the close record looked for below comes after a
        // write has been seen.
        EXPECT_TRUE(
            WaitUntil([&] { return RecordsOf(VeskOpWrite, data_ + "/above.txt") >= 1; }, 30s));
        const std::u16string moved = In("moved.txt");
        ASSERT_TRUE(VeskIoMove(above, moved.c_str(), 0)) << VeskGetErrorCode();
        VeskIoClose(&above);
        EXPECT_TRUE(WaitUntil([&] { return RecordsOf(VeskOpClose, data_ + "/moved.txt") >= 1; },
                              30s));
        // A close of a handle that was moved while open is reported only under its new name.
        EXPECT_EQ(RecordsOf(VeskOpClose, data_ + "/above.txt"), 0);
        // The rename may be reported under either the old or the new name, so the two counts are
        // added.
        EXPECT_GE(RecordsOf(VeskOpRename, data_ + "/above.txt") +
                      RecordsOf(VeskOpRename, data_ + "/moved.txt"),
                  1);
        // Each names the thread that sent the request, as if it had done the work itself.
        const auto self = static_cast<std::uint32_t>(getpid());
        const auto thread = static_cast<std::uint32_t>(gettid());
        EXPECT_TRUE(AllBy(data_ + "/above.txt", self, thread));
        EXPECT_TRUE(AllBy(data_ + "/moved.txt", self, thread));
        // A marker after both: once it is heard, anything of the first open would have been too.
        std::ofstream(data_ + "/marker.txt") << "x";
        EXPECT_TRUE(WaitUntil([&] { return CreatesOf(data_ + "/marker.txt") >= 1; }, 30s));
        EXPECT_EQ(CreatesOf(data_ + "/below.txt"), 0);
        EXPECT_EQ(RecordsOf(VeskOpWrite, data_ + "/below.txt"), 0);
        // The pass is torn down by hand, and initialized_ is reset so TearDown does not
        // uninitialize twice. Clearing the records lets the second pass count from zero.
        VeskUninitialize();
        initialized_ = false;
        ASSERT_TRUE(VeskUnload());
        std::lock_guard lock(g_lock);
        g_records.clear();
    }
}

// An id is the inode number the information query answers; an open by it finds the file wherever
// it lies on the volume, observed or interposed.
TEST_F(HostFileServicesTest, AnOpenByIdOpensTheFileOfThatInode) {
    for (const bool interposed : {true, false}) {
        SCOPED_TRACE(interposed ? "interposed" : "observed");
        data_ = root_ + (interposed ? "/interposed" : "/observed");
        fs::create_directories(data_ + "/deep/er");
        std::ofstream(data_ + "/deep/er/found.txt") << "by id";
        std::ofstream(data_ + "/deep/other.txt") << "not this";
        if (!Load(interposed)) {
            if (interposed) {
                FAIL() << VeskGetErrorCode();
            }
            GTEST_SKIP() << "this machine cannot observe: " << VeskGetErrorCode();
        }
        struct stat st {};
        ASSERT_EQ(stat((data_ + "/deep/er/found.txt").c_str(), &st), 0);
        std::uint32_t handle = 0;
        // The 64-bit inode is passed as its low 32 bits, then its high 32 bits.
        ASSERT_TRUE(VeskIoOpenById(&handle, nullptr, static_cast<std::uint32_t>(st.st_ino),
                                   static_cast<std::uint32_t>(st.st_ino >> 32), 0x120089, 3, 7,
                                   0, 0))
            << VeskGetErrorCode();
        char text[16] = {};
        std::uint32_t read = 0;
        ASSERT_TRUE(VeskIoRead(handle, text, sizeof text, 0, 0, 0, &read)) << VeskGetErrorCode();
        EXPECT_EQ(std::string(text, read), "by id");
        VeskIoClose(&handle);
        // An id no file of the volume has.
        ASSERT_EQ(stat(data_.c_str(), &st), 0);
        // The id 0x7FFFFFFF_FFFFFFF0 is expected to match no file, and the open fails with error
        // 87.
        EXPECT_FALSE(VeskIoOpenById(&handle, nullptr, 0xFFFFFFF0u, 0x7FFFFFFF, 0x120089, 3, 7, 0,
                                    0));
        EXPECT_EQ(VeskGetErrorCode(), 87u);
        ASSERT_TRUE(VeskUnload());
        // An id names no volume: one volume at a time.
        EXPECT_EQ(std::system((std::string(VESK_HOST_PROGRAM) + " volumes remove " + data_ +
                               " >/dev/null")
                                  .c_str()),
                  0);
    }
}

// Below the driver an interposed volume's files change in the directory underneath its mount: what
// the mount shows must follow at once, as a plain directory's would, though the kernel had just
// looked (and cached what it saw, the absence of a name included).
TEST_F(HostFileServicesTest, ChangesBelowTheDriverShowThroughTheMountAtOnce) {
    ASSERT_TRUE(Load(true)) << VeskGetErrorCode();
    const std::string name = data_ + "/below.txt";
    struct stat st {};
    // This first stat fails on purpose, so the kernel has looked up the name and found it absent
    // before the file is made below.
    ASSERT_NE(stat(name.c_str(), &st), 0) << "not there yet";
    // Every change below goes to the directory under the mount, while each stat here goes through
    // data_. Each stat must show the change right after the call.
    std::uint32_t handle = Create("below.txt", 4, VeskIoBelowFilter);
    ASSERT_EQ(stat(name.c_str(), &st), 0) << "made below";
    EXPECT_EQ(st.st_size, 0);
    std::uint32_t written = 0;
    ASSERT_TRUE(VeskIoWrite(handle, "seven!!", 7, 0, 0, 0, &written)) << VeskGetErrorCode();
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 7) << "written below";
    const std::u16string moved = In("moved.txt");
    ASSERT_TRUE(VeskIoMove(handle, moved.c_str(), 0)) << VeskGetErrorCode();
    EXPECT_NE(stat(name.c_str(), &st), 0) << "moved away below";
    ASSERT_EQ(stat((data_ + "/moved.txt").c_str(), &st), 0) << "moved here below";
    EXPECT_EQ(ReadFile(data_ + "/moved.txt"), "seven!!");
    ASSERT_TRUE(VeskIoDelete(&handle)) << VeskGetErrorCode();
    EXPECT_NE(stat((data_ + "/moved.txt").c_str(), &st), 0) << "deleted below";
    // After the move and the delete, nothing of the file is left, under either name.
    EXPECT_TRUE(fs::is_empty(data_));
}

TEST_F(HostFileServicesTest, AClientThatLeavesWithOpenHandlesLeavesNoDescriptorInTheHost) {
    ASSERT_TRUE(Load(true)) << VeskGetErrorCode();
    // Once with a request, so that the host's lasting descriptors (its port threads') exist.
    std::uint32_t warm = Create("warm.txt", 4);
    ASSERT_TRUE(VeskIoClose(&warm));
    const int host = HostPid();
    ASSERT_GT(host, 0);
    const int before = CountDescriptors(host);

    // The opened pipe carries the child's result to the parent, and the release pipe keeps the
    // child alive, handles still open, while the parent counts.
    int opened[2], release[2];
    ASSERT_EQ(pipe(opened), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    // The child opens three files through the library and reports whether all three opened. It
    // then waits for the parent's go-ahead.
    if (child == 0) {
        std::uint32_t handles[3] = {};
        bool ok = true;
        for (int i = 0; i < 3; ++i) {
            const std::u16string path = In("left-" + std::to_string(i) + ".txt");
            ok = ok && VeskIoCreate(&handles[i], nullptr, path.c_str(), 0x1F01FF, 4, 7, 0, 0);
        }
        const char answer = ok ? 'y' : 'n';
        (void)!write(opened[1], &answer, 1);
        char go;
        (void)!read(release[0], &go, 1);
        // _exit runs no destructors or atexit handlers, so the child never closes its handles.
        // Cleaning them up is left to the host.
        _exit(0);  // with all three still open
    }
    char answer = 0;
    ASSERT_EQ(read(opened[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
    const int holding = CountDescriptors(host);
    // The host holds at least one more descriptor for each of the child's open files.
    EXPECT_GE(holding, before + 3) << "three open files, at least";
    ASSERT_EQ(write(release[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    int after = -1;
    // Polls for up to 10 s until the host is back at or below the baseline. The last count is kept
    // in after for the failure message.
    EXPECT_TRUE(WaitUntil([&] { return (after = CountDescriptors(host)) <= before; }, 10s))
        << "before " << before << ", while held " << holding << ", after " << after;
    for (int fd : {opened[0], opened[1], release[0], release[1]}) {
        close(fd);
    }
}

TEST_F(HostFileServicesTest, UnloadingWithAServiceHandleOpenClosesItAndLeavesNoMount) {
    ASSERT_TRUE(Load(true)) << VeskGetErrorCode();
    std::uint32_t handle = Create("open-at-unload.txt", 4);
    ASSERT_TRUE(VeskIoWrite(handle, "x", 1, 0, 0, 0, nullptr));
    // The handle is left open on purpose while unloading, and the byte already written must still
    // be in the file afterwards.
    ASSERT_TRUE(VeskUnload()) << VeskGetErrorCode();
    EXPECT_EQ(ReadFile(data_ + "/open-at-unload.txt"), "x");
    EXPECT_FALSE(VeskIoFlush(handle)) << "the handle went with the host";
    // Either the close succeeds, or it fails and leaves the handle nonzero. A close that fails and
    // also zeroes the handle does not pass.
    EXPECT_TRUE(VeskIoClose(&handle) || handle != 0);
    // A fresh load must serve new handles even though a handle from the old host was never closed
    // cleanly.
    ASSERT_TRUE(VeskLoad()) << VeskGetErrorCode();
    std::uint32_t again = Create("after.txt", 4);
    EXPECT_NE(again, 0u) << "a new host serves new handles";
    VeskIoClose(&again);
}

TEST_F(HostFileServicesTest, AUserThePortDoesNotAdmitReachesNoService) {
    ASSERT_TRUE(Load(true)) << VeskGetErrorCode();
    std::ofstream(data_ + "/secret.txt") << "root's";
    const pid_t child = fork();
    if (child == 0) {
        // Groups and gid are dropped before uid, because once the uid is 65534 the process may no
        // longer change them. Exit code 10 marks any failure here.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(10);
        }
        std::uint32_t handle = 0;
        const std::u16string path = In("secret.txt");
        // Reading an existing file and making a new one must both fail. Codes 11 and 12 mark which
        // one got through.
        if (VeskIoCreate(&handle, nullptr, path.c_str(), 0x120089, 3, 7, 0, 0)) {
            _exit(11);
        }
        const std::u16string made = In("made-by-stranger.txt");
        if (VeskIoCreate(&handle, nullptr, made.c_str(), 0x1F01FF, 1, 7, 0, 0)) {
            _exit(12);
        }
        // Only error 5 counts as the refusal expected here, and any other code exits with 13.
        _exit(VeskGetErrorCode() == 5 ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 could not become the stranger, 11/12 reached a "
                                          "service, 13 refused with another error than 5";
    // Besides the child's exit code, the directory itself must show that the refused create made
    // nothing.
    EXPECT_FALSE(fs::exists(data_ + "/made-by-stranger.txt"));
}

}  // namespace
