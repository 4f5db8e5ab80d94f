/*
 * Lists the server's reports in the base object manager and adds a Run Now action that asks the
 * server to run the selected report. The base drives add, edit, delete and refresh through the
 * command getters in the header. This file supplies new items, the editor, the loaded list and the
 * three extra columns. LoadObjects refreshes reports from the server and adds a copy of each, so
 * the list holds items of its own.
 */
#include "report_manager/report_manager.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QTreeView>

#include "app/error_display.h"
#include "ctrl/ctrl.h"
#include "report_manager/report_add.h"
#include "types/gui_report_item.h"

namespace nimbrel {

TfmReportManager::TfmReportManager(QWidget* Owner) : TfmBaseObjManager(Owner) {
    setObjectName("fmReportManager");
    setWindowTitle(tr("Report Manager"));
    acRunNow = new QAction(tr("Run Now"), this);
    acRunNow->setObjectName("acRunNow");
    addAction(acRunNow);
    connect(acRunNow, &QAction::triggered, this, [this] {
        // UpdateActions runs after the guarded call returns, whether or not the command failed, so
        // the action follows the selection.
        RunGuarded([this] { acRunNowExecute(); });
        UpdateActions();
    });
    btRunNow = AddActionButton("btRunNow", acRunNow);
    UpdateActions();
}

void TfmReportManager::showEvent(QShowEvent* Event) {
    TfmBaseObjManager::showEvent(Event);
    // The columns exist once the list has been loaded.
    const int widths[] = {131, 100, 80, 230};
    // Four widths: the base's name column, then frequency, format and target.
    for (int column = 0; column < 4; ++column) {
        lvObjects->setColumnWidth(column, widths[column]);
    }
}

void TfmReportManager::UpdateActions() {
    TfmBaseObjManager::UpdateActions();
    acRunNow->setEnabled(lvObjects->selectionModel()->hasSelection());
}

std::unique_ptr<TNamedItem> TfmReportManager::CreateItem() const {
    return std::make_unique<TGUIReportItem>();
}

bool TfmReportManager::EditItem(TNamedItem& Object) {
    return TfmBaseObjAdd::Invoke<TfmReportAdd>(Object);
}

void TfmReportManager::LoadObjects() {
    TfmBaseObjManager::LoadObjects();
    Ctrl->GetRemoteReports();
    for (const TGUIReportItem* report : Ctrl->Reports()) {
        auto copy = std::make_unique<TGUIReportItem>();
        copy->Assign(*report);
        AddLoadedObject(std::move(copy));
    }
}

QStringList TfmReportManager::SubItemCaptions() const {
    return {tr("Frequency"), tr("Format"), tr("Target")};
}

void TfmReportManager::GetSubItems(int, TStringList& Strings, const TNamedItem& Object) const {
    const auto& report = static_cast<const TGUIReportItem&>(Object);
    // A choice of a newer server shows as what it is, never as an empty cell.
    const auto name = [](std::string_view Known, int Value) {
        // An empty name means the value has none; e.g. frequency 9 shows as "Unknown (9)". The
        // target type has no column, so it needs no such fallback.
        return Known.empty() ? UnknownChoiceText(Value).toStdString() : std::string(Known);
    };
    Strings.push_back(name(ReportFrequencyName(report.Frequency()), report.Frequency()));
    Strings.push_back(name(ReportFileFormatName(report.FileFormat()), report.FileFormat()));
    Strings.push_back(report.TargetValue());
}

void TfmReportManager::acRunNowExecute() {
    if (const TNamedItem* report = GetSelectedObject(); report != nullptr) {
        // Only the ID is sent; the list itself is not changed.
        Ctrl->SendCommand(XmlRunReport, {{"id", report->ID()}});
    }
}

}  // namespace nimbrel
