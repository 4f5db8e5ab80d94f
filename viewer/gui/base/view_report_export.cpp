/*
 * ExportRows picks the rows, TViewRowSource gives them to the report writer as captions and
 * display texts, and ExportViewToReport gets the file and format from a Save dialog. A file type
 * is a 1-based index shared by NameFilters, SuffixOf and LastFilterIndex. It passes through
 * ReportFilterIndex before use, whose result is used as such an index.
 */
#include "base/view_report_export.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QStringList>
#include <filesystem>

#include "base/show_modal.h"
#include "gui_types/report_export.h"

namespace nimbrel {
namespace {

// The Save dialog's file types, in the order of their numbers.
const QStringList& NameFilters() {
    static const QStringList filters = {"CSV (*.csv)", "HTML (*.htm)", "Plain text (*.txt)"};
    return filters;
}

// FilterIndex runs from 1 to 3; 2, for instance, gives "htm".
const char* SuffixOf(int FilterIndex) {
    static const char* const suffixes[] = {"csv", "htm", "txt"};
    return suffixes[FilterIndex - 1];
}

}  // namespace

// Function-local static starting at 0.
int& LastFilterIndex() {
    static int index = 0;
    return index;
}

TViewRowSource::TViewRowSource(const QAbstractItemModel& Model, QModelIndexList Rows)
    : FModel(Model), FRows(std::move(Rows)) {}

std::vector<std::string> TViewRowSource::ColumnCaptions() const {
    std::vector<std::string> captions;
    for (int column = 0; column < FModel.columnCount(); ++column) {
        captions.push_back(FModel.headerData(column, Qt::Horizontal).toString().toStdString());
    }
    return captions;
}

std::size_t TViewRowSource::RowCount() const {
    return static_cast<std::size_t>(FRows.size());
}

// The stored index may be of any column of the row; siblingAtColumn moves to the wanted one.
std::string TViewRowSource::CellText(std::size_t Row, std::size_t Column) const {
    const QModelIndex row = FRows[static_cast<qsizetype>(Row)];
    return row.siblingAtColumn(static_cast<int>(Column)).data().toString().toStdString();
}

QModelIndexList ExportRows(const QAbstractItemView& View, bool SelectedOnly) {
    QModelIndexList rows;
    if (SelectedOnly) {
        // The selection's ranges keep the order in which they were selected.
        for (const QItemSelectionRange& range : View.selectionModel()->selection()) {
            for (int row = range.top(); row <= range.bottom(); ++row) {
                // One index per row of each selected range, taken in column 0 under the range's
                // parent.
                rows.append(range.model()->index(row, 0, range.parent()));
            }
        }
        return rows;
    }
    const QAbstractItemModel* model = View.model();
    for (int row = 0; row < model->rowCount(View.rootIndex()); ++row) {
        rows.append(model->index(row, 0, View.rootIndex()));
    }
    return rows;
}

void ExportViewToReport(QAbstractItemView& View, bool SelectedOnly) {
    QFileDialog dialog(&View, QObject::tr("Save As"));
    dialog.setObjectName("dlgSaveReport");
    // The toolkit's own dialog: the same on every desktop, and driven by tests like any dialog.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(NameFilters());
    const int preselected = ReportFilterIndex(LastFilterIndex());
    dialog.selectNameFilter(NameFilters()[preselected - 1]);
    dialog.setDefaultSuffix(SuffixOf(preselected));
    // A name typed without extension gets the one of the file type chosen.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& f) {
        const qsizetype index = NameFilters().indexOf(f);
        if (index >= 0) {
            dialog.setDefaultSuffix(SuffixOf(static_cast<int>(index) + 1));
        }
    });
    // Cancelled or without a file, nothing is written and the stored type stays.
    if (ShowModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    // The filter's position plus one gives the 1-based type, stored through ReportFilterIndex
    // before it picks the format.
    const int chosen = static_cast<int>(NameFilters().indexOf(dialog.selectedNameFilter())) + 1;
    LastFilterIndex() = ReportFilterIndex(chosen);
    const TViewRowSource rows(*View.model(), ExportRows(View, SelectedOnly));
    ExportToReportFile(rows, ReportFileTypeOf(LastFilterIndex()),
                       std::filesystem::path(dialog.selectedFiles().first().toStdString()));
}

}  // namespace nimbrel
