// The event filter panel: four drop-down lists (operation, user, process, time) whose choices
// become the filter item sent with event queries. The server does the filtering.
#pragma once

#include <QFrame>
#include <functional>

#include "rtl/date_time.h"

class QComboBox;
class QLabel;

namespace nimbrel {

class TCtrl;
class TFilterItem;

class TfmReportFilter : public QFrame {
  public:
    explicit TfmReportFilter(QWidget* Parent = nullptr);

    // Fills the kind list (once) and the user and process lists from the controller's tables
    // (names sorted without regard to case, each name once), and puts every list back on "Any".
    // Does not call OnChange.
    void Refresh(const TCtrl& Ctrl);

    // The choices as a filter item; the time choice is taken relative to Now.
    void GetFilterItem(TFilterItem& FilterItem) const;
    void GetFilterItem(TFilterItem& FilterItem, TDateTime Now) const;

    // Called with every change of a list by the user; must be set before the panel is used.
    std::function<void()> OnChange;

    QLabel* lbFilterKind;
    QComboBox* cmbFilterKind;
    QLabel* lbFilterUser;
    QComboBox* cmbFilterUser;
    QLabel* lbFilterProc;
    QComboBox* cmbFilterProc;
    QLabel* lbFilterTime;
    QComboBox* cmbFilterTime;

  private:
    void FilterChange();

    bool FRefreshing = false;
};

}  // namespace nimbrel
