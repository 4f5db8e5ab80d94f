#include "chronological/chronological_view.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/error_display.h"
#include "base/view_report_export.h"
#include "chronological/chronological_model.h"
#include "ctrl/ctrl.h"
#include "frames/file_icons.h"
#include "frames/report_filter.h"
#include "tree/filter_item.h"

namespace nimbrel {

TfmChronologicalView::TfmChronologicalView(QWidget* Owner) : QWidget(Owner, Qt::Window) {
    setObjectName("fmChronologicalView");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Chronological View"));
    setContentsMargins(10, 10, 10, 10);

    acSave = new QAction(style()->standardIcon(QStyle::SP_DialogSaveButton), tr("Save as"), this);
    acSave->setObjectName("acSave");
    acSave->setToolTip(tr("Save to a file"));
    connect(acSave, &QAction::triggered, this,
            [this] { Run([this] { ExportViewToReport(*stEvents, false); }); });

    tbMain = new QToolBar(this);
    tbMain->setObjectName("tbMain");
    tbMain->setIconSize(QSize(32, 32));
    tbMain->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tbMain->addAction(acSave);
    if (QWidget* button = tbMain->widgetForAction(acSave); button != nullptr) {
        button->setObjectName("tbSave");
        button->setMinimumSize(52, 55);
    }

    fmReportFilter = new TfmReportFilter(this);
    fmReportFilter->OnChange = [this] { Restart(); };

    lbRecNo = new QLabel(this);
    lbRecNo->setObjectName("lbRecNo");
    lbRecNo->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    lbRecNo->setMinimumWidth(169);
    lbRecNo->setTextFormat(Qt::RichText);
    // The link's target is never opened: a click asks for the next page.
    lbRecNo->setOpenExternalLinks(false);
    connect(lbRecNo, &QLabel::linkActivated, this, [this] { Run([this] { lbRecNoLinkClick(); }); });

    FRows = new TChronologicalModel(
        [](const TChronologicalItem& Item, int Column) {
            return ChronologicalCellText(Item, Column, *Ctrl);
        },
        [](const std::string& Name, std::uint32_t Attributes) {
            return FileIcons().Icon(Name, Attributes);
        },
        this);
    stEvents = new QTreeView(this);
    stEvents->setObjectName("stEvents");
    stEvents->setModel(FRows);
    stEvents->setRootIsDecorated(false);
    stEvents->setItemsExpandable(false);
    stEvents->setUniformRowHeights(true);
    stEvents->setSelectionMode(QAbstractItemView::SingleSelection);
    stEvents->setSelectionBehavior(QAbstractItemView::SelectRows);
    stEvents->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // "File Name" takes what the other columns leave.
    stEvents->header()->setStretchLastSection(false);
    stEvents->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    const int widths[] = {316, 120, 120, 100, 100, 80};
    for (int column = 1; column < TChronologicalModel::ColumnCount; ++column) {
        stEvents->setColumnWidth(column, widths[column]);
    }

    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(fmReportFilter, 1);
    filterRow->addWidget(lbRecNo);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tbMain);
    layout->addSpacing(10);
    layout->addLayout(filterRow);
    layout->addSpacing(10);
    layout->addWidget(stEvents, 1);

    resize(860, 479);
    if (Owner != nullptr) {
        move(Owner->frameGeometry().center() - rect().center());
    }
    fmReportFilter->Refresh(*Ctrl);
    lbRecNo->setText(tr("%1 rows [<a href=\"/\">Load More</a>]").arg(0));
    UpdateActions();
    // The first page once the window is on screen.
    QMetaObject::invokeMethod(
        this, [this] { Run([this] { LoadPage(); }); }, Qt::QueuedConnection);
}

TfmChronologicalView::~TfmChronologicalView() {
    // The view hides while the window is destroyed and asks its model then: not this model,
    // whose rows go first.
    stEvents->setModel(nullptr);
}

template <class F>
void TfmChronologicalView::Run(F&& Handler) {
    RunGuarded(std::forward<F>(Handler));
    UpdateActions();
}

void TfmChronologicalView::LoadPage() {
    TFilterItem filter;
    fmReportFilter->GetFilterItem(filter);
    Ctrl->SendCommand(
        XmlGetChronological,
        {{"limit", std::int32_t{PageSize}}, {"offset", std::int32_t{FOffset}}, {"item", filter}});
    if (FOffset == 0) {
        FRows->Load(Ctrl->Client().Reader());
    } else {
        FRows->Append(Ctrl->Client().Reader());
    }
    lbRecNo->setText(tr("%1 rows [<a href=\"/\">Load More</a>]").arg(FRows->rowCount()));
}

void TfmChronologicalView::lbRecNoLinkClick() {
    // The next page starts after the rows held, not 1000 after the last request: a page that
    // failed, or a short page at the end of the data, must not make the next request skip rows
    // the server has (or has received since).
    FOffset = FRows->rowCount();
    LoadPage();
}

void TfmChronologicalView::Restart() {
    FOffset = 0;
    LoadPage();
}

void TfmChronologicalView::UpdateActions() {
    acSave->setEnabled(FRows->rowCount() > 0);
}

}  // namespace nimbrel
