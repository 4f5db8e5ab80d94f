/*
 * Allocates one paged pool block holding a TokenUser header with the SID bytes copied directly
 * after it, so Sid points inside that same block.
 */
#include "token_user.h"

#include <cstring>

#include "platform/kernel/pool.h"

namespace kernel {

NTSTATUS NewTokenUser(const std::vector<std::uint8_t>& sid, TokenUser** user) {
    void* block = AllocatePool(PoolType::Paged, sizeof(TokenUser) + sid.size(), kTokenUserTag);
    if (block == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* result = static_cast<TokenUser*>(block);
    auto* sidBytes = reinterpret_cast<std::uint8_t*>(result + 1);
    // An empty SID skips the copy, and Sid then points at the block's end.
    if (!sid.empty()) {
        std::memcpy(sidBytes, sid.data(), sid.size());
    }
    result->Sid = sidBytes;
    result->Attributes = 0;
    *user = result;
    return STATUS_SUCCESS;
}

}  // namespace kernel
