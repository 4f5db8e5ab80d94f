// The pool block QueryTokenUser hands out, built the same way on every face: a TokenUser followed
// by a copy of the SID (tag kTokenUserTag, freed by the caller).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kernel/token.h"

namespace kernel {

NTSTATUS NewTokenUser(const std::vector<std::uint8_t>& sid, TokenUser** user);

}  // namespace kernel
