/*
 * Reads and writes the one registry flag that decides whether the vesk group sees read and write
 * data, and runs the "data" command on top of it. GroupSeesData and SetGroupSeesData each open the
 * machine registry on their own, so every call sees the stored value at that moment.
 * RunDataCommand shows the flag or, for root, sets it.
 */
#include "client_data.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/user/machine_registry.h"
#include "volume_config.h"

namespace host_config {
namespace {

// The REG_DWORD type code: written by SetGroupSeesData and required by GroupSeesData.
constexpr std::uint32_t kRegDword = 4;

constexpr const char* kUsage =
    "usage: vesk-host data          who may see the data of reads and writes in records\n"
    "       vesk-host data group    root and the members of group vesk\n"
    "       vesk-host data root     root only (the default)\n";

}  // namespace

bool GroupSeesData() {
    std::unique_ptr<registry::RegistryStore> store;
    if (user::OpenMachineRegistryForRead(&store) != 0 || !store) {
        return false;
    }
    registry::KeyId key = 0;
    registry::Value value;
    // Each failure falls to false: no key, no value, another type, or a size other than 4 bytes.
    if (store->OpenKey(registry::kRootKey, user::MachineKeyPath(kHostKey), &key) !=
            registry::Result::Ok ||
        store->QueryValue(key, kGroupSeesDataValue, &value) != registry::Result::Ok ||
        value.type != kRegDword || value.data.size() != 4) {
        return false;
    }
    std::uint32_t allowed = 0;
    // Copied rather than cast, since the value's bytes need not be aligned; host byte order, as
    // SetGroupSeesData writes it.
    std::memcpy(&allowed, value.data.data(), 4);
    return allowed == 1;
}

bool SetGroupSeesData(bool allowed) {
    std::unique_ptr<registry::RegistryStore> store;
    if (user::OpenMachineRegistryForWrite(&store) != 0 || !store) {
        return false;
    }
    registry::KeyId key = 0;
    const std::uint32_t flag = allowed ? 1 : 0;
    std::vector<std::uint8_t> data(4);
    std::memcpy(data.data(), &flag, 4);
    // SetValue runs only when CreateKey succeeded.
    return store->CreateKey(registry::kRootKey, user::MachineKeyPath(kHostKey), &key) ==
               registry::Result::Ok &&
           store->SetValue(key, kGroupSeesDataValue, kRegDword, data) == registry::Result::Ok;
}

int RunDataCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    if (argc == 1) {
        out << (GroupSeesData() ? "read and write data: root and group vesk\n"
                                : "read and write data: root only\n");
        return 0;
    }
    // Extra arguments also clear the choice: "data group x" gives usage and exit 2.
    const std::string choice = argc == 2 ? argv[1] : "";
    if (choice != "group" && choice != "root") {
        err << kUsage;
        return 2;
    }
    // Checked after the usage check, so a non-root user with bad arguments gets 2, not 4.
    if (geteuid() != 0) {
        err << "vesk-host: only root may change who sees read and write data\n";
        return 4;
    }
    if (!SetGroupSeesData(choice == "group")) {
        err << "vesk-host: the registry could not be written\n";
        return 3;
    }
    out << (choice == "group" ? "read and write data: root and group vesk"
                              : "read and write data: root only")
        << " (from the next client's connection)\n";
    return 0;
}

}  // namespace host_config
