// The event log viewer: the monitoring server's own log (messages, warnings, errors), oldest or
// newest first, with or without information entries; saved to a text file or cleared on the
// server. Its owner sets both display choices before showing it and reads them back afterwards.
#pragma once

#include "base/base_dialog.h"
#include "types/gui_log_item.h"

class QAction;
class QActionGroup;
class QMenu;
class QPushButton;
class QTreeView;

namespace nimbrel {

class TfmLogView : public TfmBaseDialog {
  public:
    explicit TfmLogView(QWidget* Owner = nullptr);
    ~TfmLogView() override;

    bool ShowOldestFirst() const;
    void SetShowOldestFirst(bool Value);
    bool ShowErrorsOnly() const;
    void SetShowErrorsOnly(bool Value);

    // Asks the server for the log and shows it in the chosen order and severity. Raises what the
    // command raises; the rows shown stay when it fails before loading.
    void Reload();
    // The entries as shown, in display order.
    const TGUILogList& Entries() const { return FLogList; }

    QTreeView* lvEventLog;
    QPushButton* btnClose;
    QPushButton* btnRefresh;
    QPushButton* btnSave;
    QPushButton* btnClear;
    QPushButton* btnDisplay;
    QMenu* pmDisplay;
    QAction* acRefresh;
    QAction* acClearLog;
    QAction* acDisplayOldestFirst;
    QAction* acDisplayOldestLast;
    QAction* acShowAll;
    QAction* acShowErrors;
    QAction* acSave;

  protected:
    void showEvent(QShowEvent* Event) override;

  private:
    class TLogModel;

    void acSaveExecute();
    void acClearLogExecute();

    TGUILogList FLogList;
    TLogModel* FModel;
};

}  // namespace nimbrel
