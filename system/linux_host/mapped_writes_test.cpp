// Writes through shared writable mappings of an observed volume's files, on the real kernel: a
// process that changes a file only by storing into a MAP_SHARED mapping (a test program, and
// SQLite's shared index in write-ahead-log mode) is reported with write records that name the
// file, the process and the pages, marked as mapped; a private mapping written to gives none.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "host_test.h"
#include "platform/linux/host_kernel.h"

namespace linux_test {
namespace {

class MappedWritesTest : public ObservedDirectoryTest {
  protected:
    ChildResult Mapping(const std::string& check, const std::string& path) {
        return RunChild({MAPPING_ACTOR, check, path});
    }

    // The process's writes to the file, once a marker process's records are in (the records of
    // the process before it are then in too).
    std::vector<Record> WritesOf(std::uint32_t pid, const std::string& name) {
        const ChildResult marker = RunActor(observed_, {"write marker.txt end", "exit 0"});
        linux_host::DrainObserver();
        (void)WaitFor([&](const std::vector<Record>& all) {
            for (const Record& r : all) {
                if (r.processId == static_cast<std::uint32_t>(marker.pid) &&
                    r.operation == VeskOpClose && r.name == observed_ + "/marker.txt") {
                    return true;
                }
            }
            return false;
        });
        std::vector<Record> writes;
        for (const Record& r : RecordsOf(pid)) {
            if (r.operation == VeskOpWrite && r.name == name) {
                writes.push_back(r);
            }
        }
        return writes;
    }

};

TEST_F(MappedWritesTest, AFileWrittenThroughASharedMappingGetsMarkedWritesOfItsPages) {
    const std::string file = observed_ + "/m.bin";
    std::ofstream(file) << "mapped";
    const ChildResult shared = Mapping("map-shared", file);
    ASSERT_EQ(shared.exitCode, 0) << shared.output;
    const std::vector<Record> writes = WritesOf(static_cast<std::uint32_t>(shared.pid), file);
    ASSERT_EQ(writes.size(), 1u) << "one page, made writable once";
    const Record& w = writes[0];
    EXPECT_NE(Copy(w.data.Transfer.Flags) & VeskTransferMapped, 0u) << Describe(w);
    EXPECT_EQ(Copy(w.data.Transfer.Offset), 0);
    // The page as far as the file reaches: its six bytes, none carried.
    EXPECT_EQ(Copy(w.data.Transfer.Length), 6u) << Describe(w);
    EXPECT_EQ(w.transferred, 6u);
    EXPECT_TRUE(w.bytes.empty());
    EXPECT_EQ(w.status, 0u);
    EXPECT_EQ(w.sid, "S-1-22-1-0");
}

TEST_F(MappedWritesTest, APrivateMappingWrittenToGivesNoWrite) {
    const std::string file = observed_ + "/p.bin";
    std::ofstream(file) << "mapped";
    const ChildResult mapped = Mapping("map-private", file);
    ASSERT_EQ(mapped.exitCode, 0) << mapped.output;
    EXPECT_TRUE(WritesOf(static_cast<std::uint32_t>(mapped.pid), file).empty());
}

// SQLite in write-ahead-log mode keeps its shared index (the "-shm" file) in a shared mapping
// and changes it only by storing into it.
TEST_F(MappedWritesTest, SqliteInWriteAheadLogModeIsSeenChangingItsSharedIndex) {
    const std::string database = observed_ + "/wal.db";
    const ChildResult sqlite = Mapping("sqlite-wal", database);
    ASSERT_EQ(sqlite.exitCode, 0) << sqlite.output;
    const auto pid = static_cast<std::uint32_t>(sqlite.pid);
    const std::vector<Record> index = WritesOf(pid, database + "-shm");
    ASSERT_FALSE(index.empty());
    std::size_t mapped = 0;
    for (const Record& w : index) {
        if ((Copy(w.data.Transfer.Flags) & VeskTransferMapped) != 0) {
            ++mapped;
            EXPECT_EQ(Copy(w.data.Transfer.Offset) % 4096, 0) << Describe(w);
        }
    }
    EXPECT_GT(mapped, 0u);
    // Its log is written with write(2): those records are not marked.
    for (const Record& w : WritesOf(pid, database + "-wal")) {
        EXPECT_EQ(Copy(w.data.Transfer.Flags) & VeskTransferMapped, 0u) << Describe(w);
    }
}

}  // namespace
}  // namespace linux_test
