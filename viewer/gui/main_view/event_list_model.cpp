/*
 * Presents a list of file operations as a flat table. Load and Clear replace the list within one
 * model reset. data asks the injected cell-text function for display texts and the current kind
 * colours for the first column's background, and headerData gives the shared captions.
 */
#include "main_view/event_list_model.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <utility>

#include "main_view/event_cell_text.h"
#include "main_view/oper_colors.h"

namespace nimbrel {

TEventListModel::TEventListModel(TCellText CellText, QObject* Parent)
    : QAbstractTableModel(Parent), FCellText(std::move(CellText)) {}

const TFileOperItem* TEventListModel::Item(int Row) const {
    // Rows outside 0 to Count-1 give nullptr, which data turns into an empty QVariant.
    return Row >= 0 && Row < FEvents.Count() ? FEvents[Row] : nullptr;
}

void TEventListModel::Load(TXMLReader& Reader) {
    beginResetModel();
    // The guard calls endResetModel when Load leaves by any path, including an exception from
    // LoadFromXML, so the reset bracket always closes.
    struct TEndReset {
        TEventListModel* Model;
        ~TEndReset() { Model->endResetModel(); }
    } endReset{this};
    FEvents.LoadFromXML(Reader, "items");
}

void TEventListModel::Clear() {
    beginResetModel();
    FEvents.Clear();
    endResetModel();
}

int TEventListModel::rowCount(const QModelIndex& Parent) const {
    // A valid parent has no rows, which keeps the model flat.
    return Parent.isValid() ? 0 : FEvents.Count();
}

int TEventListModel::columnCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : EventColumnCount;
}

QVariant TEventListModel::data(const QModelIndex& Index, int Role) const {
    const TFileOperItem* item = Index.isValid() ? Item(Index.row()) : nullptr;
    if (item == nullptr) {
        return {};
    }
    if (Role == Qt::DisplayRole) {
        return QString::fromStdString(FCellText(*item, Index.column()));
    }
    // Only column 0 takes a background colour; other columns and roles fall through to an empty
    // QVariant.
    if (Role == Qt::BackgroundRole && Index.column() == 0) {
        const TOperColors& colors = CurrentOperColors();
        const int kind = item->Kind();
        // Kinds outside the colour table, for example 42, get no colour instead of indexing past
        // the array.
        if (kind >= 0 && kind < kOperKindCount) {
            const QColor color = ToQColor(colors[static_cast<std::size_t>(kind)],
                                          QGuiApplication::palette());
            // A colour that maps to no valid QColor leaves the view's default background.
            if (color.isValid()) {
                return color;
            }
        }
    }
    return {};
}

QVariant TEventListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    // Only horizontal display headers for columns 0 to 4 have text.
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole || Section < 0 ||
        Section >= EventColumnCount) {
        return {};
    }
    return QString::fromStdString(EventColumnCaptions()[static_cast<std::size_t>(Section)]);
}

}  // namespace nimbrel
