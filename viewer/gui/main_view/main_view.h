// The viewer's main window: it owns the controller, connects to a monitoring server, shows the
// server's file tree on the left and the recorded operations of the selected file on the right,
// and keeps the per-user preferences.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "connect/known_hosts_settings.h"
#include "main_view/main_preferences.h"

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QToolBar;
class QTreeView;

namespace nimbrel {

class TCtrl;
class TEventListModel;
class TFileTreeModel;
class TFileTreeSortModel;
class TfmReportFilter;

class TfmMainView : public QMainWindow {
  public:
    // The size the window has when nothing is stored.
    static constexpr int DesignedWidth = 1000;
    static constexpr int DesignedHeight = 640;

    // Creates the controller, loads the preferences and queues the automatic connect, which runs
    // once the event loop does.
    explicit TfmMainView(QWidget* Parent = nullptr);
    // Saves the preferences and frees the controller.
    ~TfmMainView() override;

    // Shows the window in the stored state (maximised or normal).
    void ShowInStoredState();

    // Connects to a server: fetches its settings and, when its version text equals the viewer's
    // own, loads the views; otherwise disconnects and warns. Raises what the commands raise.
    // A certificate no authority vouches for is shown for the user to trust (then remembered);
    // a changed one is refused with a warning. False when the connection was refused because of
    // the service's certificate (the user did not trust it, or it changed); the boxes said so.
    bool ConnectTo(const std::string& HostName, const std::string& Password);
    void RefreshAll();
    void LoadEvents(std::uint64_t FileID);
    void ReloadEvents();
    // Expands the path of names from the top level and selects its last node; true when every
    // name was found.
    bool SelectPath(const std::vector<std::string>& Names);
    // SelectPath of a full name split at its backslashes.
    bool SelectFileName(const std::string& FileName);
    void UpdateStatus();
    // Enables each action by the state it depends on.
    void UpdateActions();

    const TMainPreferences& Preferences() const { return FPrefs; }
    const std::vector<std::string>& PathElements() const { return FPathElements; }
    TFileTreeModel& FileTree() const { return *FFileTree; }
    TEventListModel& Events() const { return *FEvents; }
    // The chronological views still open, oldest first.
    std::vector<QWidget*> ChronologicalViews() const;

    // Actions, in the order of the action list.
    QAction* acConnect;
    QAction* acSettings;
    QAction* acLogView;
    QAction* acRefresh;
    QAction* acEventProperties;
    QAction* acEventCopy;
    QAction* acFilterShow;
    QAction* acFindFile;
    QAction* acAbout;
    QAction* acSaveAs;
    QAction* acSaveSelectedAs;
    QAction* acChronological;
    QAction* acReportManager;
    QAction* acManual;

    QToolBar* tbrMain;
    TfmReportFilter* fmReportFilter;
    QTreeView* stFiles;
    QSplitter* srVertical;
    QTreeView* stEvents;
    QLabel* sbrStatusPanel0;
    QLabel* sbrStatusPanel1;
    QMenu* pmEvents;

  private:
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateViews();
    // Runs an action's handler: its errors reach the error display, and the actions are updated
    // afterwards in every case.
    template <class F>
    void Run(F&& Handler);

    void LoadWindowSettings();
    void SaveWindowSettings();
    void AutoConnect();
    void LoadFileNodes();

    void acConnectExecute();
    void acRefreshExecute();
    void acEventCopyExecute();
    void acFilterShowExecute(bool Checked);
    void acSaveAsExecute();
    void acSaveSelectedAsExecute();
    void acChronologicalExecute();
    void acLogViewExecute();
    void acFindFileExecute();
    void acEventPropertiesExecute();
    void acReportManagerExecute();
    void acSettingsExecute();
    void acAboutExecute();
    void acManualExecute();
    void stFilesExpanded(const QModelIndex& Index);
    void stFilesCollapsed(const QModelIndex& Index);
    void stFilesSelectionChanged();

    TSettingsKnownHosts FKnownHosts;  // before FCtrl, whose client uses it
    std::unique_ptr<TCtrl> FCtrl;
    TMainPreferences FPrefs;
    int FDefaultPort = 0;  // for a host typed without a port; taken at the first connection
    std::vector<std::string> FPathElements;
    TFileTreeModel* FFileTree;
    TFileTreeSortModel* FSortedTree;
    TEventListModel* FEvents;
    // The open chronological views: they use the controller, so they go before it does.
    std::vector<QPointer<QWidget>> FChronologicalViews;
};

}  // namespace nimbrel
