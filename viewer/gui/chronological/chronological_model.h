// Every operation the chronological view has loaded so far, as a flat list model that grows by
// pages, rows in the order the server sent them. The model owns the rows; cell texts and file
// icons come from functions, so that the list and its reports show the same texts.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <functional>
#include <string>

#include "tree/chronological_item.h"

namespace nimbrel {

class TCtrl;
class TXMLReader;

class TChronologicalModel : public QAbstractTableModel {
  public:
    using TCellText = std::function<std::string(const TChronologicalItem& Item, int Column)>;
    using TFileIcon = std::function<QIcon(const std::string& FileName, std::uint32_t Attributes)>;

    // "File Name", "Operation", "User", "Process", "Time", "Details".
    static constexpr int ColumnCount = 6;
    static constexpr int OperationColumn = 1;

    TChronologicalModel(TCellText CellText, TFileIcon FileIcon, QObject* Parent = nullptr);

    const TChronologicalList& Rows() const { return FRows; }
    const TChronologicalItem* Item(int Row) const;

    // Replaces every row by the reply's "items" (the first page).
    void Load(TXMLReader& Reader);
    // Appends the reply's "items" after the rows loaded before (a further page). A reply that
    // fails to load appends nothing.
    void Append(TXMLReader& Reader);

    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    // The texts; the file's icon in "File Name"; the kind's colour (CurrentOperColors) behind
    // "Operation" and nowhere else.
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation,
                        int Role = Qt::DisplayRole) const override;

  private:
    TCellText FCellText;
    TFileIcon FFileIcon;
    TChronologicalList FRows;
};

// The text of a chronological row's column: the file's full name, then the columns of the event
// list (EventCellText) shifted by one.
std::string ChronologicalCellText(const TChronologicalItem& Item, int Column, const TCtrl& Ctrl);

}  // namespace nimbrel
