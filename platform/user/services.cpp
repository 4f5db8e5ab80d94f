/*
 * Keeps services as keys under the machine registry's Services path and checks rights on the
 * handles that name them. A handle holds only a name and an access mask. Each call opens the
 * registry store again, finds the key through FindService and reads or writes its values. A key
 * counts as a service only when it has a 4-byte "Type" value. While host_control::HostRunning
 * reports a host, DeleteService only sets "DeleteFlag"; RemoveServiceMarkedForDelete removes the
 * key later, or the next CreateService does once no host runs.
 */
#include "platform/user/services.h"

#include <cstring>
#include <vector>

#include "host_lock.h"
#include "platform/user/machine_registry.h"

namespace user {
namespace {

// Rights a caller may ask OpenServiceManager for without IsAdministrator; a single bit outside
// this set sends the request to the administrator check.
constexpr std::uint32_t kReadOnlyManagerRights =
    kScManagerConnect | kScManagerEnumerateService | 0x0010 /* query lock status */;
// The same for OpenService: with only these bits a non-administrator gets a handle, and any other
// bit, such as kServiceDelete, needs IsAdministrator.
constexpr std::uint32_t kReadOnlyServiceRights =
    kServiceQueryConfig | kServiceQueryStatus | 0x0008 /* enumerate dependents */ |
    0x0080 /* interrogate */ | 0x20000 /* read control */;
// Counted in UTF-16 units: 256 characters pass ValidName, 257 fail.
constexpr std::size_t kMaxServiceNameChars = 256;

// ServiceKey appends the name to a backslash-separated path, so a separator would name a deeper
// key, and a zero would end the name early.
bool ValidName(std::u16string_view name) {
    if (name.empty() || name.size() > kMaxServiceNameChars) {
        return false;
    }
    for (char16_t c : name) {
        if (c == u'\\' || c == u'/' || c == 0) {
            return false;
        }
    }
    return true;
}

// UTF-16 units in host byte order plus a 2-byte zero terminator: u"ab" gives 6 bytes, and an empty
// text gives just the 2 zero bytes. The copy is skipped for an empty view, whose data pointer may
// be null.
std::vector<std::uint8_t> StringData(std::u16string_view text) {
    std::vector<std::uint8_t> data((text.size() + 1) * 2, 0);
    if (!text.empty()) {
        std::memcpy(data.data(), text.data(), text.size() * 2);
    }
    return data;
}

std::vector<std::uint8_t> DwordData(std::uint32_t value) {
    std::vector<std::uint8_t> data(4);
    std::memcpy(data.data(), &value, 4);
    return data;
}

// Fails when the value is missing or not exactly 4 bytes long; *value is then left as it was.
bool ReadDword(registry::RegistryStore& store, registry::KeyId key, std::u16string_view name,
               std::uint32_t* value) {
    registry::Value read;
    if (store.QueryValue(key, name, &read) != registry::Result::Ok || read.data.size() != 4) {
        return false;
    }
    std::memcpy(value, read.data.data(), 4);
    return true;
}

// An odd byte count drops its last byte (size / 2 units). The text stops at the first zero, which
// removes the terminator StringData writes. A missing value reads as empty.
std::u16string ReadString(registry::RegistryStore& store, registry::KeyId key,
                          std::u16string_view name) {
    registry::Value read;
    if (store.QueryValue(key, name, &read) != registry::Result::Ok) {
        return {};
    }
    std::u16string text(read.data.size() / 2, u'\0');
    if (!text.empty()) {
        std::memcpy(text.data(), read.data.data(), text.size() * 2);
    }
    const std::size_t end = text.find(u'\0');
    if (end != std::u16string::npos) {
        text.resize(end);
    }
    return text;
}

// The service's key when it exists and is a service (it has a "Type").
std::uint32_t FindService(registry::RegistryStore* store, std::u16string_view name,
                          registry::KeyId* key) {
    // Every failure gives the same error: no store, no key, or a key without a 4-byte "Type". *key
    // may already be set when only the Type read fails.
    std::uint32_t type = 0;
    if (store == nullptr ||
        store->OpenKey(registry::kRootKey, MachineKeyPath(ServiceKey(name)), key) !=
            registry::Result::Ok ||
        !ReadDword(*store, *key, u"Type", &type)) {
        return kErrorServiceDoesNotExist;
    }
    return 0;
}

// A missing or malformed DeleteFlag means not marked; only a nonzero 4-byte value marks the
// service.
bool MarkedForDelete(registry::RegistryStore& store, registry::KeyId key) {
    std::uint32_t flag = 0;
    return ReadDword(store, key, u"DeleteFlag", &flag) && flag != 0;
}

}  // namespace

std::u16string ServiceKey(std::u16string_view name) {
    return u"System\\CurrentControlSet\\Services\\" + std::u16string(name);
}

// Only records the requested rights and reads no registry, so it succeeds before any registry
// exists. Later calls check the recorded mask.
std::uint32_t OpenServiceManager(std::uint32_t access, ServiceManagerHandle* manager) {
    if ((access & ~kReadOnlyManagerRights) != 0 && !IsAdministrator()) {
        return kErrorServiceAccessDenied;
    }
    manager->access = access;
    return 0;
}

std::uint32_t CreateService(const ServiceManagerHandle& manager, std::u16string_view name,
                            std::uint32_t access, const ServiceConfig& config,
                            ServiceHandle* service) {
    // Checked against the rights recorded by OpenServiceManager, before the name, so a manager
    // without this bit is refused even for an invalid name.
    if ((manager.access & kScManagerCreateService) == 0) {
        return kErrorServiceAccessDenied;
    }
    if (!ValidName(name)) {
        return kErrorServiceInvalidName;
    }
    std::unique_ptr<registry::RegistryStore> store;
    std::uint32_t error = OpenMachineRegistryForWrite(&store);
    if (error != 0) {
        return error;
    }
    registry::KeyId key = 0;
    // The key exists and has a Type, so it is a service, possibly one only marked for deletion.
    if (FindService(store.get(), name, &key) == 0) {
        if (!MarkedForDelete(*store, key)) {
            return kErrorServiceExists;
        }
        // Marked while its host was still ending (a failed load ends the host by itself): with
        // no host left, the deletion is due, and the new service takes the old one's place.
        if (host_control::HostRunning()) {
            return kErrorServiceMarkedForDelete;
        }
        // Removing the old key first means the new service starts with none of the old one's
        // values, including its DeleteFlag.
        error = Win32FromRegistryResult(
            store->DeleteKey(registry::kRootKey, MachineKeyPath(ServiceKey(name))));
        if (error != 0) {
            return error;
        }
    }
    // A CreateKey error is not returned here. The loop below tests error before each write, so it
    // stops before the first SetValue.
    error = Win32FromRegistryResult(
        store->CreateKey(registry::kRootKey, MachineKeyPath(ServiceKey(name)), &key));
    // "Type" goes last: until it is written the key is not a service, so a failure part way
    // leaves no half service behind for OpenService to find.
    const struct {
        // The value types written are 4 for the four-byte values and 1 for the strings.
        std::u16string_view name;
        std::uint32_t type;
        std::vector<std::uint8_t> data;
    } values[] = {
        {u"Start", 4, DwordData(config.start)},
        {u"ErrorControl", 4, DwordData(config.errorControl)},
        {u"ImagePath", 1, StringData(config.imagePath)},
        {u"DisplayName", 1, StringData(config.displayName.empty() ? name : config.displayName)},
        {u"Type", 4, DwordData(config.type)},
    };
    for (const auto& value : values) {
        if (error != 0) {
            break;
        }
        error = Win32FromRegistryResult(store->SetValue(key, value.name, value.type, value.data));
    }
    if (error != 0) {
        return error;
    }
    // The handle is filled only on success; on any failure the caller's handle keeps its earlier
    // name and rights.
    service->name = std::u16string(name);
    service->access = access;
    return 0;
}

// The manager handle is not consulted. The name is checked before the rights, so an invalid name
// reports the name error even to a caller without rights.
std::uint32_t OpenService(const ServiceManagerHandle&, std::u16string_view name,
                          std::uint32_t access, ServiceHandle* service) {
    if (!ValidName(name)) {
        return kErrorServiceInvalidName;
    }
    if ((access & ~kReadOnlyServiceRights) != 0 && !IsAdministrator()) {
        return kErrorServiceAccessDenied;
    }
    std::unique_ptr<registry::RegistryStore> store;
    std::uint32_t error = OpenMachineRegistryForRead(&store);
    registry::KeyId key = 0;
    // FindService runs only when the store opened; otherwise the registry's own error is returned.
    if (error == 0) {
        error = FindService(store.get(), name, &key);
    }
    if (error != 0) {
        return error;
    }
    service->name = std::u16string(name);
    service->access = access;
    return 0;
}

std::uint32_t QueryServiceConfig(const ServiceHandle& service, ServiceConfig* config) {
    if ((service.access & kServiceQueryConfig) == 0) {
        return kErrorServiceAccessDenied;
    }
    std::unique_ptr<registry::RegistryStore> store;
    std::uint32_t error = OpenMachineRegistryForRead(&store);
    registry::KeyId key = 0;
    if (error == 0) {
        error = FindService(store.get(), service.name, &key);
    }
    if (error != 0) {
        return error;
    }
    // Type is known to exist because FindService just read it. A missing Start or ErrorControl
    // leaves the caller's field as it was, and a missing string reads as empty.
    ReadDword(*store, key, u"Type", &config->type);
    ReadDword(*store, key, u"Start", &config->start);
    ReadDword(*store, key, u"ErrorControl", &config->errorControl);
    config->imagePath = ReadString(*store, key, u"ImagePath");
    config->displayName = ReadString(*store, key, u"DisplayName");
    return 0;
}

// False when the registry cannot be opened, the service does not exist, or it carries no nonzero
// DeleteFlag.
bool ServiceMarkedForDelete(std::u16string_view name) {
    std::unique_ptr<registry::RegistryStore> store;
    registry::KeyId key = 0;
    return OpenMachineRegistryForRead(&store) == 0 && FindService(store.get(), name, &key) == 0 &&
           MarkedForDelete(*store, key);
}

std::uint32_t DeleteService(const ServiceHandle& service) {
    if ((service.access & kServiceDelete) == 0) {
        return kErrorServiceAccessDenied;
    }
    std::unique_ptr<registry::RegistryStore> store;
    std::uint32_t error = OpenMachineRegistryForWrite(&store);
    registry::KeyId key = 0;
    if (error == 0) {
        error = FindService(store.get(), service.name, &key);
    }
    if (error != 0) {
        return error;
    }
    // A service already marked is refused, so a second delete while the host runs does not write
    // the flag again.
    if (MarkedForDelete(*store, key)) {
        return kErrorServiceMarkedForDelete;
    }
    // With a host running, the key stays and only the flag is written. The key then remains
    // visible to OpenService and FindService until it is removed.
    if (host_control::HostRunning()) {
        return Win32FromRegistryResult(store->SetValue(key, u"DeleteFlag", 4, DwordData(1)));
    }
    return Win32FromRegistryResult(
        store->DeleteKey(registry::kRootKey, MachineKeyPath(ServiceKey(service.name))));
}

// Does nothing unless the service is marked, and ignores the result of DeleteKey. It does not
// consult HostRunning: the tests call it after the host lock is released.
void RemoveServiceMarkedForDelete(std::u16string_view name) {
    std::unique_ptr<registry::RegistryStore> store;
    registry::KeyId key = 0;
    if (OpenMachineRegistryForWrite(&store) == 0 && FindService(store.get(), name, &key) == 0 &&
        MarkedForDelete(*store, key)) {
        store->DeleteKey(registry::kRootKey, MachineKeyPath(ServiceKey(name)));
    }
}

}  // namespace user
