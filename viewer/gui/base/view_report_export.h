// Export of what a list or tree view shows to a CSV, HTML or plain-text report file.
#pragma once

#include <QModelIndexList>
#include <string>
#include <vector>

#include "gui_types/report_row_source.h"

class QAbstractItemModel;
class QAbstractItemView;

namespace nimbrel {

// The file type last chosen in the Save dialog of a report (1 CSV, 2 HTML, 3 text; 0 when never
// chosen), kept for the whole run and stored with the main window's preferences.
int& LastFilterIndex();

// Rows of a model as a report sees them: the given rows (indexes of any column), every column,
// the texts the model displays.
class TViewRowSource : public IReportRowSource {
  public:
    TViewRowSource(const QAbstractItemModel& Model, QModelIndexList Rows);

    std::vector<std::string> ColumnCaptions() const override;
    std::size_t RowCount() const override;
    std::string CellText(std::size_t Row, std::size_t Column) const override;

  private:
    const QAbstractItemModel& FModel;
    QModelIndexList FRows;
};

// The rows a view would export: its selected rows in the order they were selected, or every
// top-level row under its root in display order.
QModelIndexList ExportRows(const QAbstractItemView& View, bool SelectedOnly);

// Asks for a file in a Save dialog owned by View (file type preselected from LastFilterIndex,
// overwriting only after asking) and writes the rows there in the chosen format; stores the
// chosen type in LastFilterIndex. Does nothing when the dialog is cancelled; raises when the file
// cannot be written.
void ExportViewToReport(QAbstractItemView& View, bool SelectedOnly);

}  // namespace nimbrel
