// An operation's time and details as texts, worded as the viewer's event list words them: what
// the reports and the web console show.
#pragma once

#include <string>

#include "rtl/date_time.h"
#include "tree/file_oper_item.h"

namespace nimbrel::service {

// "2024-03-05 09:30:00", the local time as stored; empty for a value that is no date.
std::string OperationTimeText(TDateTime Value);

// The details column: the create's outcome, the bytes, the target of a move or link, the
// attributes set; empty for the kinds without data.
std::string OperationDetails(const TFileOperItem& Item);

}  // namespace nimbrel::service
