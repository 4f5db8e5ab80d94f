// The event log as the log viewer saves it to a text file.
#pragma once

#include <string>

#include "locale/locale_format.h"

namespace nimbrel {

class TGUILogList;

// The bytes of the file: the UTF-8 byte-order mark, then one line per entry in list order, the
// time stamp in the short date and long time form (never "Today"), a tab and the message, each
// line ended by CR LF. An empty list gives the byte-order mark alone.
std::string LogFileText(const TGUILogList& Entries, const LocaleFormat& Format);

}  // namespace nimbrel
