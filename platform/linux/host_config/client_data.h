// Who may see the data of reads and writes: the first bytes a watched process read or wrote travel
// in the records, so a client that watches "/" would read, through a root process's reads, files
// it may not open itself. Root always may; the members of the port's group (vesk) only when the
// administrator allows it ("vesk-host data group"). A client that is refused gets its records
// without the bytes, their lengths and counters unchanged and the withheld flag set.
//
// Kept in the value "GroupSeesData" (REG_DWORD, 1: the group may) of "System\VeskHost", read by
// the host at every client's connect: a change holds from the next connection on, no reload.
#pragma once

#include <ostream>
#include <string_view>

namespace host_config {

constexpr std::u16string_view kGroupSeesDataValue = u"GroupSeesData";

// False when the value is absent, is not 1, or cannot be read: the safe answer.
bool GroupSeesData();
// False when the registry cannot be written (not root, or a broken state directory).
bool SetGroupSeesData(bool allowed);

// "vesk-host data [group | root]": shows or sets it (argv[0] is "data"). Exit codes: 0 done,
// 2 usage, 3 the registry could not be written, 4 not root.
int RunDataCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace host_config
