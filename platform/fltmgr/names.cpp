// File-name information and volume names.
#include <cstring>

#include "fltmgr_core.h"
#include "platform/fltmgr/names.h"
#include "platform/kernel/irql.h"

namespace flt::core {
namespace {

// Records each options value passed to a name query, in call order. Each public query logs before
// checking its arguments, so failed queries are recorded too.
void LogOptions(std::uint32_t options) {
    std::lock_guard lock(ManagerState().lock);
    ManagerState().nameQueryOptions.push_back(options);
}

// A record for the file object's name, with its volume part when the name starts with the
// volume's device name.
kernel::NTSTATUS NameRecord(flt::FileObject* fileObject, std::uint32_t options,
                            kernel::FileNameInformation** name) {
    *name = nullptr;
    std::u16string text;
    {
        std::lock_guard lock(ManagerState().lock);
        if (ManagerState().failNames != 0) {
            return ManagerState().failNames;
        }
        if (fileObject->nameFailure != 0) {
            return fileObject->nameFailure;
        }
        // kNameOpened picks the name the file object was opened by, and falls back to the stream's
        // current name when none was kept. All other options get the stream's name.
        text = (options & flt::kNameOpened) != 0 && !fileObject->openedName.empty()
                   ? fileObject->openedName
                   : fileObject->stream->name;
    }
    const std::u16string& device = fileObject->volume->spec.deviceName;
    // Example: with the device \Device\HarddiskVolume1 (23 characters), the text
    // \Device\HarddiskVolume1\a.txt gives volumeChars 23; a Linux path such as /a.txt gives 0.
    const auto volumeChars =
        static_cast<std::uint16_t>(StartsWithIgnoringCase(text, device) ? device.size() : 0);
    *name = kernel::CreateFileNameInformation(text.data(), static_cast<std::uint16_t>(text.size()),
                                              volumeChars);
    return *name != nullptr ? kernel::STATUS_SUCCESS : kernel::STATUS_INSUFFICIENT_RESOURCES;
}

std::u16string ParentOf(const std::u16string& name) {
    // Only backslashes count. A name with none, such as the Linux path /dir/a, gives an empty
    // parent.
    const std::size_t at = name.rfind(u'\\');
    return at == std::u16string::npos ? std::u16string() : name.substr(0, at);
}

}  // namespace

std::u16string DestinationName(flt::FileObject* fileObject, kernel::Handle* rootDirectory,
                               const char16_t* fileName, std::uint32_t fileNameLength) {
    // Lengths are in bytes. Fewer than one character, or an odd count, means there is no name; 10
    // bytes make a 5-character name.
    if (fileName == nullptr || fileNameLength < sizeof(char16_t) || fileNameLength % 2 != 0) {
        return {};
    }
    const std::u16string given(fileName, fileNameLength / sizeof(char16_t));
    std::lock_guard lock(ManagerState().lock);
    // A root directory handle makes the name relative to that handle's stream. A closed handle, or
    // one that is not a file handle, gives an empty result.
    if (rootDirectory != nullptr) {
        if (!rootDirectory->open || rootDirectory->kind != kernel::Handle::Kind::File) {
            return {};
        }
        return rootDirectory->fileObject->stream->name + u'\\' + given;
    }
    if (IsFullName(given)) {
        return given;  // a full name
    }
    // A relative name with no root is taken as a sibling: stream \V\dir\old with the given name
    // new gives \V\dir\new.
    return ParentOf(fileObject->stream->name) + u'\\' + given;
}

}  // namespace flt::core

namespace flt {

using namespace flt::core;

NTSTATUS GetFileNameInformation(CallbackData* data, std::uint32_t options,
                                kernel::FileNameInformation** name) {
    *name = nullptr;
    // Name queries are allowed only at PASSIVE_LEVEL or APC_LEVEL; any higher level stops the
    // system.
    if (kernel::CurrentIrql() > kernel::APC_LEVEL) {
        kernel::BugCheck("file-name query above APC_LEVEL");
    }
    LogOptions(options);
    if (data->iopb->targetFileObject == nullptr) {
        return kernel::STATUS_INVALID_PARAMETER;
    }
    return NameRecord(data->iopb->targetFileObject, options, name);
}

NTSTATUS GetDestinationFileNameInformation(Instance*, FileObject* fileObject,
                                           kernel::Handle* rootDirectory, const char16_t* fileName,
                                           std::uint32_t fileNameLength, std::uint32_t options,
                                           kernel::FileNameInformation** name) {
    *name = nullptr;
    if (kernel::CurrentIrql() > kernel::APC_LEVEL) {
        kernel::BugCheck("file-name query above APC_LEVEL");
    }
    LogOptions(options);
    {
        // The injected destination failure is checked before the file object, so it is returned
        // even when the file object is null.
        std::lock_guard lock(ManagerState().lock);
        if (ManagerState().failDestinationNames != 0) {
            return ManagerState().failDestinationNames;
        }
    }
    if (fileObject == nullptr) {
        return kernel::STATUS_INVALID_PARAMETER;
    }
    const std::u16string target =
        DestinationName(fileObject, rootDirectory, fileName, fileNameLength);
    // An empty result means the name could not be resolved. It, and any name longer than 0x7FFE
    // characters, is rejected as invalid.
    if (target.empty() || target.size() > 0x7FFE) {
        return kernel::STATUS_OBJECT_NAME_INVALID;
    }
    const std::u16string& device = fileObject->volume->spec.deviceName;
    const auto volumeChars =
        static_cast<std::uint16_t>(StartsWithIgnoringCase(target, device) ? device.size() : 0);
    *name = kernel::CreateFileNameInformation(
        target.data(), static_cast<std::uint16_t>(target.size()), volumeChars);
    return *name != nullptr ? kernel::STATUS_SUCCESS : kernel::STATUS_INSUFFICIENT_RESOURCES;
}

// Unlike the callback-data query, this one takes the file object directly and does not check the
// IRQL.
NTSTATUS GetFileNameInformationUnsafe(FileObject* fileObject, Instance*, std::uint32_t options,
                                      kernel::FileNameInformation** name) {
    *name = nullptr;
    LogOptions(options);
    if (fileObject == nullptr) {
        return kernel::STATUS_INVALID_PARAMETER;
    }
    return NameRecord(fileObject, options, name);
}

NTSTATUS GetVolumeName(Volume* volume, kernel::UnicodeString* name) {
    if (volume->nameFailure != 0) {
        return volume->nameFailure;
    }
    const std::u16string& device = volume->spec.deviceName;
    const auto bytes = static_cast<std::uint16_t>(device.size() * sizeof(char16_t));
    // When there is no buffer or it is too small, Length reports the bytes needed and nothing is
    // copied. For example, the default 23-character device name needs 46 bytes.
    if (name->Buffer == nullptr || name->MaximumLength < bytes) {
        name->Length = bytes;
        return kernel::STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(name->Buffer, device.data(), bytes);
    name->Length = bytes;
    return kernel::STATUS_SUCCESS;
}

}  // namespace flt

