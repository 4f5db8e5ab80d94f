// A report's content as texts: what the report writers receive. Kept apart from the writers so
// that building it (from the monitoring data types) and writing it (with the report writers)
// live in separate units.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace nimbrel::service {

struct TReportTable {
    std::string Caption;
    std::vector<std::string> Headings;
    std::vector<std::vector<std::string>> Rows;  // one text per heading
};

// The formats of the report writers, by the ordinals of TReportFileFormat.
enum class TReportFormat { CSV = 0, HTML = 1, Text = 2 };

// Writes Table with the report writer of Format; raises when Output fails.
void WriteReportTable(const TReportTable& Table, TReportFormat Format, std::ostream& Output);

// The file name extension ("csv", "html", "txt") and media type of a format.
const char* ReportExtension(TReportFormat Format);
const char* ReportMediaType(TReportFormat Format);

}  // namespace nimbrel::service
