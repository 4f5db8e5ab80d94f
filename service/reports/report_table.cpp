/*
 * Writes a TReportTable as one report in a chosen format, and names that format's file extension
 * and media type. WriteReportTable picks a writer for the format, then drives it in a fixed order:
 * header, one group holding the caption and headings, each row value by value, group end, footer
 * and Close. The three functions fall back to CSV for any value that is not one of the enum's
 * named formats.
 */
#include "reports/report_table.h"

#include <memory>

#include "report/csv_report_writer.h"
#include "report/html_report_writer.h"
#include "report/text_report_writer.h"

namespace nimbrel::service {

void WriteReportTable(const TReportTable& Table, TReportFormat Format, std::ostream& Output) {
    std::unique_ptr<IReportWriter> writer;
    // Any other value, such as an ordinal 3 cast to the enum, reaches default and gets the CSV
    // writer, as the two mappings below do.
    switch (Format) {
        case TReportFormat::HTML:
            writer = std::make_unique<THTMLReportWriter>(Output);
            break;
        case TReportFormat::Text:
            writer = std::make_unique<TTextReportWriter>(Output);
            break;
        case TReportFormat::CSV:
        default:
            writer = std::make_unique<TCSVReportWriter>(Output);
            break;
    }
    writer->WriteHeader();
    writer->NewGroup(Table.Caption);
    writer->AddHeadings(Table.Headings);
    for (const auto& row : Table.Rows) {
        writer->NewRow();
        for (const std::string& value : row) {
            writer->AddValue(std::string_view(value));
        }
        writer->EndRow();
    }
    writer->EndGroup();
    writer->WriteFooter();
    writer->Close();
}

const char* ReportExtension(TReportFormat Format) {
    switch (Format) {
        case TReportFormat::HTML:
            return "html";
        case TReportFormat::Text:
            return "txt";
        case TReportFormat::CSV:
        default:
            return "csv";
    }
}

const char* ReportMediaType(TReportFormat Format) {
    switch (Format) {
        case TReportFormat::HTML:
            return "text/html";
        case TReportFormat::Text:
            return "text/plain";
        case TReportFormat::CSV:
        default:
            return "text/csv";
    }
}

}  // namespace nimbrel::service
