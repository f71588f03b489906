// CDirSearchDialog: searches the Shared Directory and picks one of its entries.
#pragma once

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

#include "net/proto/DirectoryEntry.h"
#include "ui/DialogColours.h"

class QComboBox;
class QLineEdit;
class QTreeWidget;

namespace kestrel {

class CDirectoryService;
class CRegistryKey;
class CSkinButton;

// A resizable window (never smaller than 550 x 300) with the field to
// search, the search text, Search, the result list (Name, Location, EMail,
// Web and a hidden Index column), Use and Cancel. Search runs on the
// directory service's thread under a wait cursor; entries marked invisible
// are left out. A click on a column header sorts by it, a second click
// reverses the order; a double click shows the entry's details, from which
// it can be used. Use ends the dialog with the selected entry.
// The window's place and size, the columns' order and widths and the sort
// are kept in the registry store when it closes. UI thread.
class CDirSearchDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kColumns = 5;
    static constexpr int kIndexColumn = 4;
    static constexpr int kDefaultWidths[kColumns] = {165, 135, 115, 115, 0};
    static constexpr int kMinWidth = 550;
    static constexpr int kMinHeight = 300;
    static constexpr int kFocusDelayMs = 250;
    static constexpr const char* kCaption = "Search the Shared Directory";
    static constexpr const char* kNoConnection =
        "Unable to connect to the Shared Directory, please check your Internet connection.";

    // kind: the kind of search ("inet"); directoryActive: the directory is
    // active for the user and enabled (else nothing can be searched);
    // offerManual: the second button reads "Create Entry Manually" and ends
    // the dialog with Rejected, as Cancel does.
    CDirSearchDialog(CDirectoryService* directory, bool directoryActive, CRegistryKey& registry,
                     std::string kind, bool offerManual, const DialogColours& colours,
                     QWidget* parent = nullptr);
    ~CDirSearchDialog() override;

    // The entry chosen (after Use).
    const DirectoryEntry& Chosen() const { return chosen_; }
    // The results of the last search as they came, invisible ones included.
    const std::vector<DirectoryEntry>& Results() const { return results_; }
    bool Searching() const { return searching_; }

    // Starts a search with the text box's text and the chosen field.
    void Search();
    // Lists the results of a search (those marked invisible left out),
    // sorted as the list is.
    void ShowResults(std::vector<DirectoryEntry> results);
    // Sorts by a column as a click on its header does.
    void SortBy(int column);
    int SortColumn() const { return sortColumn_; }
    int SortDirection() const { return sortDirection_; }

    // The order of rows (indexes into texts) for a sort: for the Index column
    // each row's key is its number, for the others the number of other rows
    // whose text in lower case compares greater, byte for byte. Direction 0
    // puts the largest key first (texts from the smallest up, the Index
    // column from the largest number down); direction 1 the reverse. Rows of
    // equal key keep their order.
    static std::vector<int> SortOrder(const std::vector<std::string>& texts, bool indexColumn, int direction);

    QComboBox& FieldCombo() { return *field_; }
    QLineEdit& SearchText() { return *text_; }
    QTreeWidget& List() { return *list_; }
    CSkinButton& SearchButton() { return *search_; }
    CSkinButton& UseButton() { return *use_; }
    CSkinButton& CancelButton() { return *cancel_; }

    void done(int result) override;

private:
    // Orders the rows by the sort column and direction, keeping the selection.
    void Resort();
    void FillList();
    void UpdateButtons();
    // Opens the details of the row's entry for choosing.
    void ShowDetails(int row);
    void UseRow(int row);
    // The result index of a list row; -1 when it has none.
    int ResultOf(int row) const;
    void RestoreColumns();
    void StoreLayout();

    CDirectoryService* directory_;
    bool directoryActive_;
    CRegistryKey& registry_;
    std::string kind_;
    DialogColours colours_;
    QComboBox* field_;
    QLineEdit* text_;
    QTreeWidget* list_;
    CSkinButton *search_, *use_, *cancel_;
    std::vector<DirectoryEntry> results_;
    std::vector<int> rows_;  // the results shown, in list order
    DirectoryEntry chosen_;
    int sortColumn_ = 0;
    int sortDirection_ = 0;
    bool searching_ = false;
    bool stored_ = false;
};

}  // namespace kestrel
