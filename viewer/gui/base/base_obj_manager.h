// A dialog that lists the server's objects of one kind and adds, edits, copies, pastes and
// removes them through commands. Descendants name the commands, the object class, the edit dialog
// and the extra columns.
#pragma once

#include <QApplication>
#include <QStringList>
#include <memory>
#include <vector>

#include "base/base_dialog.h"
#include "base/show_modal.h"
#include "http_comm/xml_command.h"
#include "rtl/string_list.h"
#include "types/gui_managed_list.h"
#include "types/identified_item.h"

class QAction;
class QMenu;
class QPushButton;
class QTreeView;
class QVBoxLayout;

namespace nimbrel {

class TfmBaseObjManager : public TfmBaseDialog {
  public:
    explicit TfmBaseObjManager(QWidget* Owner = nullptr);
    ~TfmBaseObjManager() override;

    // Shows a manager of class TForm modally, owned by the active window.
    template <class TForm>
    static void Invoke() {
        TForm form(QApplication::activeWindow());
        ShowModal(form);
    }

    // Loads the objects again and shows them in the server's order.
    void RefreshObjects();
    // The object of the selected row; nullptr without a selection.
    TNamedItem* GetSelectedObject() const;
    int ObjectCount() const { return FObjects.Count(); }
    // The object shown in a row.
    TNamedItem* ObjectAt(int Row) const;
    // A click on a column header: ascending, or descending when the column is sorted ascending.
    void SortByColumn(int Column);
    // The sort state: column + 1, negative when descending, 0 before any sort.
    int SortTag() const { return FSortTag; }
    // Enables each action by the selection and the clipboard; descendants add theirs.
    virtual void UpdateActions();

    QTreeView* lvObjects;
    QPushButton* btnNew;
    QPushButton* btnEdit;
    QPushButton* btnRemove;
    QPushButton* btnRefresh;
    QPushButton* btnClose;
    QMenu* pmActions;
    QAction* acNew;
    QAction* acEdit;
    QAction* acRemove;
    QAction* acRefresh;
    QAction* acClose;
    QAction* acCopy;
    QAction* acPaste;

  protected:
    virtual TXMLCommand GetAddCommand() const = 0;
    virtual TXMLCommand GetDeleteCommand() const = 0;
    virtual TXMLCommand GetModifyCommand() const = 0;
    // A new object of the managed kind.
    virtual std::unique_ptr<TNamedItem> CreateItem() const = 0;
    // Edits the object in the kind's edit dialog (TfmBaseObjAdd::Invoke of its class); true when
    // it was accepted.
    virtual bool EditItem(TNamedItem& Object) = 0;
    // Base: empties the objects; descendants then fill them (AddObject).
    virtual void LoadObjects();
    // The captions of the columns after "Name", and the texts of an object in them.
    virtual QStringList SubItemCaptions() const { return {}; }
    virtual void GetSubItems(int Row, TStringList& Strings, const TNamedItem& Object) const = 0;
    virtual void BeforeRemove(TNamedItem&) {}
    virtual void AfterRemove(TNamedItem&) {}
    virtual void BeforeEdit(TNamedItem&) {}
    virtual void AfterEdit(TNamedItem&) {}
    virtual void BeforeAdd(TNamedItem&) {}
    virtual void AfterAdd(TNamedItem&) {}

    // For LoadObjects: appends an object (the list takes it over).
    void AddLoadedObject(std::unique_ptr<TNamedItem> Object);
    // A button for Action under the inherited ones, enabled as the action is.
    QPushButton* AddActionButton(const char* Name, QAction* Action);

    void showEvent(QShowEvent* Event) override;

  private:
    class TObjectsModel;

    void AddObject(bool FromClipboard);
    void EditObject();
    void RemoveObject();
    void CopyObject();
    QString CellText(int Row, int Column) const;

    TGUIManagedList<TNamedItem> FObjects;
    std::vector<int> FOrder;  // row -> index in FObjects
    // What the list shows, taken from the descendant when the objects are loaded: the list is
    // also drawn while the dialog is destroyed, when the descendant's part is gone.
    QStringList FCaptions;
    std::vector<QStringList> FTexts;  // per object: its name and sub-item texts
    int FSortTag = 0;
    TObjectsModel* FModel;
    QVBoxLayout* FButtons;  // the button column, a stretch last
};

}  // namespace nimbrel
