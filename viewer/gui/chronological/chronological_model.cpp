/*
 * A flat six-column table over a TChronologicalList: Load replaces all rows, and Append adds a
 * page of rows at the end. For display, data asks the injected cell-text function for texts, the
 * optional icon function for column 0's decoration, and the current operation colors for the
 * Operation column's background.
 */
#include "chronological/chronological_model.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <utility>

#include "main_view/event_cell_text.h"
#include "main_view/oper_colors.h"

namespace nimbrel {

TChronologicalModel::TChronologicalModel(TCellText CellText, TFileIcon FileIcon, QObject* Parent)
    : QAbstractTableModel(Parent), FCellText(std::move(CellText)), FFileIcon(std::move(FileIcon)) {}

// Null for a row outside the list.
const TChronologicalItem* TChronologicalModel::Item(int Row) const {
    return Row >= 0 && Row < FRows.Count() ? FRows[Row] : nullptr;
}

void TChronologicalModel::Load(TXMLReader& Reader) {
    beginResetModel();
    // The guard's destructor ends the reset even when LoadFromXML throws, so attached views never
    // stay inside a begun reset.
    struct TEndReset {
        TChronologicalModel* Model;
        ~TEndReset() { Model->endResetModel(); }
    } endReset{this};
    FRows.LoadFromXML(Reader, "items");
}

void TChronologicalModel::Append(TXMLReader& Reader) {
    // The page is read whole before any row is shown, so a broken reply adds nothing.
    TChronologicalList page;
    page.LoadFromXML(Reader, "items");
    if (page.Count() == 0) {
        return;
    }
    // The new rows run from the old count to the new count minus one: 50 rows plus a page of 20
    // gives rows 50 to 69.
    beginInsertRows({}, FRows.Count(), FRows.Count() + page.Count() - 1);
    FRows.TakeOver(page);
    endInsertRows();
}

// No row has children, so a valid parent has no rows.
int TChronologicalModel::rowCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : FRows.Count();
}

int TChronologicalModel::columnCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : ColumnCount;
}

QVariant TChronologicalModel::data(const QModelIndex& Index, int Role) const {
    const TChronologicalItem* item = Index.isValid() ? Item(Index.row()) : nullptr;
    if (item == nullptr) {
        return {};
    }
    if (Role == Qt::DisplayRole) {
        return QString::fromStdString(FCellText(*item, Index.column()));
    }
    if (Role == Qt::DecorationRole && Index.column() == 0 && FFileIcon) {
        return FFileIcon(item->FileName(), item->Attributes());
    }
    // Only a kind inside the color table and a valid converted color give a background; otherwise
    // the view's default stays.
    if (Role == Qt::BackgroundRole && Index.column() == OperationColumn) {
        const int kind = item->Kind();
        if (kind >= 0 && kind < kOperKindCount) {
            const QColor color = ToQColor(CurrentOperColors()[static_cast<std::size_t>(kind)],
                                          QGuiApplication::palette());
            if (color.isValid()) {
                return color;
            }
        }
    }
    return {};
}

QVariant TChronologicalModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    static const char* const captions[ColumnCount] = {"File Name", "Operation", "User",
                                                      "Process",   "Time",      "Details"};
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole || Section < 0 ||
        Section >= ColumnCount) {
        return {};
    }
    return QString(captions[Section]);
}

// Column 0 is the file name; the rest are shifted down by one into EventCellText, so Operation,
// column 1, is its column 0.
std::string ChronologicalCellText(const TChronologicalItem& Item, int Column, const TCtrl& Ctrl) {
    return Column == 0 ? Item.FileName() : EventCellText(Item, Column - 1, Ctrl);
}

}  // namespace nimbrel
