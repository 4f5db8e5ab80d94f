// Injected operations: the filter's pre- and post-operation callbacks around the file system, and
// safe completion, in place or on the worker thread.
#include <cstddef>

#include "fltmgr_core.h"
#include "platform/fltmgr/buffers.h"
#include "platform/fltmgr/completion.h"
#include "platform/kernel/irql.h"

namespace flt::core {

namespace {

// The operation whose post-operation callback runs on this thread while its read's bytes are
// still deferred.
thread_local Operation* t_deferred = nullptr;

bool IsFastIo(flt::MajorFunction major) {
    switch (major) {
        case flt::MajorFunction::NetworkQueryOpen:
        case flt::MajorFunction::MdlRead:
        case flt::MajorFunction::MdlReadComplete:
        case flt::MajorFunction::PrepareMdlWrite:
        case flt::MajorFunction::MdlWriteComplete:
            return true;
        default:
            return false;
    }
}

// Runs fn at level (never lower than the caller's) and checks the callback came back at it.
template <typename Fn>
auto AtLevel(kernel::KIRQL level, Fn fn) {
    // Records the IRQL before anything changes and raises only when the requested level is higher,
    // so a caller at DISPATCH_LEVEL asking for PASSIVE_LEVEL runs fn at DISPATCH_LEVEL. The level
    // inside is read after any raise, so the check below compares against the level fn was
    // actually entered at.
    const kernel::KIRQL before = kernel::CurrentIrql();
    const bool raise = level > before;
    const kernel::KIRQL old = raise ? kernel::RaiseIrql(level) : before;
    const kernel::KIRQL inside = kernel::CurrentIrql();
    auto result = fn();
    if (kernel::CurrentIrql() != inside) {
        kernel::BugCheck("a callback returned at another IRQL than it was called at");
    }
    // The IRQL is lowered back only if this call raised it; a caller that was already high is left
    // where it was.
    if (raise) {
        kernel::LowerIrql(old);
    }
    return result;
}

// What the file system does besides completing: a successful rename moves the stream's name.
void ApplySideEffects(Operation& op) {
    const flt::IoParameterBlock& iopb = op.iopb;
    // Only a rename that succeeded, and that has a file object, changes the stream's name; every
    // other operation returns with no effect.
    if (iopb.majorFunction != flt::MajorFunction::SetInformation || op.fileObject == nullptr ||
        !kernel::NtSuccess(op.data.ioStatus.status) ||
        iopb.parameters.setInformation.informationClass != flt::FileRenameInformation) {
        return;
    }
    const auto& info = iopb.parameters.setInformation;
    // The fixed header up to fileName must lie within the buffer before fileNameLength can be read
    // from it.
    if (info.infoBuffer == nullptr || info.length < offsetof(flt::RenameInformation, fileName)) {
        return;
    }
    const auto* rename = static_cast<const flt::RenameInformation*>(info.infoBuffer);
    // Because of the check above, this subtraction cannot wrap. For example, if the header took 16
    // bytes and length is 20, only 4 name bytes are present, so a fileNameLength of 6 is rejected.
    if (info.length - offsetof(flt::RenameInformation, fileName) < rename->fileNameLength) {
        return;
    }
    const std::u16string target = DestinationName(op.fileObject, rename->rootDirectory,
                                                  rename->fileName, rename->fileNameLength);
    // An empty destination leaves the name unchanged. The write is made under the manager lock,
    // which every reader of the manager state takes.
    if (!target.empty()) {
        std::lock_guard lock(ManagerState().lock);
        op.fileObject->stream->name = target;
    }
}

// Thread body that runs posted completions one at a time, in the order they were posted.
void WorkerLoop() {
    for (;;) {
        std::unique_ptr<PostedCompletion> item;
        {
            std::unique_lock lock(ManagerState().lock);
            ManagerState().changed.wait(lock, [] { return ManagerState().workerStop || !ManagerState().posted.empty(); });
            // Once woken with an empty queue, stop was requested. Items posted before the stop are
            // still run first, because the wait only finishes while the queue holds items.
            if (ManagerState().posted.empty()) {
                return;
            }
            item = std::move(ManagerState().posted.front());
            ManagerState().posted.pop_front();
        }
        // The routine runs outside the manager lock, so it may call back into the manager.
        // PASSIVE_LEVEL never raises, so AtLevel here only checks that the routine returns at the
        // level it was entered.
        AtLevel(kernel::PASSIVE_LEVEL, [&] {
            return item->routine(&item->data, &item->objects, item->completionContext, item->flags);
        });
        // Frees the descriptors that DoCompletionProcessingWhenSafe moved over to this posted
        // copy.
        FreeLockedMdls(&item->data);
        std::lock_guard lock(ManagerState().lock);
        // Lowering the count and notifying lets UnregisterFilter, which waits for
        // postedCompletions to reach zero, go on.
        --item->filter->postedCompletions;
        ManagerState().changed.notify_all();
    }
}

}  // namespace

// Entry point of the worker thread, which DoCompletionProcessingWhenSafe starts on demand.
void RunWorker() {
    WorkerLoop();
}

// The volume is taken from the file, so file must not be null.
Operation::Operation(flt::MajorFunction major, flt::FileObject* file)
    : volume(file->volume), fileObject(file) {
    iopb.majorFunction = major;
    // data.iopb points into this same Operation. A copied Operation's data would still point at
    // the original's parameter block.
    data.iopb = &iopb;
    data.flags = IsFastIo(major) ? flt::kFlagFastIo : flt::kFlagIrpOperation;
}

// A volume-level operation: no file object is set here.
Operation::Operation(flt::MajorFunction major, flt::Volume* onVolume) : volume(onVolume) {
    iopb.majorFunction = major;
    data.iopb = &iopb;
    data.flags = IsFastIo(major) ? flt::kFlagFastIo : flt::kFlagIrpOperation;
}

// Runs one operation through the volume's attached filter. The sequence is: the pre-operation
// callback at preIrql, then the file system, then the rename side effect, then the post-operation
// callback at postIrql, which runs only if the pre callback asked for it. The result is
// NotFiltered, NoCallback, Completed or Posted.
Outcome RunOperation(Operation& op) {
    op.iopb.targetFileObject = op.fileObject;
    const bool onDemand = op.volume != nullptr && op.volume->threadOnDemand;
    if (op.data.thread == nullptr && !onDemand) {
        op.data.thread = kernel::CurrentThread();
    }
    flt::Instance* instance = BeginCallback(op.volume);
    const flt::OperationRegistration* registration =
        instance != nullptr ? instance->filter->OperationFor(op.iopb.majorFunction) : nullptr;
    // This covers both no instance at all and a filter with no registration for this major
    // function. BeginCallback counted the second case, so EndCallback is still owed.
    if (registration == nullptr) {
        // The status is seeded with the scripted final status and information. The file-system
        // step may overwrite it.
        op.data.ioStatus = {op.finalStatus, op.information};
        if (op.fileSystem) {
            op.fileSystem(op.data);
        }
        ApplySideEffects(op);
        if (instance != nullptr) {
            EndCallback(instance);
        }
        return Outcome::NotFiltered;
    }
    op.iopb.targetInstance = instance;
    const flt::RelatedObjects objects{instance->filter, op.volume, instance, op.fileObject};

    // The pre callback sets context, and the post callback receives it.
    void* context = nullptr;
    // A missing pre callback counts as SuccessNoCallback, so a registered post callback is skipped
    // too.
    const flt::PreopStatus pre =
        registration->pre == nullptr
            ? flt::PreopStatus::SuccessNoCallback
            : AtLevel(op.preIrql, [&] { return registration->pre(&op.data, &objects, &context); });

    if (op.data.thread == nullptr && pre == flt::PreopStatus::SuccessWithCallback) {
        // Found before the operation runs: a thread whose process ends right after it (its
        // last close) is still there to be read.
        op.data.thread = kernel::CurrentThread();
    }
    // The file system runs whatever the pre callback returned.
    op.data.ioStatus = {op.finalStatus, op.information};
    if (op.fileSystem) {
        op.fileSystem(op.data);
    }
    ApplySideEffects(op);

    Outcome outcome = Outcome::NoCallback;
    if (pre == flt::PreopStatus::SuccessWithCallback && registration->post != nullptr) {
        const std::uint32_t flags = op.draining ? flt::kPostopDraining : 0;
        // The outer value is saved and restored so that an operation run from inside this post
        // callback cannot clear or replace the deferral. The deferral is armed only while a fill
        // routine exists and has not run yet.
        Operation* const outer = t_deferred;
        t_deferred = op.deferred.fill != nullptr && !op.deferred.filled ? &op : nullptr;
        const flt::PostopStatus post = AtLevel(
            op.postIrql, [&] { return registration->post(&op.data, &objects, context, flags); });
        t_deferred = outer;
        // MoreProcessingRequired, including the status that DoCompletionProcessingWhenSafe sets
        // when it posts, is reported as Posted.
        outcome = post == flt::PostopStatus::MoreProcessingRequired ? Outcome::Posted
                                                                    : Outcome::Completed;
    }
    // Frees the descriptors that LockUserBuffer locked for op.data. If they were handed to a
    // posted copy, nothing is found here.
    FreeLockedMdls(&op.data);
    EndCallback(instance);
    return outcome;
}

// Returns true when this thread has no pending deferral for this very callback data. Otherwise it
// disarms the deferral and marks it filled before calling fill, so fill runs at most once, and it
// returns fill's result.
bool FillDeferredBytes(const flt::CallbackData* data) {
    Operation* const op = t_deferred;
    if (op == nullptr || &op->data != data) {
        return true;
    }
    t_deferred = nullptr;
    op->deferred.filled = true;
    return op->deferred.fill(op->deferred.context);
}

// The vector is moved out under the lock and destroyed when the function returns, so the
// descriptors are freed outside the manager lock.
void FreeLockedMdls(const flt::CallbackData* data) {
    std::vector<std::unique_ptr<flt::Mdl>> mdls;
    {
        std::lock_guard lock(ManagerState().lock);
        auto it = ManagerState().lockedMdls.find(data);
        if (it == ManagerState().lockedMdls.end()) {
            return;
        }
        mdls = std::move(it->second);
        ManagerState().lockedMdls.erase(it);
    }
}

// Signals stop and joins. The worker first drains everything already posted.
State::~State() {
    {
        std::lock_guard guard(lock);
        workerStop = true;
        changed.notify_all();
    }
    if (worker.joinable()) {
        worker.join();
    }
}

// Stops and joins the worker, then clears workerStop. After the join the thread is no longer
// joinable, so the next posted completion starts a fresh worker.
void StopWorker() {
    {
        std::lock_guard lock(ManagerState().lock);
        ManagerState().workerStop = true;
        ManagerState().changed.notify_all();
    }
    if (ManagerState().worker.joinable()) {
        ManagerState().worker.join();
    }
    std::lock_guard lock(ManagerState().lock);
    ManagerState().workerStop = false;
}

}  // namespace flt::core

namespace flt {

using namespace flt::core;

// Returns false when nothing was done. Refuse always declines. Automatic below DISPATCH_LEVEL runs
// the routine inline and stores its status. Automatic at or above DISPATCH_LEVEL declines fast
// I/O. Every other case is copied and posted to the worker, with status set to
// MoreProcessingRequired.
bool DoCompletionProcessingWhenSafe(CallbackData* data, const RelatedObjects* objects,
                                    void* completionContext, std::uint32_t flags,
                                    SafePostCallback routine, PostopStatus* status) {
    SafeCompletion mode;
    {
        std::lock_guard lock(ManagerState().lock);
        mode = ManagerState().completionMode;
    }
    // The mode was read under the lock; the decision below uses that snapshot.
    if (mode == SafeCompletion::Refuse) {
        return false;
    }
    const bool high = kernel::CurrentIrql() >= kernel::DISPATCH_LEVEL;
    if (mode == SafeCompletion::Automatic && !high) {
        *status = routine(data, objects, completionContext, flags);
        return true;
    }
    if (mode == SafeCompletion::Automatic && (data->flags & kFlagFastIo) != 0) {
        return false;  // fast I/O cannot be posted
    }
    // The posted copy is read on another thread, after the file system's step has moved on.
    if (!FillDeferredBytes(data)) {
        return false;
    }
    auto item = std::make_unique<PostedCompletion>();
    item->iopb = *data->iopb;
    // The posted data is repointed at its own copy of the parameter block, so it never refers to
    // the caller's block once that has returned.
    item->data = *data;
    item->data.iopb = &item->iopb;
    item->objects = *objects;
    item->completionContext = completionContext;
    item->flags = flags;
    item->routine = routine;
    item->filter = objects->filter;
    {
        std::lock_guard lock(ManagerState().lock);
        // Descriptors locked for the operation so far now belong to the posted copy.
        auto it = ManagerState().lockedMdls.find(data);
        // The descriptors are rekeyed to the posted data. The FreeLockedMdls at the end of
        // RunOperation then finds none, and the worker frees them after the routine has run.
        if (it != ManagerState().lockedMdls.end()) {
            ManagerState().lockedMdls[&item->data] = std::move(it->second);
            ManagerState().lockedMdls.erase(it);
        }
        // The count is raised under the same lock as the push, so UnregisterFilter cannot see zero
        // while this item is queued.
        ++objects->filter->postedCompletions;
        ManagerState().posted.push_back(std::move(item));
        if (!ManagerState().worker.joinable()) {
            ManagerState().worker = std::thread(RunWorker);
        }
        ManagerState().changed.notify_all();
    }
    *status = PostopStatus::MoreProcessingRequired;
    return true;
}

// For a read or write, any deferred bytes are filled first, and a failed fill returns
// STATUS_UNSUCCESSFUL. The MDL pseudo-operations have no buffer, only a chain. Any other major
// function returns STATUS_INVALID_PARAMETER and leaves the outputs untouched.
NTSTATUS DecodeParameters(CallbackData* data, Mdl** mdl, void** buffer, std::uint32_t* length) {
    IoParameterBlock& iopb = *data->iopb;
    switch (iopb.majorFunction) {
        case MajorFunction::Read:
        case MajorFunction::Write:
            if (!FillDeferredBytes(data)) {
                return kernel::STATUS_UNSUCCESSFUL;
            }
            *mdl = iopb.parameters.transfer.mdlAddress;
            *buffer = iopb.parameters.transfer.buffer;
            *length = iopb.parameters.transfer.length;
            return kernel::STATUS_SUCCESS;
        case MajorFunction::MdlRead:
        case MajorFunction::MdlReadComplete:
        case MajorFunction::PrepareMdlWrite:
        case MajorFunction::MdlWriteComplete:
            *mdl = iopb.parameters.mdlTransfer.mdlChain;
            *buffer = nullptr;
            *length = iopb.parameters.mdlTransfer.length;
            return kernel::STATUS_SUCCESS;
        default:
            return kernel::STATUS_INVALID_PARAMETER;
    }
}

// Gives a read or write a descriptor for its buffer. An existing descriptor is kept as it is. A
// new one is recorded under this data, so FreeLockedMdls frees it when RunOperation or the worker
// finishes.
NTSTATUS LockUserBuffer(CallbackData* data) {
    IoParameterBlock& iopb = *data->iopb;
    if (iopb.majorFunction != MajorFunction::Read && iopb.majorFunction != MajorFunction::Write) {
        return kernel::STATUS_INVALID_PARAMETER;
    }
    if (!FillDeferredBytes(data)) {
        return kernel::STATUS_UNSUCCESSFUL;
    }
    TransferParameters& transfer = iopb.parameters.transfer;
    if (transfer.mdlAddress != nullptr) {
        return kernel::STATUS_SUCCESS;
    }
    if (transfer.buffer == nullptr) {
        return kernel::STATUS_INVALID_PARAMETER;
    }
    // The new descriptor starts unmapped; MapLockedPages maps it.
    auto mdl = std::make_unique<Mdl>(Mdl{nullptr, transfer.buffer, transfer.length});
    transfer.mdlAddress = mdl.get();
    std::lock_guard lock(ManagerState().lock);
    ManagerState().lockedMdls[data].push_back(std::move(mdl));
    return kernel::STATUS_SUCCESS;
}

// With failMdlMapping set, returns the current mapping unchanged, which is nullptr for a
// descriptor never mapped. Otherwise maps once to pages and returns that same address on every
// later call.
void* MapLockedPages(Mdl* mdl) {
    {
        std::lock_guard lock(ManagerState().lock);
        if (ManagerState().failMdlMapping) {
            return mdl->mappedSystemVa;
        }
    }
    if (mdl->mappedSystemVa == nullptr) {
        mdl->mappedSystemVa = mdl->pages;
    }
    return mdl->mappedSystemVa;
}

}  // namespace flt
