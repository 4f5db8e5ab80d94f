// Turns the kernel observer's records into filter operations: each system call on an observed
// volume becomes the operation a FUSE request for it would have been (the same class, parameters
// and final status), run as the thread that made the call at the time it ended. Open files become
// file objects from the open that returned their first descriptor until the close of their last
// one; inodes become streams while a file object of them is open; process records become process
// notifications.
//
// Not thread-safe: the observer's one drain thread owns it, so records run in the order the kernel
// queued them (an open before the reads of its descriptor, a fork before the child's calls).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "descriptor_tables.h"
#include "observed_record.h"

namespace flt {
class FileObject;
class Stream;
class Volume;
}  // namespace flt

namespace linux_observer {

class RecordDispatcher {
  public:
    RecordDispatcher() = default;
    // Every file still open is closed (cleanup, close) as the system's doing.
    ~RecordDispatcher();
    RecordDispatcher(const RecordDispatcher&) = delete;
    RecordDispatcher& operator=(const RecordDispatcher&) = delete;

    // The volume observed at the directory has this slot (the kernel side's numbering).
    void AddVolume(std::uint32_t slot, const std::string& directory, flt::Volume* volume);
    // Closes the files still open on the volume (cleanup, close) and forgets it.
    void RemoveVolume(std::uint32_t slot);

    void Dispatch(const ObservedRecord& record);
    // The distance between the system clock and the records' boot-time clock for the records
    // that follow (linux_kernel::BootTimeDistance, read once per batch); 0: read it per record.
    void SetBootTimeDistance(std::int64_t distance) { bootTimeDistance_ = distance; }

    // Records that concerned a volume but could not be run: a name the kernel cut and nothing
    // could complete.
    std::uint64_t Unnamed() const { return unnamed_; }
    // The same by the record's kind (enum vesk_obs_kind).
    const std::array<std::uint64_t, VESK_OBS_KIND_SLOTS>& UnnamedByKind() const {
        return unnamedByKind_;
    }
    // Open files and streams in use (tests check nothing is kept).
    std::size_t OpenFiles() const { return files_.size(); }
    std::size_t Streams() const { return streams_.size(); }

  private:
    std::int64_t bootTimeDistance_ = 0;
    using InodeKey = std::pair<std::uint64_t, std::uint64_t>;  // slot-qualified device, inode
    struct OpenFile {
        flt::FileObject* fileObject = nullptr;
        std::uint32_t slot = 0;
        InodeKey inode{0, 0};  // the stream's key
        std::string name;  // the name the stream has now
    };
    // A stream kept pinned while files of its inode are open, and a while after (the most recent
    // kKeptStreams), so that a change by name soon after a close (a rename, a chmod) finds the
    // stream and the filter's context on it, as the kernel keeps an inode cached.
    struct KnownStream {
        flt::Stream* stream = nullptr;
        std::uint32_t openFiles = 0;
        std::uint32_t slot = 0;
        std::string name;
        std::uint64_t lastUse = 0;
        // The file has had a second name: the driver then knows the stream by its newest link,
        // so operations by name get a stream of their own with the name the caller used.
        bool severalNames = false;
    };
    struct Target {  // where a path string or a descriptor leads
        bool valid = false;
        std::uint32_t slot = 0;
        std::string name;
        OpenFile* open = nullptr;  // the open file, for operations on a descriptor
    };

    flt::Volume* VolumeOf(std::uint32_t slot) const;
    Target PathTarget(const WalkedPath& base, const PassedString& string);
    Target FileTarget(const ObservedRecord& record, const vesk_obs_file& file);
    Target TargetOf(const ObservedRecord& record, const vesk_obs_file& file);
    OpenFile* Track(const ObservedRecord& record, const vesk_obs_file& file, std::uint32_t slot,
                    const std::string& name);
    void CloseFiles(const std::vector<std::uint64_t>& released);
    flt::FileObject* FileObjectFor(std::uint32_t slot, const std::string& name);
    void Renamed(const std::string& from, const std::string& to, bool exchange);
    void Forget(const InodeKey& key);
    void KeepWithin();
    void CloseFile(std::uint64_t file);

    void Open(const ObservedRecord& record);
    void MakeName(const ObservedRecord& record);
    void Transfer(const ObservedRecord& record);
    void Flush(const ObservedRecord& record);
    void RunMappedWrite(const ObservedRecord& record, flt::FileObject* fileObject);
    void Rename(const ObservedRecord& record, bool link);
    void Unlink(const ObservedRecord& record);
    void Change(const ObservedRecord& record);
    void Mount(const ObservedRecord& record);
    void Process(const ObservedRecord& record);
    void Seed(const ObservedRecord& record);

    std::vector<std::string> directories_;  // by slot; empty: free
    std::vector<flt::Volume*> volumes_;
    DescriptorTables tables_;
    std::unordered_map<std::uint64_t, OpenFile> files_;  // by the kernel's file identity
    std::map<InodeKey, KnownStream> streams_;
    std::map<std::string, InodeKey> byName_;
    std::uint64_t uses_ = 0;
    std::uint64_t unnamed_ = 0;
    std::array<std::uint64_t, VESK_OBS_KIND_SLOTS> unnamedByKind_{};
    std::uint32_t dispatching_ = 0;  // the kind of the record being run
    void CountUnnamed() {
        ++unnamed_;
        ++unnamedByKind_[dispatching_ < VESK_OBS_KIND_SLOTS ? dispatching_ : 0];
    }
};

}  // namespace linux_observer
