// The list-editing frames of the service's capture filter: a list of entries (folder paths, file
// masks or process names) with Include/Exclude, Add and Delete; and the check list of operation
// kinds. The settings dialog loads them before it shows and reads them back after OK.
#pragma once

#include <QFrame>
#include <QString>
#include <cstdint>

#include "rtl/string_list.h"
#include "settings/filter.h"
#include "tree/oper_kind.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace nimbrel {

class TfmFilter : public QFrame {
  public:
    // IncludeCaption and ExcludeCaption name the entries ("Include paths").
    TfmFilter(const QString& IncludeCaption, const QString& ExcludeCaption,
              QWidget* Parent = nullptr);

    // Replaces the rows by Strings, in order.
    void SetStrings(const TStringList& Strings);
    // The rows' texts in row order.
    TStringList GetStrings() const;

    // Include or exclude; reading it with neither chosen is a programming error.
    TFilterType FilterType() const;
    void SetFilterType(TFilterType Value);

    // Adds a row with the icon of its text (duplicates are allowed).
    void AddItem(const QString& Text);
    // Asks for a new entry and adds it (the Add button).
    void AddExecute();

    QGroupBox* gbFilter;
    QRadioButton* rbInclude;
    QRadioButton* rbExclude;
    QListWidget* lvFilters;
    QPushButton* btnAdd;
    QPushButton* btnDelete;
    QAction* acAdd;
    QAction* acDel;

  protected:
    // The attributes the icons are chosen with: 0 in the base (plain files).
    virtual std::uint32_t GetItemAttributes() const { return 0; }
    // Asks the user for one new entry: true with the text, false when cancelled.
    virtual bool QueryNewItem(QString& Text) = 0;
};

// Folder paths, chosen in a folder browser, shown with the folder icon.
class TfmFilterFilePath : public TfmFilter {
  public:
    explicit TfmFilterFilePath(QWidget* Parent = nullptr);

  protected:
    std::uint32_t GetItemAttributes() const override { return 0x10; }
    bool QueryNewItem(QString& Text) override;
};

// File masks such as *.txt, typed into an input box that repeats until the mask is valid.
class TfmFilterFileMask : public TfmFilter {
  public:
    explicit TfmFilterFileMask(QWidget* Parent = nullptr);

  protected:
    bool QueryNewItem(QString& Text) override;
};

// Process names, picked from the server's running processes or typed.
class TfmFilterProcName : public TfmFilter {
  public:
    explicit TfmFilterProcName(QWidget* Parent = nullptr);

  protected:
    bool QueryNewItem(QString& Text) override;
};

// Not empty, at least one "*", and only letters, decimal digits, "*", "." and "?".
bool IsValidFileMask(const QString& Mask);

// The operation kinds Create..Attributes as check boxes in two columns.
class TfmFilterKinds : public QFrame {
  public:
    explicit TfmFilterKinds(QWidget* Parent = nullptr);

    // The kinds whose boxes are checked; setting checks exactly the kinds in the set.
    TOperKinds OperKinds() const;
    void SetOperKinds(TOperKinds Value);

    QGroupBox* gbFilterKinds;
    QCheckBox* Box(TOperKind Kind) const;

  private:
    QCheckBox* FBoxes[kOperKindCount] = {};
};

}  // namespace nimbrel
