// The chronological view: recorded operations of all files together, as the server orders them,
// one flat list that grows by pages of 1000 rows, with its own filter panel. The main window opens
// a new one, modeless, each time it is asked; each works on its own and frees itself when closed.
#pragma once

#include <QWidget>

class QAction;
class QLabel;
class QToolBar;
class QTreeView;

namespace nimbrel {

class TChronologicalModel;
class TfmReportFilter;

class TfmChronologicalView : public QWidget {
  public:
    static constexpr int PageSize = 1000;

    // A window of its own over Owner (centred on it), freed when closed; the first page is
    // requested once the event loop runs, so the window is on screen first.
    explicit TfmChronologicalView(QWidget* Owner);
    ~TfmChronologicalView() override;

    // Requests the page at the current offset with the panel's filter: the first page replaces
    // the rows, a further page is appended. Raises what the command raises.
    void LoadPage();
    // The "Load More" link: the page after the rows loaded so far.
    void lbRecNoLinkClick();
    // Any change of the filter: the first page again.
    void Restart();

    // Rows skipped by the most recent request.
    int Offset() const { return FOffset; }
    TChronologicalModel& Rows() const { return *FRows; }
    void UpdateActions();

    QToolBar* tbMain;
    QAction* acSave;
    TfmReportFilter* fmReportFilter;
    QLabel* lbRecNo;
    QTreeView* stEvents;

  private:
    template <class F>
    void Run(F&& Handler);

    int FOffset = 0;
    TChronologicalModel* FRows;
};

}  // namespace nimbrel
