// The simulated file system below the filters: a record of every kernel request and the answers
// a test chose.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "file_system.h"
#include "sim_fltmgr.h"

namespace sim {

namespace {

using Kind = FileRequest::Kind;

// One stored answer: the status to return, the bytes CopyOut hands to reads, queries and control
// codes, and the information value that opens and answered writes report.
struct Reply {
    kernel::NTSTATUS status;
    std::vector<std::uint8_t> output;
    std::uint64_t information;
};

// The handle Open hands back. It carries the current name so every later request on it is recorded
// under that name, and Close deletes it.
struct OpenFile {
    std::u16string name;
};

// All state sits behind one mutex. Each entry point first builds a FileRequest, then Record
// appends it and picks the answer under the lock, so recorded order matches the order answers were
// chosen.
class RecordingFileSystem final : public flt::core::FileSystem {
  public:
    std::mutex mutex;
    std::vector<FileRequest> requests;                          // protected by mutex
    std::map<std::pair<Kind, std::uint32_t>, Reply> answers;    // protected by mutex
    std::map<std::int64_t, std::u16string> fileIdNames;         // protected by mutex
    // Raised only by a successful Open and lowered by each Close, so a failed open leaves it
    // unchanged.
    int openFiles = 0;                                          // protected by mutex

    bool PassesFilters(flt::Volume*, bool) override { return false; }

    // Looks the id up among the names given by SetFileIdName. An unknown id fails with
    // STATUS_OBJECT_NAME_NOT_FOUND and leaves *name untouched.
    kernel::NTSTATUS NameOfFileId(flt::Volume*, std::int64_t fileId,
                                  std::u16string* name) override {
        std::lock_guard lock(mutex);
        auto found = fileIdNames.find(fileId);
        if (found == fileIdNames.end()) {
            return kernel::STATUS_OBJECT_NAME_NOT_FOUND;
        }
        *name = found->second;
        return kernel::STATUS_SUCCESS;
    }

    // The request is recorded even when it fails. Only on success is an OpenFile allocated and
    // counted, so a failed open gives the caller no handle to close. Opens are answered by code 0
    // (or kAnyCode), and information defaults to 1.
    kernel::NTSTATUS Open(const flt::core::OpenRequest& request, void** file,
                          std::uint64_t* information, std::uint32_t*) override {
        FileRequest r;
        r.kind = Kind::Open;
        r.name = request.name;
        r.parameters = request.parameters;
        r.objectAttributes = request.objectAttributes;
        r.flags = request.flags;
        const Reply reply = Record(std::move(r), 0);
        if (!kernel::NtSuccess(reply.status)) {
            return reply.status;
        }
        std::lock_guard lock(mutex);
        ++openFiles;
        *file = new OpenFile{request.name};
        *information = reply.information;
        return reply.status;
    }

    // The name is recorded from the handle before it is freed, so the handle must not be used
    // after this call.
    void Close(void* file) override {
        auto* open = static_cast<OpenFile*>(file);
        FileRequest r;
        r.kind = Kind::Close;
        r.name = open->name;
        Record(std::move(r), 0);
        std::lock_guard lock(mutex);
        --openFiles;
        delete open;
    }

    kernel::NTSTATUS Read(void* file, const std::int64_t* byteOffset, std::uint32_t length,
                          void* buffer, std::uint32_t flags, std::uint32_t* done) override {
        FileRequest r = On(file, Kind::Read);
        r.hasOffset = byteOffset != nullptr;
        r.offset = byteOffset != nullptr ? *byteOffset : 0;
        r.length = length;
        r.flags = flags;
        // Without an answer the output is empty, so done is 0 even though the status is success.
        // An answer with 10 bytes to a 4-byte read copies 4 and reports 4.
        const Reply reply = Record(std::move(r), 0);
        *done = CopyOut(reply, buffer, length);
        return reply.status;
    }

    kernel::NTSTATUS Write(void* file, const std::int64_t* byteOffset, std::uint32_t length,
                           const void* buffer, std::uint32_t flags, std::uint32_t* done) override {
        FileRequest r = On(file, Kind::Write);
        r.hasOffset = byteOffset != nullptr;
        r.offset = byteOffset != nullptr ? *byteOffset : 0;
        r.length = length;
        r.flags = flags;
        r.input.assign(static_cast<const std::uint8_t*>(buffer),
                       static_cast<const std::uint8_t*>(buffer) + length);
        // Tells whether a stored answer was found. Without one, a successful write reports all
        // length bytes; with one, it reports the answer's information cut to 32 bits; any failure
        // reports 0. Example: an unanswered 512-byte write gives 512, and an answer with
        // information 100 gives 100.
        bool answered;
        const Reply reply = Record(std::move(r), 0, &answered);
        // Told: the answer's information is the count written.
        *done = kernel::NtSuccess(reply.status)
                    ? (answered ? static_cast<std::uint32_t>(reply.information) : length)
                    : 0;
        return reply.status;
    }

    kernel::NTSTATUS SetInformation(void* file, const void* buffer, std::uint32_t length,
                                    std::uint32_t informationClass,
                                    const std::u16string& destination) override {
        FileRequest r = On(file, Kind::SetInformation);
        r.code = informationClass;
        r.length = length;
        r.input.assign(static_cast<const std::uint8_t*>(buffer),
                       static_cast<const std::uint8_t*>(buffer) + length);
        r.destination = destination;
        // Answers are keyed by the information class.
        const Reply reply = Record(std::move(r), informationClass);
        // A successful rename updates the handle's name under the mutex, because On reads it under
        // that same mutex. Later requests on this handle are recorded under the destination.
        if (kernel::NtSuccess(reply.status) && informationClass == flt::FileRenameInformation) {
            std::lock_guard lock(mutex);
            static_cast<OpenFile*>(file)->name = destination;
        }
        return reply.status;
    }

    kernel::NTSTATUS QueryInformation(void* file, void* buffer, std::uint32_t length,
                                      std::uint32_t informationClass,
                                      std::uint32_t* returned) override {
        FileRequest r = On(file, Kind::QueryInformation);
        r.code = informationClass;
        r.length = length;
        // Keyed by the information class. The byte count reported back never exceeds the buffer
        // length.
        const Reply reply = Record(std::move(r), informationClass);
        *returned = CopyOut(reply, buffer, length);
        return reply.status;
    }

    kernel::NTSTATUS FsControl(void* file, std::uint32_t controlCode, const void* input,
                               std::uint32_t inputLength, void* output,
                               std::uint32_t outputLength, std::uint32_t* returned) override {
        FileRequest r = On(file, Kind::FsControl);
        r.code = controlCode;
        r.length = outputLength;
        // Input is copied only when a pointer is given, so a null input is recorded as empty
        // whatever inputLength says. Answers are keyed by the control code.
        if (input != nullptr) {
            r.input.assign(static_cast<const std::uint8_t*>(input),
                           static_cast<const std::uint8_t*>(input) + inputLength);
        }
        const Reply reply = Record(std::move(r), controlCode);
        *returned = CopyOut(reply, output, outputLength);
        return reply.status;
    }

    kernel::NTSTATUS Tag(void* file, std::uint32_t tag, const std::uint8_t* guid, const void* data,
                         std::uint16_t dataLength) override {
        FileRequest r = On(file, Kind::Tag);
        r.code = tag;
        // The GUID is read as exactly 16 bytes when present. The reparse tag is both recorded as
        // the code and used to pick the answer.
        if (guid != nullptr) {
            r.guid.assign(guid, guid + 16);
        }
        r.input.assign(static_cast<const std::uint8_t*>(data),
                       static_cast<const std::uint8_t*>(data) + dataLength);
        return Record(std::move(r), tag).status;
    }

    kernel::NTSTATUS Untag(void* file, std::uint32_t tag, const std::uint8_t* guid) override {
        FileRequest r = On(file, Kind::Untag);
        r.code = tag;
        if (guid != nullptr) {
            r.guid.assign(guid, guid + 16);
        }
        return Record(std::move(r), tag).status;
    }

    // Carries only the handle's name and is answered by code 0.
    kernel::NTSTATUS Flush(void* file) override { return Record(On(file, Kind::Flush), 0).status; }

    kernel::NTSTATUS SetSecurity(void* file, std::uint32_t securityInformation,
                                 const void* descriptor, std::uint32_t length,
                                 bool byPointer) override {
        FileRequest r = On(file, Kind::SetSecurity);
        r.code = securityInformation;
        r.input.assign(static_cast<const std::uint8_t*>(descriptor),
                       static_cast<const std::uint8_t*>(descriptor) + length);
        r.byPointer = byPointer;
        // The recorded code is the security information, but the answer is picked by code 1 when
        // byPointer is set and 0 otherwise. Answer must use those codes, or kAnyCode, to reach
        // SetSecurity.
        return Record(std::move(r), byPointer ? 1 : 0).status;
    }

  private:
    // Copies the handle's current name under the mutex. The caller fills in the fields for its
    // kind and passes the result to Record.
    FileRequest On(void* file, Kind kind) {
        FileRequest r;
        r.kind = kind;
        std::lock_guard lock(mutex);
        r.name = static_cast<OpenFile*>(file)->name;
        return r;
    }

    // Stores the request, then looks for an answer for (kind, code) and falls back to (kind,
    // kAnyCode), so a specific code wins over the catch-all. With neither, the reply is success
    // with no output and information 1, and *answered is false. The reply is returned by copy, so
    // it stays valid after the lock is released.
    Reply Record(FileRequest request, std::uint32_t code, bool* answered = nullptr) {
        std::lock_guard lock(mutex);
        const Kind kind = request.kind;
        requests.push_back(std::move(request));
        auto found = answers.find({kind, code});
        if (found == answers.end()) {
            found = answers.find({kind, sim::FileSystem::kAnyCode});
        }
        if (answered != nullptr) {
            *answered = found != answers.end();
        }
        return found != answers.end() ? found->second : Reply{kernel::STATUS_SUCCESS, {}, 1};
    }

    static std::uint32_t CopyOut(const Reply& reply, void* buffer, std::uint32_t length) {
        // Failure statuses copy nothing, but STATUS_BUFFER_OVERFLOW still copies as much as fits.
        // This lets an answer return a partial buffer along with that status.
        if (!kernel::NtSuccess(reply.status) && reply.status != kernel::STATUS_BUFFER_OVERFLOW) {
            return 0;
        }
        const auto n = static_cast<std::uint32_t>(
            std::min<std::size_t>(reply.output.size(), length));
        // Skips memcpy when nothing is copied, so a null buffer with length 0 or an empty output
        // is never touched.
        if (n != 0) {
            std::memcpy(buffer, reply.output.data(), n);
        }
        return n;
    }
};

// A single function-local static, built on first use and shared by the whole process.
// ResetFileSystem and every FileSystem control go through it.
RecordingFileSystem& Recorder() {
    static RecordingFileSystem recorder;
    return recorder;
}

}  // namespace

// Clears the recorded requests, answers and file id names under the mutex, then installs the
// recorder as the core's file system.
void ResetFileSystem() {
    RecordingFileSystem& r = Recorder();
    {
        std::lock_guard lock(r.mutex);
        r.requests.clear();
        r.answers.clear();
        r.fileIdNames.clear();
    }
    flt::core::SetFileSystem(&r);
}

// Returns a copy so the test can inspect it while requests keep arriving.
std::vector<FileRequest> FileSystem::Requests() {
    std::lock_guard lock(Recorder().mutex);
    return Recorder().requests;
}

void FileSystem::ClearRequests() {
    std::lock_guard lock(Recorder().mutex);
    Recorder().requests.clear();
}

// A later Answer for the same kind and code replaces the earlier one. Code kAnyCode stores the
// fallback for the kind.
void FileSystem::Answer(FileRequest::Kind kind, std::uint32_t code, kernel::NTSTATUS status,
                        std::vector<std::uint8_t> output, std::uint64_t information) {
    std::lock_guard lock(Recorder().mutex);
    Recorder().answers[{kind, code}] = Reply{status, std::move(output), information};
}

// Replaces any name already set for this id.
void FileSystem::SetFileIdName(std::int64_t fileId, const std::u16string& name) {
    std::lock_guard lock(Recorder().mutex);
    Recorder().fileIdNames[fileId] = name;
}

int FileSystem::OpenFiles() {
    std::lock_guard lock(Recorder().mutex);
    return Recorder().openFiles;
}

}  // namespace sim
