// The report manager: the server's scheduled reports, listed with their frequency, format and
// target; added, edited, copied, pasted, removed, and run at once on the server.
#pragma once

#include "base/base_obj_manager.h"

namespace nimbrel {

class TfmReportManager : public TfmBaseObjManager {
  public:
    explicit TfmReportManager(QWidget* Owner = nullptr);

    void UpdateActions() override;

    QAction* acRunNow;
    QPushButton* btRunNow;

  protected:
    TXMLCommand GetAddCommand() const override { return XmlAddReport; }
    TXMLCommand GetDeleteCommand() const override { return XmlDelReport; }
    TXMLCommand GetModifyCommand() const override { return XmlModReport; }
    std::unique_ptr<TNamedItem> CreateItem() const override;
    bool EditItem(TNamedItem& Object) override;
    void LoadObjects() override;
    QStringList SubItemCaptions() const override;
    void GetSubItems(int Row, TStringList& Strings, const TNamedItem& Object) const override;

    void showEvent(QShowEvent* Event) override;

  private:
    void acRunNowExecute();
};

}  // namespace nimbrel
