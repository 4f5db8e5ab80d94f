// The recorded operations of one file as a flat list model, rows in the server's order. The
// model owns the operations; cell texts come from a function, so that the list, the clipboard and
// the reports show the same texts.
#pragma once

#include <QAbstractTableModel>
#include <functional>
#include <string>

#include "tree/file_oper_item.h"

namespace nimbrel {

class TXMLReader;

class TEventListModel : public QAbstractTableModel {
  public:
    using TCellText = std::function<std::string(const TFileOperItem& Item, int Column)>;

    explicit TEventListModel(TCellText CellText, QObject* Parent = nullptr);

    const TFileOperList& Events() const { return FEvents; }
    // The operation of a row; nullptr outside the rows.
    const TFileOperItem* Item(int Row) const;

    // Replaces the rows by the reply's "items". The list is rebuilt in one reset, so nothing is
    // drawn from a half-loaded list; a reply that fails to load leaves the items before the fault.
    void Load(TXMLReader& Reader);
    void Clear();

    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    // The cell texts; the "Operation" cell's background is the kind's colour (CurrentOperColors).
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation,
                        int Role = Qt::DisplayRole) const override;

  private:
    TCellText FCellText;
    TFileOperList FEvents;
};

}  // namespace nimbrel
