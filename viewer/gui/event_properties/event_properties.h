// The properties of one recorded operation: who, what and when, and the details of its kind, as
// a two-column list in two groups.
#pragma once

#include "base/base_dialog.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace nimbrel {

class TFileOperItem;

class TfmEventProperties : public TfmBaseDialog {
  public:
    // Fills the rows from OperItem at once; the item is not kept. The owner sets the caption
    // (the file's name) before showing the dialog.
    explicit TfmEventProperties(const TFileOperItem& OperItem, QWidget* Owner = nullptr);

    // The caption and the value of a row of a group (0 "Event Info", 1 "Event Details").
    QString Caption(int Group, int Row) const;
    QString Value(int Group, int Row) const;

    QTreeWidget* lvEventProperties;
};

// The caption of the details row for a kind: "Outcome", "Read", "Wrote", "Moved to",
// "Linked to", "Set attributes"; empty for kinds without data.
QString EventDetailsCaption(int Kind);

}  // namespace nimbrel
