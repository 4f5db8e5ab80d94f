// The find dialog: asks the server for files and folders whose names match a pattern and lets
// the user pick one, whose full name the main window then opens in its tree.
#pragma once

#include <string>

#include "base/base_dialog.h"
#include "tree/file_tree_item.h"

class QAction;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace nimbrel {

class TfmFilesFind : public TfmBaseDialog {
  public:
    explicit TfmFilesFind(QWidget* Owner = nullptr);
    ~TfmFilesFind() override;

    // The chosen file's full name, once the dialog was accepted.
    const std::string& FileName() const { return FFileName; }
    const TFileTreeList& Results() const { return FFileTreeList; }

    // Sends the pattern of the typed text and lists what the server found. Raises what the
    // command raises; the previous results then stay.
    void acFindExecute();
    // Takes the selected result and closes with OK.
    void acGoToExecute();
    void UpdateActions();

    QLineEdit* edFileName;
    QPushButton* btnFind;
    QTreeView* lvFileList;
    QPushButton* btGoTo;
    QPushButton* btCancel;
    QAction* acFind;
    QAction* acGoTo;

  private:
    class TResultsModel;

    std::string FFileName;
    TFileTreeList FFileTreeList;
    TResultsModel* FModel;
};

}  // namespace nimbrel
