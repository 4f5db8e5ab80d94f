/*
 * Builds the report filter panel and turns its four choices into a TFilterItem. Refresh fills the
 * kind list once and the user and process lists from the controller's dictionaries, then resets
 * every list to index 0. Identifiers are stored as 32-bit item data, and GetFilterItem reads them
 * back. Index changes call OnChange through FilterChange, except while FRefreshing is set during
 * Refresh.
 */
#include "frames/report_filter.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "app/error_display.h"
#include "ctrl/ctrl.h"
#include "frames/past_date.h"
#include "rtl/exceptions.h"
#include "settings/date_time.h"
#include "tree/filter_item.h"

namespace nimbrel {
namespace {

// Item data are 32-bit slots: an identifier keeps its low 32 bits.
QVariant Slot(std::uint64_t ID) {
    // Only the low bits survive: an identifier of 0x100000007 is stored, and later read back, as
    // 7.
    return QVariant::fromValue(static_cast<quint32>(ID));
}

// A list with no current item has invalid data, which converts to 0, the value the "Any" row
// carries.
std::uint64_t SlotValue(const QComboBox* List) {
    return static_cast<std::uint64_t>(List->currentData().value<quint32>());
}

void FillNames(QComboBox* List, const TIdentifiedNameDict<std::uint64_t>& Names) {
    std::vector<std::pair<QString, std::uint64_t>> sorted;
    const auto before = [](const auto& Entry, const QString& Name) {
        return Entry.first.compare(Name, Qt::CaseInsensitive) < 0;
    };
    for (const auto& [id, name] : Names) {
        const QString text = QString::fromStdString(name);
        // Binary search keeps the names sorted without regard to case as they are inserted. It
        // also finds an earlier entry of the same name, such as "make" before "Make".
        const auto at = std::lower_bound(sorted.begin(), sorted.end(), text, before);
        if (at != sorted.end() && at->first.compare(text, Qt::CaseInsensitive) == 0) {
            continue;  // a second entry of the same name is not listed
        }
        sorted.emplace(at, text, id);
    }
    List->clear();
    // The "Any" row carries 0 and always heads the list, ahead of the sorted names.
    List->addItem(QObject::tr("Any"), Slot(0));
    for (const auto& [name, id] : sorted) {
        List->addItem(name, Slot(id));
    }
    List->setCurrentIndex(0);
}

}  // namespace

TfmReportFilter::TfmReportFilter(QWidget* Parent)
    : QFrame(Parent),
      lbFilterKind(new QLabel(tr("Operation"), this)),
      cmbFilterKind(new QComboBox(this)),
      lbFilterUser(new QLabel(tr("User"), this)),
      cmbFilterUser(new QComboBox(this)),
      lbFilterProc(new QLabel(tr("Process"), this)),
      cmbFilterProc(new QComboBox(this)),
      lbFilterTime(new QLabel(tr("Time"), this)),
      cmbFilterTime(new QComboBox(this)) {
    setObjectName("fmReportFilter");
    setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(14, 6, 14, 8);
    grid->setHorizontalSpacing(11);
    const std::pair<QLabel*, QComboBox*> columns[] = {{lbFilterKind, cmbFilterKind},
                                                       {lbFilterUser, cmbFilterUser},
                                                       {lbFilterProc, cmbFilterProc},
                                                       {lbFilterTime, cmbFilterTime}};
    const char* const names[] = {"cmbFilterKind", "cmbFilterUser", "cmbFilterProc",
                                 "cmbFilterTime"};
    // Filled before the lists report changes: filling is no change.
    for (const char* period : {"Any", "Today", "Yesterday", "This week", "This month"}) {
        cmbFilterTime->addItem(tr(period));
    }
    int column = 0;
    for (const auto& [label, list] : columns) {
        list->setObjectName(names[column]);
        list->setEditable(false);
        list->setFixedWidth(150);
        list->setMaxVisibleItems(20);
        label->setBuddy(list);
        grid->addWidget(label, 0, column);
        grid->addWidget(list, 1, column);
        // All four lists share this handler, so OnChange receives no indication of which list
        // changed.
        connect(list, &QComboBox::currentIndexChanged, this, [this] {
            if (!FRefreshing) {
                RunGuarded([this] { FilterChange(); });
            }
        });
        ++column;
    }
    // Column 4, after the last list, takes all extra width, so the lists keep their fixed size at
    // the left.
    grid->setColumnStretch(column, 1);
}

void TfmReportFilter::Refresh(const TCtrl& Ctrl) {
    // Clearing, adding and selecting items emit currentIndexChanged, so the flag must be set
    // first. TDone clears it on every exit, including a throw from the controller.
    FRefreshing = true;
    struct TDone {
        bool& Flag;
        ~TDone() { Flag = false; }
    } done{FRefreshing};
    // The kind list is fixed, so it is filled only on the first Refresh. Each row's data is its
    // kind value, starting at okNone.
    if (cmbFilterKind->count() == 0) {
        for (int kind = okNone; kind <= okAttributes; ++kind) {
            cmbFilterKind->addItem(
                QString::fromUtf8(OperKindName(static_cast<TOperKind>(kind)).data()), kind);
        }
    }
    cmbFilterKind->setCurrentIndex(0);
    // The tables are read-only here; the controller's accessors are not const.
    auto& ctrl = const_cast<TCtrl&>(Ctrl);
    FillNames(cmbFilterUser, ctrl.UserList());
    FillNames(cmbFilterProc, ctrl.ProcList());
    cmbFilterTime->setCurrentIndex(0);
}

void TfmReportFilter::GetFilterItem(TFilterItem& FilterItem) const {
    GetFilterItem(FilterItem, Now());
}

void TfmReportFilter::GetFilterItem(TFilterItem& FilterItem, TDateTime NowTime) const {
    NIMBREL_ASSERT(cmbFilterKind->currentIndex() >= 0);
    // The kind comes from the row's data, not from its index.
    FilterItem.SetKind(static_cast<TOperKind>(cmbFilterKind->currentData().toInt()));
    FilterItem.SetUserID(SlotValue(cmbFilterUser));
    FilterItem.SetProcID(SlotValue(cmbFilterProc));
    FilterItem.SetPastDate(
        PastDateOf(static_cast<TPastPeriod>(std::max(0, cmbFilterTime->currentIndex())), NowTime));
}

void TfmReportFilter::FilterChange() {
    // OnChange must be set before the user can change a list.
    NIMBREL_ASSERT(OnChange);
    OnChange();
}

}  // namespace nimbrel
