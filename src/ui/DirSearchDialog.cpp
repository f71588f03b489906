// CDirSearchDialog: searches the Shared Directory and picks one of its entries.
#include "ui/DirSearchDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <numeric>

#include "app/DirectoryService.h"
#include "store/RegistryKey.h"
#include "ui/DirEntryDetailsDialog.h"
#include "ui/SizeGrip.h"
#include "ui/SkinButton.h"

namespace kestrel {
namespace {

// The entry fields of the columns before the Index column.
const char* const kColumnFields[CDirSearchDialog::kIndexColumn] = {"name", "location", "email", "website"};
// In logical column order; the first four titles match kColumnFields, the fifth belongs to the
// hidden Index column.
const char* const kColumnTitles[CDirSearchDialog::kColumns] = {"Name", "Location", "EMail", "Web", "Index"};
// The image list: icons for an ordinary entry, (unused), and one marked "temp".
const char* const kImages[] = {":/kestrel/dest-1.svg", ":/kestrel/dest-2.svg", ":/kestrel/dest-5.svg"};
// Index into kImages for an entry marked "temp"; every other entry uses image 0.
constexpr int kTempImage = 2;

// find keeps a result entry unchanged when a field is missing and yields an empty string for it.
std::string FieldOf(const DirectoryEntry& entry, const char* name) {
    const auto it = entry.find(name);
    return it == entry.end() ? std::string() : it->second;
}

std::string Lower(std::string text) {
    // Each char is cast to unsigned char first, because std::tolower is undefined for negative
    // values other than EOF.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// directoryActive_ is false when the service is null, so Search and the Search button never use a
// null directory_.
CDirSearchDialog::CDirSearchDialog(CDirectoryService* directory, bool directoryActive, CRegistryKey& registry,
                                   std::string kind, bool offerManual, const DialogColours& colours,
                                   QWidget* parent)
    : QDialog(parent),
      directory_(directory),
      directoryActive_(directoryActive && directory != nullptr),
      registry_(registry),
      kind_(std::move(kind)),
      colours_(colours) {
    setWindowTitle(QString::fromUtf8(kCaption));
    // Qt's own grip is turned off because a CSizeGrip is placed in the bottom-right grid cell.
    setSizeGripEnabled(false);
    setMinimumSize(kMinWidth, kMinHeight);
    ApplyDialogColours(*this, colours);

    field_ = new QComboBox(this);
    field_->addItem(QStringLiteral("Name"), QStringLiteral("name"));
    field_->addItem(QStringLiteral("Location"), QStringLiteral("location"));
    field_->addItem(QStringLiteral("Description"), QStringLiteral("description"));
    field_->setCurrentIndex(0);
    text_ = new QLineEdit(this);
    text_->setToolTip(QStringLiteral("At least two characters"));
    search_ = DialogButton(QStringLiteral("Search"), colours, this);
    list_ = new QTreeWidget(this);
    list_->setColumnCount(kColumns);
    QStringList titles;
    for (const char* title : kColumnTitles) titles << QString::fromUtf8(title);
    list_->setHeaderLabels(titles);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSortingEnabled(false);
    list_->setIconSize(QSize(16, 16));
    list_->setAllColumnsShowFocus(true);
    list_->header()->setSectionsClickable(true);
    list_->header()->setSectionsMovable(true);
    list_->header()->setStretchLastSection(false);
    list_->header()->setSortIndicatorShown(true);
    use_ = DialogButton(QStringLiteral("Use"), colours, this);
    cancel_ = DialogButton(offerManual ? QStringLiteral("Create Entry Manually") : QStringLiteral("Cancel"),
                           colours, this);
    cancel_->setMinimumWidth(offerManual ? 170 : 88);
    auto* grip = new CSizeGrip(this, 0x808080, colours.light);

    auto* grid = new QGridLayout(this);
    // The right and bottom margins are zero so the grip can sit in the corner; the 9-pixel column
    // 1 and row 3 give back the spacing on those sides.
    grid->setContentsMargins(9, 9, 0, 0);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Search in"), this));
    top->addWidget(field_);
    top->addWidget(new QLabel(QStringLiteral("for"), this));
    top->addWidget(text_, 1);
    top->addWidget(search_);
    grid->addLayout(top, 0, 0);
    grid->addWidget(list_, 1, 0);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(use_);
    bottom->addWidget(cancel_);
    grid->addLayout(bottom, 2, 0);
    grid->setColumnMinimumWidth(1, 9);
    grid->setRowMinimumHeight(3, 9);
    grid->addWidget(grip, 3, 1, 1, 1, Qt::AlignRight | Qt::AlignBottom);
    grid->setRowStretch(1, 1);

    // The stored place and size, when there are both a width and a height.
    const int width = registry_.GetDirSearchWidth();
    const int height = registry_.GetDirSearchHeight();
    // A stored size is used only when both dimensions are positive, and it is raised to the
    // minimum; for example, a stored 400 x 200 becomes 550 x 300.
    if (width > 0 && height > 0) {
        setGeometry(registry_.GetDirSearchXPos(), registry_.GetDirSearchYPos(), std::max(width, kMinWidth),
                    std::max(height, kMinHeight));
    } else {
        // Without a stored size the window is at least 600 x 360.
        resize(std::max(sizeHint().width(), 600), std::max(sizeHint().height(), 360));
    }
    RestoreColumns();
    const int sortColumn = registry_.GetDirSearchListSortColumn();
    // A stored column outside 0..4 is ignored and column 0 is kept; any stored direction other
    // than 1 becomes 0.
    if (sortColumn >= 0 && sortColumn < kColumns) sortColumn_ = sortColumn;
    sortDirection_ = registry_.GetDirSearchListSortDirection() == 1 ? 1 : 0;
    list_->header()->setSortIndicator(sortColumn_,
                                      sortDirection_ == 0 ? Qt::AscendingOrder : Qt::DescendingOrder);

    text_->setEnabled(directoryActive_);
    connect(text_, &QLineEdit::textChanged, this, &CDirSearchDialog::UpdateButtons);
    connect(text_, &QLineEdit::returnPressed, this, &CDirSearchDialog::Search);
    connect(search_, &QAbstractButton::clicked, this, &CDirSearchDialog::Search);
    // With no current item the row is -1, which UseRow ignores.
    connect(use_, &QAbstractButton::clicked, this, [this] { UseRow(list_->currentIndex().row()); });
    connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(list_->header(), &QHeaderView::sectionClicked, this, &CDirSearchDialog::SortBy);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &CDirSearchDialog::UpdateButtons);
    connect(list_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { ShowDetails(list_->indexOfTopLevelItem(item)); });
    UpdateButtons();
    // The timer's context is text_, so the call is dropped if the box is destroyed before the
    // delay ends.
    QTimer::singleShot(kFocusDelayMs, text_, [this] { text_->setFocus(); });
}

CDirSearchDialog::~CDirSearchDialog() {
    // A completion that arrives after the dialog is gone returns before it restores the cursor, so
    // the wait cursor set by Search is restored here instead.
    if (searching_) QApplication::restoreOverrideCursor();
}

void CDirSearchDialog::RestoreColumns() {
    QHeaderView& header = *list_->header();
    int widths[kColumns];
    std::copy(std::begin(kDefaultWidths), std::end(kDefaultWidths), widths);
    // Stored widths and order are read only after StoreLayout has set this flag; otherwise the
    // defaults stay.
    if (registry_.GetDirSearchList() != 0) {
        for (int i = 0; i < kIndexColumn; ++i) {
            const int stored = registry_.GetDirSearchListColumnWidth(i);
            // Widths outside 1..4000 keep their default.
            if (stored > 0 && stored <= 4000) widths[i] = stored;
        }
        // The order only when it names every column once.
        int order[kColumns];
        bool seen[kColumns] = {};
        bool valid = true;
        for (int v = 0; v < kColumns && valid; ++v) {
            order[v] = registry_.GetDirSearchListColumnOrder(v);
            // order[v] is the logical column at visual position v; {1,0,2,3,4} is accepted, while
            // {0,0,2,3,4} fails at v = 1 and the whole stored order is ignored.
            valid = order[v] >= 0 && order[v] < kColumns && !seen[order[v]];
            if (valid) seen[order[v]] = true;
        }
        if (valid) {
            // Positions 0..v-1 already hold their final columns, so each move only moves columns
            // at v or later, and the columns end in the stored order.
            for (int v = 0; v < kColumns; ++v) header.moveSection(header.visualIndex(order[v]), v);
        }
    }
    for (int i = 0; i < kIndexColumn; ++i) header.resizeSection(i, widths[i]);
    // Whatever was stored, the Index column is always zero wide and hidden.
    header.resizeSection(kIndexColumn, 0);
    header.setSectionHidden(kIndexColumn, true);
}

void CDirSearchDialog::StoreLayout() {
    // stored_ makes later calls no-ops, so the layout is written at most once per dialog.
    if (stored_) return;
    stored_ = true;
    const QRect place = geometry();
    registry_.SetDirSearchXPos(place.x());
    registry_.SetDirSearchYPos(place.y());
    registry_.SetDirSearchWidth(place.width());
    registry_.SetDirSearchHeight(place.height());
    const QHeaderView& header = *list_->header();
    for (int i = 0; i < kColumns; ++i) {
        registry_.SetDirSearchListColumnWidth(i, i == kIndexColumn ? 0 : header.sectionSize(i));
        // The logical column at each visual position is what RestoreColumns reads back as
        // order[v].
        registry_.SetDirSearchListColumnOrder(i, header.logicalIndex(i));
    }
    // Marks the widths and order as written for RestoreColumns.
    registry_.SetDirSearchList(1);
    registry_.SetDirSearchListSortColumn(sortColumn_);
    registry_.SetDirSearchListSortDirection(sortDirection_);
}

void CDirSearchDialog::done(int result) {
    // Accept, reject and Use all end in done, so every way of closing stores the layout first.
    StoreLayout();
    QDialog::done(result);
}

void CDirSearchDialog::UpdateButtons() {
    // Needs at least two characters, as Search does.
    search_->setEnabled(directoryActive_ && !searching_ && text_->text().size() > 1);
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    // Use is enabled only when the selected row maps to a real result.
    use_->setEnabled(!selected.isEmpty() && ResultOf(list_->indexOfTopLevelItem(selected.front())) >= 0);
}

int CDirSearchDialog::ResultOf(int row) const {
    // Checks the row against rows_ and then the stored index against results_, so a stale or
    // negative row gives -1.
    if (row < 0 || row >= static_cast<int>(rows_.size())) return -1;
    const int result = rows_[static_cast<size_t>(row)];
    return result >= 0 && result < static_cast<int>(results_.size()) ? result : -1;
}

void CDirSearchDialog::Search() {
    QString text = text_->text();
    // The same conditions as the Search button, because Return in the text box also calls this.
    if (text.size() <= 1 || !directoryActive_ || searching_) return;
    // For example, "ab%c" is sent as "ab c".
    text.replace('%', ' ');
    const std::string field = field_->currentData().toString().toStdString();
    // The old results are cleared before the request, so nothing can be used while it runs.
    results_.clear();
    rows_.clear();
    list_->clear();
    searching_ = true;
    UpdateButtons();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Lets the completion find out whether the dialog was deleted in the meantime.
    QPointer<CDirSearchDialog> self(this);
    // The posted function captures copies of the search text, field and kind and no pointer to the
    // dialog; only the function it returns reaches the dialog, and only through self.
    directory_->Post([self, search = text.toStdString(), field,
                      kind = kind_](CDirectoryClient& client) -> CDirectoryService::Completion {
        std::vector<DirectoryEntry> results;
        const bool found = client.Search(search, field, kind, results);
        return [self, found, results = std::move(results)]() mutable {
            if (!self) return;
            self->searching_ = false;
            QApplication::restoreOverrideCursor();
            self->UpdateButtons();
            // Only a failed search with no entries shows the error; a failed search that still
            // returned entries lists them, and a successful search with none gives an empty list.
            if (!found && results.empty()) {
                QMessageBox::critical(self, QStringLiteral("Shared Directory"),
                                      QString::fromUtf8(kNoConnection));
                return;
            }
            self->ShowResults(std::move(results));
        };
    });
}

void CDirSearchDialog::ShowResults(std::vector<DirectoryEntry> results) {
    list_->clear();
    results_ = std::move(results);
    rows_.clear();
    for (size_t i = 0; i < results_.size(); ++i)
        if (!IsDirectoryFieldSet(results_[i], "invisible")) rows_.push_back(static_cast<int>(i));
    Resort();
}

std::vector<int> CDirSearchDialog::SortOrder(const std::vector<std::string>& texts, bool indexColumn,
                                             int direction) {
    const size_t n = texts.size();
    std::vector<long> keys(n);
    if (indexColumn) {
        // Index keys are row numbers; a text that is not a number gives 0.
        for (size_t i = 0; i < n; ++i) keys[i] = std::atol(texts[i].c_str());
    } else {
        std::vector<std::string> lower(n);
        for (size_t i = 0; i < n; ++i) lower[i] = Lower(texts[i]);
        // Rank by counting: each key is the number of other texts that compare greater, which
        // takes n² comparisons. For "b", "a", "c" the keys are 1, 2 and 0, so direction 0 (largest
        // key first) gives the order {1, 0, 2}: a, b, c.
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j)
                if (j != i && lower[j].compare(lower[i]) > 0) ++keys[i];
    }
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Equal texts get equal keys, and stable_sort keeps their earlier order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return direction == 0 ? keys[static_cast<size_t>(a)] > keys[static_cast<size_t>(b)]
                              : keys[static_cast<size_t>(a)] < keys[static_cast<size_t>(b)];
    });
    return order;
}

void CDirSearchDialog::SortBy(int column) {
    if (column < 0 || column >= kColumns) return;
    if (column == sortColumn_) {
        // A second click on the same column reverses the direction; a new column always starts
        // with direction 0.
        sortDirection_ ^= 1;
    } else {
        sortColumn_ = column;
        sortDirection_ = 0;
    }
    Resort();
}

void CDirSearchDialog::Resort() {
    list_->header()->setSortIndicator(sortColumn_,
                                      sortDirection_ == 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
    // The current row's result index is kept before the rows are reordered and the list refilled.
    const int keep = ResultOf(list_->currentIndex().row());
    std::vector<std::string> texts;
    for (int r : rows_)
        texts.push_back(sortColumn_ == kIndexColumn
                            ? std::to_string(r)
                            : FieldOf(results_[static_cast<size_t>(r)], kColumnFields[sortColumn_]));
    std::vector<int> sorted;
    for (int i : SortOrder(texts, sortColumn_ == kIndexColumn, sortDirection_))
        sorted.push_back(rows_[static_cast<size_t>(i)]);
    rows_ = std::move(sorted);
    FillList();
    // Selects the row that now holds the result that was current before the sort, if it is still
    // listed.
    if (keep >= 0) {
        const auto at = std::find(rows_.begin(), rows_.end(), keep);
        if (at != rows_.end())
            list_->setCurrentItem(list_->topLevelItem(static_cast<int>(at - rows_.begin())));
    }
    UpdateButtons();
}

void CDirSearchDialog::FillList() {
    list_->clear();
    for (int r : rows_) {
        const DirectoryEntry& entry = results_[static_cast<size_t>(r)];
        auto* item = new QTreeWidgetItem(list_);
        for (int c = 0; c < kIndexColumn; ++c)
            item->setText(c, QString::fromStdString(FieldOf(entry, kColumnFields[c])).replace('\t', ' '));
        // The hidden Index column holds the result index of the row.
        item->setText(kIndexColumn, QString::number(r));
        item->setIcon(0,
                      QIcon(QString::fromUtf8(kImages[IsDirectoryFieldSet(entry, "temp") ? kTempImage : 0])));
        const QString tip = QString::fromStdString(FieldOf(entry, "description")).replace('\t', '\n');
        // The description, TABs shown as line breaks, is the tooltip of every column of the row.
        for (int c = 0; c < kColumns; ++c) item->setToolTip(c, tip);
    }
}

void CDirSearchDialog::ShowDetails(int row) {
    const int result = ResultOf(row);
    if (result < 0) return;
    CDirEntryDetailsDialog details(results_[static_cast<size_t>(result)], true, colours_, this);
    // Accepting the details uses the same row, which ends this dialog as well.
    if (details.exec() == QDialog::Accepted) UseRow(row);
}

void CDirSearchDialog::UseRow(int row) {
    const int result = ResultOf(row);
    if (result < 0) return;
    // The entry is copied before accept so that Chosen holds it once the dialog has closed.
    chosen_ = results_[static_cast<size_t>(result)];
    accept();
}

}  // namespace kestrel
