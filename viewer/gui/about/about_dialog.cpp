/*
 * Builds the about window on one grid: a logo, the product caption, the version text, a legal
 * notice, two labels that open web addresses, and an OK button that accepts the dialog. Each link
 * label runs OpenDocument inside RunGuarded when clicked, instead of using QLabel's own rich-text
 * links. AboutVersionInfo builds the version label's text from the version and the pointer width
 * of the build.
 */
#include "about/about_dialog.h"

#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "app/error_display.h"
#include "app/web_addresses.h"
#include "base/dialog_message.h"
#include "base/open_document.h"
#include "gui_types/version_text.h"

namespace nimbrel {
namespace {

// A label that opens its address when clicked. The label's own rich-text links would bypass
// OpenDocument and its error box.
class TLinkLabel : public QLabel {
  public:
    // Only the pointer to Address is kept, so the text it points to must outlive the label.
    TLinkLabel(const QString& Text, const char* Address, QWidget* Parent)
        : QLabel(Text, Parent), FAddress(Address) {
        QFont underlined = font();
        underlined.setUnderline(true);
        setFont(underlined);
        // Underline, blue and a pointing cursor make plain text look like a link, since the label
        // has no rich-text link of its own.
        setStyleSheet("color: blue");
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    void mouseReleaseEvent(QMouseEvent* Event) override {
        // The base handler runs first. The address then opens on the release of any mouse button
        // over the label.
        QLabel::mouseReleaseEvent(Event);
        RunGuarded([this] { OpenDocument(FAddress); });
    }

  private:
    const char* FAddress;
};

QLabel* LinkLabel(const QString& Text, const char* Address, QWidget* Parent) {
    return new TLinkLabel(Text, Address, Parent);
}

}  // namespace

std::string AboutVersionInfo() {
    // Bits come from the pointer size: 8 bytes give "64-bit". CR LF puts the notice on a second
    // line of the label.
    return "Version " + VersionText() + " " + std::to_string(sizeof(void*) * 8) +
           "-bit\r\nFile activity viewer for the Vesk engine";
}

TfmAbout::TfmAbout(QWidget* Owner)
    : TfmBaseDialog(Owner),
      imLogo(new QLabel(this)),
      lbProductName(new QLabel(QString::fromUtf8(ProductCaption.data(), ProductCaption.size()),
                               this)),
      lbVerInfo(new QLabel(QString::fromStdString(AboutVersionInfo()), this)),
      lbWebSite(LinkLabel(tr("Web-site"), WebSiteAddress, this)),
      lbContact(LinkLabel(tr("Contact us"), ContactAddress, this)),
      lbLegal(new QLabel(this)),
      btnOK(new QPushButton(tr("&OK"), this)) {
    setObjectName("fmAbout");
    setWindowTitle(tr("About %1").arg(QString::fromUtf8(ApplicationTitle.data(),
                                                         ApplicationTitle.size())));
    imLogo->setObjectName("imLogo");
    lbProductName->setObjectName("lbProductName");
    lbVerInfo->setObjectName("lbVerInfo");
    lbWebSite->setObjectName("lbWebSite");
    lbContact->setObjectName("lbContact");
    lbLegal->setObjectName("lbLegal");
    btnOK->setObjectName("btnOK");

    // The pixmap and the label share one fixed size, 36 by 48, so the layout reserves exactly the
    // logo's space.
    imLogo->setPixmap(style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(36, 48));
    imLogo->setFixedSize(36, 48);
    QFont bold = lbProductName->font();
    bold.setBold(true);
    bold.setPixelSize(17);
    lbProductName->setFont(bold);
    lbLegal->setWordWrap(true);
    lbLegal->setFixedWidth(312);
    lbLegal->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    lbLegal->setText(
        tr("This program is distributed in the hope that it will be useful, but without any "
           "warranty; without even the implied warranty of merchantability or fitness for a "
           "particular purpose. Unauthorised reproduction or distribution of this program, or "
           "any portion of it, is not permitted."));
    btnOK->setDefault(true);
    btnOK->setFixedSize(98, 33);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    // The logo spans rows 0 and 1. The caption and version span columns 1 and 2, and the legal
    // text fills rows 2 to 5 of columns 0 and 1. The two links and OK stack on the right in column
    // 2. Row 2 and column 1 stretch, so spare space goes between the header and the bottom block.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(imLogo, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(lbProductName, 0, 1, 1, 2);
    grid->addWidget(lbVerInfo, 1, 1, 1, 2, Qt::AlignTop);
    grid->addWidget(lbLegal, 2, 0, 4, 2, Qt::AlignLeft | Qt::AlignBottom);
    grid->addWidget(lbWebSite, 3, 2, Qt::AlignRight);
    grid->addWidget(lbContact, 4, 2, Qt::AlignRight);
    grid->addWidget(btnOK, 5, 2, Qt::AlignRight | Qt::AlignBottom);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(1, 1);
    resize(434, 292);
}

}  // namespace nimbrel
