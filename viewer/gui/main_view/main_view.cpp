/*
 * The application's main window shows a file tree beside the list of operations recorded for the
 * selected file, with a filter panel above them, menus, a toolbar and a status bar. It owns the
 * controller (TCtrl) that talks to the monitoring service. The tree and event models reach the
 * controller through the Ctrl pointer, so Ctrl must stay valid while the views can query them. The
 * constructor builds actions, then views, then menus and toolbar, because the menus need both. It
 * loads the preferences before queueing the first connect, and the destructor saves them back.
 * Every command goes through Run, which guards it and then recomputes the enabled actions from the
 * connection and the two selections.
 */
#include "main_view/main_view.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "about/about_dialog.h"
#include "app/error_display.h"
#include "app/web_addresses.h"
#include "base/dialog_message.h"
#include "base/open_document.h"
#include "base/show_modal.h"
#include "base/view_report_export.h"
#include "chronological/chronological_view.h"
#include "connect/certificate_dialog.h"
#include "connect/connect_dialog.h"
#include "ctrl/ctrl.h"
#include "event_properties/event_properties.h"
#include "files_find/files_find.h"
#include "frames/file_icons.h"
#include "frames/report_filter.h"
#include "tls/service_endpoint.h"
#include "gui_types/version_text.h"
#include "locale/locale_format.h"
#include "log_view/log_view.h"
#include "main_view/event_cell_text.h"
#include "main_view/event_list_model.h"
#include "main_view/file_tree_model.h"
#include "report_manager/report_manager.h"
#include "settings_dialog/settings_dialog.h"
#include "tree/filter_item.h"

namespace nimbrel {
namespace {

QString Q(const std::string& Text) {
    return QString::fromStdString(Text);
}

// Host names in the recent list are matched without regard to case, through QString's comparison.
bool SameText(const std::string& A, const std::string& B) {
    return Q(A).compare(Q(B), Qt::CaseInsensitive) == 0;
}

// LoadWindowSettings and SaveWindowSettings each open this native per-user store afresh.
QSettings OpenPreferences() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Tallowmere", "Nimbrel");
}

}  // namespace

TfmMainView::TfmMainView(QWidget* Parent) : QMainWindow(Parent) {
    setObjectName("fmMainView");
    setWindowTitle(Q(std::string(ApplicationTitle)));
    FCtrl = std::make_unique<TCtrl>();
    // Ctrl is set as soon as the controller exists, before CreateViews installs the captureless
    // callbacks that use it.
    Ctrl = FCtrl.get();
    FCtrl->Client().SetKnownHosts(FKnownHosts);
    // Commands to a remote host may take a while: show it.
    FCtrl->Client().SetBusyHandler([](bool Busy) {
        // setOverrideCursor stacks, so the cursor returns only when each busy report is matched by
        // one that clears it.
        if (Busy) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
        } else {
            QApplication::restoreOverrideCursor();
        }
    });

    CreateActions();
    CreateViews();
    CreateMenus();
    CreateToolBar();
    // This is set after CreateViews, because fmReportFilter exists only from then on; any filter
    // change reloads the events of the current file.
    fmReportFilter->OnChange = [this] { ReloadEvents(); };

    // The window is placed and sized here, but this constructor does not show it.
    LoadWindowSettings();
    UpdateStatus();
    UpdateActions();
    // The automatic connect (or the connect dialog) comes once the window is up.
    QMetaObject::invokeMethod(
        this, [this] { Run([this] { AutoConnect(); }); }, Qt::QueuedConnection);
}

TfmMainView::~TfmMainView() {
    // Never lose the preferences because of an error while writing them.
    try {
        SaveWindowSettings();
    } catch (...) {
    }
    // A view that was already closed and deleted leaves a null QPointer, and deleting null does
    // nothing.
    for (const QPointer<QWidget>& view : FChronologicalViews) {
        delete view.data();
    }
    // The window hides while it is destroyed and the views ask their models then: not these
    // models, whose texts need the controller that goes first.
    stFiles->setModel(nullptr);
    // Ctrl is cleared only after both views have let go of the models whose callbacks use it.
    stEvents->setModel(nullptr);
    Ctrl = nullptr;
}

template <class F>
void TfmMainView::Run(F&& Handler) {
    // UpdateActions follows the handler, so a connect, a selection change or a refresh made by it
    // shows at once in the enabled actions.
    RunGuarded(std::forward<F>(Handler));
    UpdateActions();
}

void TfmMainView::CreateActions() {
    QStyle* look = style();
    // When no hint is given, the tool tip falls back to the caption, while the status tip stays
    // empty.
    const auto make = [this](const char* Name, const QString& Caption, const QString& Hint,
                             const QIcon& Icon) {
        auto* action = new QAction(Icon, Caption, this);
        action->setObjectName(Name);
        action->setToolTip(Hint.isEmpty() ? Caption : Hint);
        action->setStatusTip(Hint);
        return action;
    };
    acConnect = make("acConnect", tr("Connect..."), tr("Connect to a local or remote server"),
                     look->standardIcon(QStyle::SP_DriveNetIcon));
    acSettings = make("acSettings", tr("Settings"), tr("Settings"),
                      look->standardIcon(QStyle::SP_FileDialogDetailedView));
    acLogView = make("acLogView", tr("View Event Log"), tr("Display event log"), {});
    acRefresh = make("acRefresh", tr("Refresh"), tr("Refresh view"),
                     look->standardIcon(QStyle::SP_BrowserReload));
    acEventProperties = make("acEventProperties", tr("Properties"), {}, {});
    acEventCopy = make("acEventCopy", tr("Copy"), {}, {});
    acFilterShow = make("acFilterShow", tr("Filter"), tr("Show filter"),
                        look->standardIcon(QStyle::SP_FileDialogContentsView));
    // Being checkable, the action passes its new checked state to acFilterShowExecute through
    // triggered.
    acFilterShow->setCheckable(true);
    acFilterShow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    acFindFile = make("acFindFile", tr("Find file..."), tr("Find a file or folder"),
                      look->standardIcon(QStyle::SP_FileDialogStart));
    acFindFile->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    acAbout = make("acAbout", tr("About"), {}, {});
    acSaveAs = make("acSaveAs", tr("Save as..."), tr("Save operations to a file"),
                    look->standardIcon(QStyle::SP_DialogSaveButton));
    acSaveSelectedAs = make("acSaveSelectedAs", tr("Save as..."), {}, {});
    acChronological =
        make("acChronological", tr("Chronological"), tr("Browse chronological activity"),
             look->standardIcon(QStyle::SP_FileDialogListView));
    acReportManager = make("acReportManager", tr("Report Manager"), {}, {});
    acManual = make("acManual", tr("User's Manual"), tr("Open user manual"), {});

    // Each handler is wrapped in Run, so an exception from the service goes to RunGuarded instead
    // of leaving the slot.
    connect(acConnect, &QAction::triggered, this, [this] { Run([this] { acConnectExecute(); }); });
    connect(acRefresh, &QAction::triggered, this, [this] { Run([this] { acRefreshExecute(); }); });
    connect(acEventCopy, &QAction::triggered, this,
            [this] { Run([this] { acEventCopyExecute(); }); });
    connect(acFilterShow, &QAction::triggered, this,
            [this](bool Checked) { Run([this, Checked] { acFilterShowExecute(Checked); }); });
    connect(acSaveAs, &QAction::triggered, this, [this] { Run([this] { acSaveAsExecute(); }); });
    connect(acSaveSelectedAs, &QAction::triggered, this,
            [this] { Run([this] { acSaveSelectedAsExecute(); }); });
    connect(acFindFile, &QAction::triggered, this,
            [this] { Run([this] { acFindFileExecute(); }); });
    connect(acEventProperties, &QAction::triggered, this,
            [this] { Run([this] { acEventPropertiesExecute(); }); });
    connect(acSettings, &QAction::triggered, this,
            [this] { Run([this] { acSettingsExecute(); }); });
    connect(acReportManager, &QAction::triggered, this,
            [this] { Run([this] { acReportManagerExecute(); }); });
    connect(acLogView, &QAction::triggered, this, [this] { Run([this] { acLogViewExecute(); }); });
    connect(acChronological, &QAction::triggered, this,
            [this] { Run([this] { acChronologicalExecute(); }); });
    connect(acAbout, &QAction::triggered, this, [this] { Run([this] { acAboutExecute(); }); });
    connect(acManual, &QAction::triggered, this, [this] { Run([this] { acManualExecute(); }); });
    addActions({acFilterShow, acFindFile});
}

void TfmMainView::CreateMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addActions({acConnect, acSettings, acLogView});
    file->addSeparator();
    file->addActions({acFindFile, acSaveAs});
    QMenu* view = menuBar()->addMenu(tr("&View"));
    view->addActions({acFilterShow, acRefresh});
    QMenu* tools = menuBar()->addMenu(tr("&Tools"));
    tools->addActions({acChronological, acReportManager});
    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addActions({acAbout, acManual});
    for (QMenu* menu : {file, view, tools, help}) {
        // The selections can change without a call to Run, so each menu recomputes the enabled
        // states just before it opens.
        connect(menu, &QMenu::aboutToShow, this, [this] { UpdateActions(); });
    }

    pmEvents = new QMenu(this);
    pmEvents->setObjectName("pmEvents");
    pmEvents->addActions({acSaveSelectedAs, acEventProperties, acEventCopy});
    // For a scroll area, customContextMenuRequested gives its point in viewport coordinates, hence
    // the mapping through the viewport at popup time.
    stEvents->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(stEvents, &QWidget::customContextMenuRequested, this, [this](const QPoint& At) {
        UpdateActions();
        pmEvents->popup(stEvents->viewport()->mapToGlobal(At));
    });
}

void TfmMainView::CreateToolBar() {
    tbrMain = addToolBar(tr("Main"));
    tbrMain->setObjectName("tbrMain");
    tbrMain->setMovable(false);
    tbrMain->setIconSize(QSize(32, 32));
    tbrMain->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tbrMain->setContentsMargins(0, 5, 0, 10);
    tbrMain->addActions({acConnect, acSettings});
    tbrMain->addSeparator();
    tbrMain->addActions({acRefresh, acSaveAs});
    tbrMain->addSeparator();
    tbrMain->addActions({acFilterShow, acFindFile, acChronological});
    for (QAction* action : tbrMain->actions()) {
        if (QWidget* button = tbrMain->widgetForAction(action); button != nullptr) {
            // Every toolbar button gets the same minimum size, whether or not it has an icon.
            button->setMinimumSize(84, 55);
        }
    }
}

void TfmMainView::CreateViews() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    fmReportFilter = new TfmReportFilter(central);
    // The filter starts hidden; while it stays hidden, LoadEvents sends a default filter.
    fmReportFilter->hide();
    auto* filterBox = new QVBoxLayout;
    filterBox->setContentsMargins(5, 5, 5, 10);
    filterBox->addWidget(fmReportFilter);
    layout->addLayout(filterBox);

    srVertical = new QSplitter(Qt::Horizontal, central);
    srVertical->setObjectName("srVertical");
    layout->addWidget(srVertical, 1);

    // The children of a node are fetched lazily. The first callback asks the service for the
    // children of ParentID with XmlGetFiles and fills Items from the reply's "items" element. The
    // second picks an icon from the name and attributes.
    FFileTree = new TFileTreeModel(
        [](std::uint64_t ParentID, TFileTreeList& Items) {
            Ctrl->SendCommand(XmlGetFiles, {{"id", ParentID}});
            Items.LoadFromXML(Ctrl->Client().Reader(), "items");
        },
        [](const std::string& Name, std::uint32_t Attributes) {
            return FileIcons().Icon(Name, Attributes);
        },
        this);
    // stFiles shows the sort proxy, so every index it hands out must pass through mapToSource
    // before FFileTree->Item can use it.
    FSortedTree = new TFileTreeSortModel(this);
    FSortedTree->setSourceModel(FFileTree);
    FSortedTree->setDynamicSortFilter(true);

    stFiles = new QTreeView(srVertical);
    stFiles->setObjectName("stFiles");
    stFiles->setModel(FSortedTree);
    stFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    stFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    stFiles->setUniformRowHeights(true);
    stFiles->setSortingEnabled(true);
    stFiles->sortByColumn(0, Qt::AscendingOrder);
    stFiles->header()->setSectionsMovable(true);
    stFiles->setColumnWidth(0, 420);

    // Cell texts are built on demand from the item and column with the controller's help, which is
    // why the destructor detaches this model first.
    FEvents = new TEventListModel(
        [](const TFileOperItem& Item, int Column) { return EventCellText(Item, Column, *Ctrl); },
        this);
    stEvents = new QTreeView(srVertical);
    stEvents->setObjectName("stEvents");
    stEvents->setModel(FEvents);
    stEvents->setRootIsDecorated(false);
    stEvents->setItemsExpandable(false);
    stEvents->setUniformRowHeights(true);
    stEvents->setSelectionMode(QAbstractItemView::ExtendedSelection);
    stEvents->setSelectionBehavior(QAbstractItemView::SelectRows);
    stEvents->header()->setStretchLastSection(true);
    // These set the starting widths of the first four columns; the last column stretches to fill
    // the view.
    const int widths[] = {108, 100, 100, 201};
    for (int column = 0; column < 4; ++column) {
        stEvents->setColumnWidth(column, widths[column]);
    }

    srVertical->addWidget(stFiles);
    srVertical->addWidget(stEvents);
    // When the splitter widens, only the event list grows and the tree keeps its width.
    srVertical->setStretchFactor(1, 1);
    srVertical->setSizes({424, DesignedWidth - 424});
    setCentralWidget(central);

    // Expanding may ask the server for children, so it runs through Run; collapsing only frees
    // them and is connected directly.
    connect(stFiles, &QTreeView::expanded, this,
            [this](const QModelIndex& Index) { Run([this, Index] { stFilesExpanded(Index); }); });
    connect(stFiles, &QTreeView::collapsed, this,
            [this](const QModelIndex& Index) { stFilesCollapsed(Index); });
    connect(stFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { Run([this] { stFilesSelectionChanged(); }); });
    // Selecting events changes only which actions are enabled.
    connect(stEvents->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateActions(); });

    sbrStatusPanel0 = new QLabel(this);
    sbrStatusPanel0->setObjectName("sbrStatusPanel0");
    sbrStatusPanel0->setMinimumWidth(200);
    sbrStatusPanel1 = new QLabel(this);
    sbrStatusPanel1->setObjectName("sbrStatusPanel1");
    sbrStatusPanel1->setMinimumWidth(50);
    statusBar()->setObjectName("sbrStatus");
    statusBar()->addWidget(sbrStatusPanel0);
    statusBar()->addWidget(sbrStatusPanel1);
}

void TfmMainView::LoadWindowSettings() {
    QSettings settings = OpenPreferences();
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, the screen is taken to be the designed size, so the default bounds
    // sit at 0,0: W/2 - W/2 = 0.
    const QSize screenSize =
        screen != nullptr ? screen->size() : QSize(DesignedWidth, DesignedHeight);
    FPrefs.Load(settings, CentredBounds(screenSize, QSize(DesignedWidth, DesignedHeight)));
    // The bounds are applied even when the stored state is maximised, because they are the normal
    // geometry.
    move(FPrefs.Bounds.topLeft());
    resize(FPrefs.Bounds.size());
    // Only entries okCreate..okAttributes of CurrentOperColors() are replaced; any other entry
    // keeps its value.
    for (int kind = okCreate; kind <= okAttributes; ++kind) {
        CurrentOperColors()[kind] = FPrefs.Colors[kind];
    }
    LastFilterIndex() = FPrefs.LastFilter;
}

void TfmMainView::ShowInStoredState() {
    // A window closed minimised opens normal.
    if (FPrefs.State == static_cast<int>(TStoredWindowState::Maximized)) {
        showMaximized();
    } else {
        show();
    }
}

void TfmMainView::SaveWindowSettings() {
    // A window that is minimised and also flagged maximised is stored as minimised, because this
    // test comes first.
    if (isMinimized()) {
        FPrefs.State = static_cast<int>(TStoredWindowState::Minimized);
    } else if (isMaximized()) {
        FPrefs.State = static_cast<int>(TStoredWindowState::Maximized);
    } else {
        FPrefs.State = static_cast<int>(TStoredWindowState::Normal);
        // In the other states FPrefs.Bounds keeps the loaded or last normal value, and Save skips
        // the bounds anyway.
        FPrefs.Bounds = QRect(pos(), size());
    }
    for (int kind = okCreate; kind <= okAttributes; ++kind) {
        FPrefs.Colors[kind] = CurrentOperColors()[kind];
    }
    FPrefs.LastFilter = LastFilterIndex();
    QSettings settings = OpenPreferences();
    FPrefs.Save(settings);
    settings.sync();
}

void TfmMainView::AutoConnect() {
    // With AutoConnect set, the stored host and password are used without a dialog; otherwise the
    // startup call opens the connect dialog.
    if (FPrefs.AutoConnect) {
        ConnectTo(FPrefs.LastUsedHost, FPrefs.LastUsedPass);
    } else {
        acConnectExecute();
    }
}

void TfmMainView::UpdateStatus() {
    sbrStatusPanel0->setText(Q(FCtrl->ConnectionText()));
}

void TfmMainView::UpdateActions() {
    const bool connected = FCtrl->Client().Connected();
    const bool fileSelected = stFiles->selectionModel()->hasSelection();
    const auto eventsSelected = stEvents->selectionModel()->selectedRows().size();
    acRefresh->setEnabled(connected);
    acFilterShow->setEnabled(connected);
    // Copy and Save selected need a file and at least one event row, Properties needs exactly one
    // row, and Save as needs only a non-empty list; the rest need a connection.
    acEventCopy->setEnabled(fileSelected && eventsSelected >= 1);
    acSaveSelectedAs->setEnabled(fileSelected && eventsSelected >= 1);
    acSaveAs->setEnabled(FEvents->rowCount() > 0);
    acChronological->setEnabled(connected);
    acLogView->setEnabled(connected);
    acFindFile->setEnabled(connected);
    acEventProperties->setEnabled(fileSelected && eventsSelected == 1);
    acReportManager->setEnabled(connected);
    acSettings->setEnabled(connected);
}

bool TfmMainView::ConnectTo(const std::string& HostName, const std::string& Password) {
    const std::string own = VersionText();
    // The text as typed (and remembered) may carry the service's port: "host:9000", "[::1]:9000",
    // "http://host:9000". A host without one gets the port the client had before the first
    // connection (the service's 8702, unless whoever made the window chose another).
    if (FDefaultPort == 0) {
        // The default port is taken once, on the first connect, so a port typed for one host does
        // not become the default for the next.
        FDefaultPort = FCtrl->Client().Port();
    }
    const TTypedService typed = TypedServiceOf(HostName);
    // A typed port of 0 means none was given, and the remembered default applies.
    FCtrl->Client().SetPort(typed.Port != 0 ? typed.Port : FDefaultPort);
    bool sameVersion = false;
    // The loop ends on success or on a certificate problem the user does not accept. Any other
    // exception leaves ConnectTo for the caller's guard.
    for (;;) {
        try {
            sameVersion = FCtrl->ConnectTo(typed.ClientHost, Password, own);
            break;
        } catch (const ECertificateUnknown& e) {
            // As ssh does: the user compares the fingerprint once, and it is remembered.
            if (!AskTrustCertificate(e, this)) {
                UpdateStatus();
                return false;
            }
            // Once the fingerprint is remembered, the next pass of the loop retries the connect
            // and finds the certificate known.
            FCtrl->Client().KnownHosts().Remember(e.HostKey(), e.Fingerprint());
        } catch (const ECertificateChanged& e) {
            // A changed certificate is only reported; it is never accepted here.
            WarnCertificateChanged(e, this);
            UpdateStatus();
            return false;
        }
    }
    if (sameVersion) {
        RefreshAll();
        UpdateStatus();
        return true;
    }
    // On a version mismatch neither the views nor the status are refreshed, yet true is returned,
    // so acConnectExecute still remembers the host.
    TDialogMessage::Warning(
        "You are trying to connect to a different version of " + std::string(ApplicationTitle) +
        ". \r\n\r\nThe file monitoring service version is " + FCtrl->Settings().VersionString() +
        " while the management console version is " + own +
        ". \r\n\r\nPlease update your installation to the newest version.");
    return true;
}

void TfmMainView::RefreshAll() {
    LoadFileNodes();
    FCtrl->GetRemoteUsers();
    FCtrl->GetRemoteProcs();
}

void TfmMainView::LoadFileNodes() {
    // Emptying the tree drops the selection and with it the path.
    FPathElements.clear();
    FFileTree->LoadRoots();
}

void TfmMainView::LoadEvents(std::uint64_t FileID) {
    TFilterItem filter;
    // A hidden filter is not read, and a default TFilterItem is sent.
    if (!fmReportFilter->isHidden()) {
        fmReportFilter->GetFilterItem(filter);
    }
    FCtrl->SendCommand(XmlGetEvents, {{"id", FileID}, {"item", filter}});
    // The reply is read from the client's reader straight after the command that produced it.
    FEvents->Load(FCtrl->Client().Reader());
}

void TfmMainView::ReloadEvents() {
    // This uses the tree's current index; when there is none, the event list stays as it is.
    const QModelIndex current = stFiles->selectionModel()->currentIndex();
    const TFileTreeItem* item =
        current.isValid() ? FFileTree->Item(FSortedTree->mapToSource(current)) : nullptr;
    if (item != nullptr) {
        LoadEvents(item->ID());
    }
}

void TfmMainView::stFilesSelectionChanged() {
    // The path is cleared first, so an empty selection leaves no path for acRefreshExecute to
    // restore.
    FPathElements.clear();
    const QModelIndexList selected = stFiles->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        return;
    }
    // The tree allows a single selection, so only the first selected row counts.
    const QModelIndex node = FSortedTree->mapToSource(selected.first());
    LoadEvents(FFileTree->Item(node)->ID());
    // Climbing from the node to the top and inserting each name at the front turns C under B under
    // A into {A, B, C}.
    for (QModelIndex at = node; at.isValid(); at = at.parent()) {
        FPathElements.insert(FPathElements.begin(), FFileTree->Item(at)->Name());
    }
}

void TfmMainView::stFilesExpanded(const QModelIndex& Index) {
    const QModelIndex node = FSortedTree->mapToSource(Index);
    const TFileTreeItem* item = FFileTree->Item(node);
    // A node flagged as having no children needs no load.
    if (item == nullptr || !item->Children()) {
        return;
    }
    try {
        FFileTree->LoadChildren(node);
    } catch (...) {
        // An expansion that could not load stays closed, ready to be tried again.
        stFiles->collapse(Index);
        // The error is rethrown so that Run's guard reports it after the node has been closed.
        throw;
    }
}

void TfmMainView::stFilesCollapsed(const QModelIndex& Index) {
    // Children are freed on collapse, so the next expansion asks the server again.
    FFileTree->ReleaseChildren(FSortedTree->mapToSource(Index));
}

// Walks down one level per name among the proxy's rows, matching the first column exactly and with
// case, and the first match wins. Each matched node is expanded, which loads its children; only
// the last one is selected and scrolled to. The result is true only when every name matched. An
// empty list returns true and selects nothing. A partial match leaves the matched levels expanded
// and the selection as it was.
bool TfmMainView::SelectPath(const std::vector<std::string>& Names) {
    std::size_t matched = 0;
    QModelIndex level;  // the top level
    for (std::size_t d = 0; d < Names.size(); ++d) {
        QModelIndex found;
        for (int row = 0; row < FSortedTree->rowCount(level); ++row) {
            const QModelIndex candidate = FSortedTree->index(row, 0, level);
            if (FFileTree->Item(FSortedTree->mapToSource(candidate))->Name() == Names[d]) {
                found = candidate;
                break;
            }
        }
        if (!found.isValid()) {
            break;
        }
        ++matched;
        // Expanding loads the children (stFilesExpanded); a node open already has them.
        stFiles->expand(found);
        if (d + 1 == Names.size()) {
            // Setting the current index with ClearAndSelect fires selectionChanged, which loads
            // this node's events and rebuilds FPathElements.
            stFiles->selectionModel()->setCurrentIndex(
                found, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            stFiles->scrollTo(found);
            break;
        }
        level = found;
    }
    return matched == Names.size();
}

bool TfmMainView::SelectFileName(const std::string& FileName) {
    // Names comes by value, so the caller can seed a first element. Each separator closes one
    // piece, so "C:\Data\a.txt" gives {"C:", "Data", "a.txt"}, and a trailing separator adds an
    // empty last name.
    const auto split = [&](char Separator, std::size_t Start, std::vector<std::string> Names) {
        for (;;) {
            const std::size_t end = FileName.find(Separator, Start);
            // With no further separator, end is npos, and substr takes the rest of the text.
            Names.push_back(FileName.substr(Start, end - Start));
            if (end == std::string::npos) {
                return Names;
            }
            Start = end + 1;
        }
    };
    if (SelectPath(split('\\', 0, {}))) {
        return true;
    }
    // A service on Linux names files by their full path: the tree's top level is "/", and "/"
    // separates the components below it.
    return FileName.size() > 1 && FileName[0] == '/' && SelectPath(split('/', 1, {"/"}));
}

void TfmMainView::acConnectExecute() {
    TfmConnect dialog(this);
    for (const std::string& host : FPrefs.RecentHosts) {
        dialog.cmbHostName->addItem(Q(host));
    }
    // The last used host is looked up without regard to case; when it is not in the list, the
    // combo shows no item and an empty text.
    const auto last =
        std::find_if(FPrefs.RecentHosts.begin(), FPrefs.RecentHosts.end(),
                     [&](const std::string& H) { return SameText(H, FPrefs.LastUsedHost); });
    if (last != FPrefs.RecentHosts.end()) {
        dialog.cmbHostName->setCurrentIndex(static_cast<int>(last - FPrefs.RecentHosts.begin()));
    } else {
        dialog.cmbHostName->setCurrentIndex(-1);
        dialog.cmbHostName->setEditText(QString());
    }
    if (FPrefs.AutoConnect) {
        dialog.cbAutoConnect->setChecked(true);
        dialog.lePassword->setText(Q(FPrefs.LastUsedPass));
    }
    // Known hosts are listed with the default port: the one captured on the first connect or,
    // before any connect, the client's current port.
    dialog.SetKnownHosts(FCtrl->Client().KnownHosts(),
                        FDefaultPort != 0 ? FDefaultPort : FCtrl->Client().Port());
    if (ShowModal(dialog) != QDialog::Accepted) {
        return;
    }
    const std::string host = dialog.cmbHostName->currentText().toStdString();
    const std::string password = dialog.lePassword->text().toStdString();
    if (!ConnectTo(host, password)) {
        return;
    }
    // Only a connection that went through changes what is remembered.
    FPrefs.LastUsedHost = host;
    // A host already in the list, ignoring case, keeps its place; only a new host goes to the
    // front.
    const bool known = std::any_of(FPrefs.RecentHosts.begin(), FPrefs.RecentHosts.end(),
                                   [&](const std::string& H) { return SameText(H, host); });
    if (!known) {
        FPrefs.RecentHosts.insert(FPrefs.RecentHosts.begin(), host);
    }
    FPrefs.AutoConnect = dialog.cbAutoConnect->isChecked();
    // The password is kept even with auto-connect off, but Save then writes an empty text.
    FPrefs.LastUsedPass = password;
    // Trimming from the back drops the oldest entries once the list is longer than the dropdown.
    while (FPrefs.RecentHosts.size() > static_cast<std::size_t>(TfmConnect::HostDropDownCount)) {
        FPrefs.RecentHosts.pop_back();
    }
}

void TfmMainView::acRefreshExecute() {
    // The path is copied because RefreshAll empties FPathElements through LoadFileNodes.
    const std::vector<std::string> path = FPathElements;
    RefreshAll();
    // If the path no longer exists, the matching levels stay expanded and nothing is selected.
    SelectPath(path);
}

void TfmMainView::acEventCopyExecute() {
    QModelIndexList rows = stEvents->selectionModel()->selectedRows();
    // selectedRows need not come in row order, so the rows are sorted and the clipboard follows
    // the list.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& A, const QModelIndex& B) { return A.row() < B.row(); });
    // Columns are joined with the locale's list separator, and every row, the last included, ends
    // with CRLF.
    const std::string& separator = CurrentLocaleFormat().list_separator;
    std::string text;
    for (const QModelIndex& row : rows) {
        const TFileOperItem* item = FEvents->Item(row.row());
        for (int column = 0; column < EventColumnCount; ++column) {
            if (column > 0) {
                text += separator;
            }
            text += EventCellText(*item, column, *FCtrl);
        }
        text += "\r\n";
    }
    QGuiApplication::clipboard()->setText(Q(text));
}

void TfmMainView::acFilterShowExecute(bool Checked) {
    if (Checked) {
        // Showing the filter refreshes its choices from the controller but does not reload events;
        // OnChange does that when the filter changes.
        fmReportFilter->Refresh(*FCtrl);
        fmReportFilter->show();
    } else {
        fmReportFilter->hide();
        // Hiding reloads the events, and because LoadEvents ignores a hidden filter, the list
        // returns unfiltered.
        ReloadEvents();
    }
}

void TfmMainView::acSaveAsExecute() {
    ExportViewToReport(*stEvents, false);
}

void TfmMainView::acSaveSelectedAsExecute() {
    ExportViewToReport(*stEvents, true);
}

void TfmMainView::acChronologicalExecute() {
    // Closed views leave null QPointers, which are dropped before each new view is added; every
    // call opens another non-modal window.
    std::erase_if(FChronologicalViews, [](const QPointer<QWidget>& View) { return View.isNull(); });
    auto* view = new TfmChronologicalView(this);
    FChronologicalViews.emplace_back(view);
    view->show();
}

void TfmMainView::acLogViewExecute() {
    TfmLogView log(this);
    log.SetShowOldestFirst(FPrefs.LogShowOldestFirst);
    log.SetShowErrorsOnly(FPrefs.LogShowErrorsOnly);
    ShowModal(log);
    // Kept however the dialog was closed.
    FPrefs.LogShowOldestFirst = log.ShowOldestFirst();
    FPrefs.LogShowErrorsOnly = log.ShowErrorsOnly();
}

void TfmMainView::acFindFileExecute() {
    TfmFilesFind find(this);
    // The error appears only when the dialog was accepted and neither separator led to a matching
    // path.
    if (ShowModal(find) == QDialog::Accepted && !SelectFileName(find.FileName())) {
        TDialogMessage::Error("Cannot find '" + find.FileName() + "'");
    }
}

void TfmMainView::acEventPropertiesExecute() {
    QModelIndexList rows = stEvents->selectionModel()->selectedRows();
    const QModelIndexList files = stFiles->selectionModel()->selectedRows();
    // Without both a file and an event selected, nothing is shown.
    if (rows.isEmpty() || files.isEmpty()) {
        return;
    }
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& A, const QModelIndex& B) { return A.row() < B.row(); });
    // When several rows are selected, the event in the lowest row is shown.
    TfmEventProperties properties(*FEvents->Item(rows.first().row()), this);
    properties.setWindowTitle(Q(FFileTree->Item(FSortedTree->mapToSource(files.first()))->Name()));
    ShowModal(properties);
}

void TfmMainView::acSettingsExecute() {
    TfmSettings dialog(this);
    dialog.LoadFrom(FCtrl->Settings(), CurrentOperColors());
    if (ShowModal(dialog) != QDialog::Accepted) {
        return;  // a purge or a test mail sent from the dialog stays done
    }
    dialog.SaveTo(FCtrl->Settings());
    // The colours change only when the dialog is accepted, and the viewport repaint redraws the
    // event rows with them.
    CurrentOperColors() = dialog.OperColors();
    stEvents->viewport()->update();
    // The service receives the settings only after the local copy has been updated from the
    // dialog.
    FCtrl->SendCommand(XmlSetSettings, {{"item", FCtrl->Settings()}});
    // From now on the service asks for the new password.
    FPrefs.LastUsedPass = FCtrl->Settings().UserPassword();
    FCtrl->Client().SetPassword(FPrefs.LastUsedPass);
    // The refresh reloads the tree, which drops its selection and the stored path.
    RefreshAll();
    if (dialog.PurgedDatabase()) {
        FCtrl->GetRemoteSettings();  // the database's size is current again
    }
}

void TfmMainView::acReportManagerExecute() {
    TfmBaseObjManager::Invoke<TfmReportManager>();
}

// Returns the views that are still open, in the order they were opened.
std::vector<QWidget*> TfmMainView::ChronologicalViews() const {
    std::vector<QWidget*> open;
    for (const QPointer<QWidget>& view : FChronologicalViews) {
        if (!view.isNull()) {
            open.push_back(view.data());
        }
    }
    return open;
}

void TfmMainView::acAboutExecute() {
    TfmAbout about(this);
    ShowModal(about);
}

void TfmMainView::acManualExecute() {
    OpenDocument(ManualAddress);
}

}  // namespace nimbrel
