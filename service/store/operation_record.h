// One file operation as the service stores it: what the engine's record turns into before it
// has identifiers in the database.
#pragma once

#include <cstdint>
#include <string>

#include "rtl/date_time.h"
#include "tree/file_oper_item.h"
#include "tree/oper_kind.h"

namespace nimbrel::service {

struct TOperationRecord {
    std::string Path;  // the file's full path, components separated by "/"
    TOperKind Kind = okNone;
    std::string User;         // account name
    std::string Process;      // image path of the acting process
    TDateTime TimeStamp = 0;  // local time
    TOperInfo Info;           // the kind's data, typed as TFileOperItem says
    // The file's attribute flags (0x10 a directory) when the record tells them, else 0 (the
    // node keeps what it had).
    std::uint32_t Attributes = 0;
};

}  // namespace nimbrel::service
