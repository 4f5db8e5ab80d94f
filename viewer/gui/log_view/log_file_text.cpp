/*
 * Builds the save-file text of a log list, one line per entry.
 */
#include "log_view/log_file_text.h"

#include "settings/date_time.h"
#include "types/gui_log_item.h"

namespace nimbrel {

std::string LogFileText(const TGUILogList& Entries, const LocaleFormat& Format) {
    std::string text = "\xEF\xBB\xBF";
    // One fixed pattern serves every entry: the locale's short date, a space, then its long time.
    const std::string pattern = Format.short_date_format + " " + Format.long_time_format;
    for (const TGUILogItem* entry : Entries) {
        text += FormatDateTime(pattern, entry->TimeStamp());
        text += '\t';
        text += entry->Msg();
        text += "\r\n";
    }
    return text;
}

}  // namespace nimbrel
