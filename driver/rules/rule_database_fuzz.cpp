// Whatever values the rules key holds (the database is a file on disk, and other programs write
// the registry too), loading them is safe: every value is read within its bounds, odd names, types
// and sizes are skipped or refused, and unloading frees every rule. The input is a list of values
// (type u32, name length u8, name in UTF-16, data length u16, data) and then the buffer length the
// enumeration of the key is tried with.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/pool_accounting.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/unicode_string.h"
#include "rule_table.h"
#include "sim_registry.h"

namespace {

constexpr const char16_t* kServiceKey =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\FuzzVesk";
constexpr const char16_t* kRulesKey =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\FuzzVesk\\Options\\Rules";

class Reader {
  public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    template <typename T>
    bool Take(T* out) {
        if (size_ - at_ < sizeof(T)) {
            return false;
        }
        std::memcpy(out, data_ + at_, sizeof(T));
        at_ += sizeof(T);
        return true;
    }
    bool Bytes(std::size_t n, const std::uint8_t** out) {
        if (size_ - at_ < n) {
            return false;
        }
        *out = data_ + at_;
        at_ += n;
        return true;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void OpenDatabaseOnce() {
    static const bool opened = [] {
        const std::string path = "/dev/shm/vesk-rule-database-fuzz-" + std::to_string(getpid());
        std::remove(path.c_str());
        return sim::Registry::Open(path);
    }();
    if (!opened) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    OpenDatabaseOnce();
    kernel::RegistryKey* key = nullptr;
    const kernel::UnicodeString rulesKey = kernel::ConstantUnicodeString(kRulesKey);
    if (kernel::CreateRegistryKey(nullptr, rulesKey, &key, nullptr) != kernel::STATUS_SUCCESS) {
        std::abort();
    }
    // The last input's values go first.
    std::vector<std::uint8_t> record(0x10000 + 64);
    for (;;) {
        std::uint32_t needed = 0;
        if (kernel::EnumerateValueKey(key, 0, record.data(),
                                      static_cast<std::uint32_t>(record.size()), &needed) !=
            kernel::STATUS_SUCCESS) {
            break;
        }
        kernel::KeyValueFullInformation fixed{};
        std::memcpy(&fixed, record.data(), kernel::kKeyValueFullInformationFixedSize);
        kernel::UnicodeString name{static_cast<std::uint16_t>(fixed.NameLength),
                                   static_cast<std::uint16_t>(fixed.NameLength),
                                   reinterpret_cast<char16_t*>(record.data() + 20)};
        if (kernel::DeleteValueKey(key, name) != kernel::STATUS_SUCCESS) {
            std::abort();
        }
    }
    Reader in(data, size);
    std::uint16_t enumerationLength = 0;
    (void)in.Take(&enumerationLength);
    for (int values = 0; values < 16; ++values) {
        std::uint32_t type = 0;
        std::uint8_t nameChars = 0;
        std::uint16_t dataLength = 0;
        const std::uint8_t* name = nullptr;
        const std::uint8_t* bytes = nullptr;
        if (!in.Take(&type) || !in.Take(&nameChars) || !in.Bytes(nameChars * 2u, &name) ||
            !in.Take(&dataLength) || !in.Bytes(dataLength, &bytes)) {
            break;
        }
        std::u16string text(nameChars, u'\0');
        std::memcpy(text.data(), name, nameChars * 2u);
        kernel::UnicodeString valueName{static_cast<std::uint16_t>(nameChars * 2u),
                                        static_cast<std::uint16_t>(nameChars * 2u), text.data()};
        (void)kernel::SetValueKey(key, valueName, type, bytes, dataLength);
    }
    // The enumeration with a buffer of any length, as callers with fixed buffers do.
    std::vector<std::uint8_t> buffer(enumerationLength);
    for (std::uint32_t index = 0; index < 20; ++index) {
        std::uint32_t needed = 0;
        if (kernel::EnumerateValueKey(key, index, buffer.data(), enumerationLength, &needed) ==
            kernel::STATUS_NO_MORE_ENTRIES) {
            break;
        }
    }
    kernel::CloseRegistryKey(key);

    {
        vesk::driver::RuleTable table;
        (void)table.LoadDatabase(kernel::ConstantUnicodeString(kServiceKey));
        table.FreeTable();
    }
    if (!kernel::DescribeOutstandingPool().empty()) {
        std::abort();  // a rule or a name kept after the table was freed
    }
    return 0;
}
