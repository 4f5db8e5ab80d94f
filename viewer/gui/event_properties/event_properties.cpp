/*
 * Builds a read-only list with two groups for one recorded file operation: Event Info with four
 * rows, and Event Details with one row whose caption depends on the kind. Cell texts come from
 * EventCellText through the global Ctrl, which must be set before construction. Columns 0 to 3
 * feed the info rows and column 4 feeds the details row. Caption and Value read a row back by
 * group and row index.
 */
#include "event_properties/event_properties.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ctrl/ctrl.h"
#include "main_view/event_cell_text.h"
#include "tree/file_oper_item.h"

namespace nimbrel {

// Kinds other than these six, such as delete or security in the tests, get an empty caption; the
// details row is still added.
QString EventDetailsCaption(int Kind) {
    switch (Kind) {
        case okCreate:
            return QObject::tr("Outcome");
        case okRead:
            return QObject::tr("Read");
        case okWrite:
            return QObject::tr("Wrote");
        case okMove:
            return QObject::tr("Moved to");
        case okLink:
            return QObject::tr("Linked to");
        case okAttributes:
            return QObject::tr("Set attributes");
        default:
            return {};
    }
}

TfmEventProperties::TfmEventProperties(const TFileOperItem& OperItem, QWidget* Owner)
    : TfmBaseDialog(Owner), lvEventProperties(new QTreeWidget(this)) {
    setObjectName("fmEventProperties");
    lvEventProperties->setObjectName("lvEventProperties");
    lvEventProperties->setColumnCount(2);
    lvEventProperties->setHeaderHidden(true);
    lvEventProperties->setColumnWidth(0, 150);
    lvEventProperties->setColumnWidth(1, 250);
    lvEventProperties->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvEventProperties->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvEventProperties->setRootIsDecorated(false);
    lvEventProperties->setItemsExpandable(false);

    auto* info = new QTreeWidgetItem(lvEventProperties, {tr("Event Info")});
    auto* details = new QTreeWidgetItem(lvEventProperties, {tr("Event Details")});
    for (QTreeWidgetItem* group : {info, details}) {
        QFont bold = group->font(0);
        bold.setBold(true);
        group->setFont(0, bold);
        group->setFirstColumnSpanned(true);
        // Only enabled: the group rows cannot be selected or edited.
        group->setFlags(Qt::ItemIsEnabled);
    }
    const QString captions[] = {tr("Operation"), tr("User"), tr("Process"), tr("Time")};
    // The row order follows EventCellText's column order, so caption i pairs with column i.
    for (int column = 0; column < 4; ++column) {
        new QTreeWidgetItem(info, {captions[column],
                                   QString::fromStdString(EventCellText(OperItem, column, *Ctrl))});
    }
    new QTreeWidgetItem(details, {EventDetailsCaption(OperItem.Kind()),
                                  QString::fromStdString(EventCellText(OperItem, 4, *Ctrl))});
    lvEventProperties->expandAll();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(lvEventProperties);
}

QString TfmEventProperties::Caption(int Group, int Row) const {
    // Group must be 0 or 1, and Row must be 0 to 3 in group 0 or 0 in group 1. Otherwise
    // topLevelItem or child returns null.
    return lvEventProperties->topLevelItem(Group)->child(Row)->text(0);
}

QString TfmEventProperties::Value(int Group, int Row) const {
    return lvEventProperties->topLevelItem(Group)->child(Row)->text(1);
}

}  // namespace nimbrel
