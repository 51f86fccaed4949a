/*
 * Keeps one CListCtrlEx per contact-list column as a child of parent_, tracked through QPointer so
 * a widget deleted elsewhere reads as null. Layout or LayoutAt create and remove the widgets. Fill
 * keeps the presence snapshot, and FillPage deals the current page's entries over the columns
 * through contacts::BuildColumns. page_ and lastPage_ move together through UpdatePages and Page,
 * and every change is reported through onPagesChanged. Clicks come back from the widgets through
 * the lambdas set in Connect and become the Actions calls.
 */
#include "ui/widgets/ContactListColumns.h"

#include <QHeaderView>
#include <QWidget>
#include <algorithm>

#include "ui/widgets/CListCtrlEx.h"

ContactListColumns::ContactListColumns(QWidget* parent, Actions actions)
    : parent_(parent), actions_(std::move(actions)) {}

ContactListColumns::~ContactListColumns() {
    // Columns the parent still holds must not call back into this object.
    for (const auto& column : columns_)
        if (column) {
            column->onDoubleClick = nullptr;
            column->onClick = nullptr;
        }
}

void ContactListColumns::Connect(CListCtrlEx& column) {
    // The lambdas capture this, which is why the destructor clears them from any column still
    // alive.
    column.onDoubleClick = [this](const contacts::ClickedRow& row) { OnDoubleClick(row); };
    column.onClick = [this](const contacts::ClickedRow& row) { OnClick(row); };
}

contacts::Size ContactListColumns::Layout(int columns, bool softPhoneMode, bool menuBarShown) {
    // For example, 0 becomes kMinColumns and 12 becomes kMaxColumns.
    const int n = std::clamp(columns, contacts::kMinColumns, contacts::kMaxColumns);
    while (static_cast<int>(columns_.size()) > n) {
        QPointer<CListCtrlEx> last = columns_.back();
        columns_.pop_back();
        // A widget already deleted (its QPointer now null) only loses its slot.
        if (!last) continue;
        last->hide();
        last->clear();
        delete last.data();
    }
    for (int c = static_cast<int>(columns_.size()); c < n; ++c) {
        // Control ids run on from kFirstControlId by position. New columns take the stored
        // captions and stay empty until the next FillPage.
        auto* column = new CListCtrlEx(parent_, contacts::kFirstControlId + c);
        const contacts::Rect r = contacts::ColumnRect(c, softPhoneMode, menuBarShown);
        column->setGeometry(r.x, r.y, r.width, r.height);
        column->SetCaptions(numberCaption_, descriptionCaption_);
        Connect(*column);
        column->show();
        columns_.push_back(column);
    }
    return contacts::WindowSize(n, softPhoneMode, menuBarShown);
}

void ContactListColumns::LayoutAt(int columns, int x, int y, int pitch, int width, int height) {
    // Unlike Layout, 0 is allowed here and removes every column.
    const int n = std::clamp(columns, 0, contacts::kMaxColumns);
    while (static_cast<int>(columns_.size()) > n) {
        QPointer<CListCtrlEx> last = columns_.back();
        columns_.pop_back();
        delete last.data();
    }
    for (int c = static_cast<int>(columns_.size()); c < n; ++c) {
        auto* column = new CListCtrlEx(parent_, contacts::kFirstControlId + c);
        column->SetCaptions(numberCaption_, descriptionCaption_);
        Connect(*column);
        column->show();
        columns_.push_back(column);
    }
    // Every column is moved, old and new. For example, with x 10 and pitch 200, column 2 sits at x
    // 410.
    for (int c = 0; c < n; ++c)
        if (CListCtrlEx* column = columns_[static_cast<size_t>(c)]) column->setGeometry(x + pitch * c, y, width, height);
}

void ContactListColumns::Arrange(bool softPhoneMode, bool menuBarShown) {
    const contacts::Rect first = contacts::ColumnRect(0, softPhoneMode, menuBarShown);
    // Keeps the current count and places column c at ColumnRect(0)'s origin plus kColumnPitch * c.
    LayoutAt(Count(), first.x, first.y, contacts::kColumnPitch, first.width, first.height);
}

void ContactListColumns::SetCaptions(const QString& number, const QString& description) {
    // Stored so columns created later get the same captions.
    numberCaption_ = number;
    descriptionCaption_ = description;
    for (const auto& column : columns_)
        if (column) column->SetCaptions(number, description);
}

CListCtrlEx* ContactListColumns::Column(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    // Null when that widget has been deleted elsewhere.
    return columns_[static_cast<size_t>(index)];
}

void ContactListColumns::Fill(const ContactListSnapshot& snapshot) {
    // The copy is kept so Page and ScrollToTop can rebuild rows without a new snapshot.
    snapshot_ = snapshot;
    // Pages are clamped before filling: on page 3 with a new last page of 1, the fill shows page
    // 1.
    UpdatePages(snapshot_.displayList.size());
    FillPage();
}

void ContactListColumns::FillPage() {
    if (columns_.empty()) return;
    // Each page moves on by one column's worth of entries. With 10 rows per column, page 2 starts
    // at entry 20.
    const size_t first = contacts::FirstEntryOfPage(page_, RowsPerColumn());
    // BuildColumns returns exactly columns_.size() columns, so rows[c] exists for each c.
    const std::vector<contacts::Column> rows = contacts::BuildColumns(snapshot_, columns_.size(), first);
    for (size_t c = 0; c < columns_.size(); ++c)
        if (columns_[c]) columns_[c]->SetRows(rows[c]);
}

void ContactListColumns::ScrollToTop() {
    // A refill and a notification happen only when leaving a later page, but every column is
    // scrolled to its top.
    if (page_ != 0) {
        page_ = 0;
        FillPage();
        if (onPagesChanged) onPagesChanged(page_, lastPage_);
    }
    for (const auto& column : columns_)
        if (column) column->scrollToTop();
}

int ContactListColumns::RowsPerColumn() const {
    const CListCtrlEx* column = Column(0);
    if (!column) return 0;
    // The usable height is measured on column 0 and stands for all columns.
    const int header = column->header()->isHidden() ? 0 : column->header()->sizeHint().height();
    int row = column->topLevelItemCount() > 0 ? column->sizeHintForRow(0) : 0;
    // With no rows to measure, the height is estimated. For example, a 16-pixel icon and 13-pixel
    // text give 18.
    if (row <= 0) row = std::max(column->iconSize().height(), column->fontMetrics().height()) + 2;
    const int height = column->height() - header - 2 * column->frameWidth();
    // At least 1, even for a column too short to show one row. No columns gives 0, which LastPage
    // turns into page 0.
    return std::max(1, height / row);
}

void ContactListColumns::SetEntryCount(size_t entries) {
    // Only the page range changes; the shown rows are not rebuilt.
    UpdatePages(entries);
}

void ContactListColumns::UpdatePages(size_t entries) {
    const int last = contacts::LastPage(entries, RowsPerColumn(), Count());
    // The current page is pulled back inside the new range, and onPagesChanged fires only when the
    // page or the last page changes.
    const int page = std::min(page_, last);
    if (last == lastPage_ && page == page_) return;
    lastPage_ = last;
    page_ = page;
    if (onPagesChanged) onPagesChanged(page_, lastPage_);
}

bool ContactListColumns::Page(int delta) {
    // For example, page 0 with delta -1 stays 0 and returns false without refilling.
    const int page = std::clamp(page_ + delta, 0, lastPage_);
    if (page == page_) return false;
    page_ = page;
    FillPage();
    if (onPagesChanged) onPagesChanged(page_, lastPage_);
    return true;
}

void ContactListColumns::OnClick(const contacts::ClickedRow& row) {
    // With no currentLineState callback, state 0 is passed to DecideClick.
    const int state = actions_.currentLineState ? actions_.currentLineState() : 0;
    const std::optional<std::string> text = contacts::DecideClick(row, state);
    if (text && actions_.replaceDialText) actions_.replaceDialText(*text);
}

void ContactListColumns::OnDoubleClick(const contacts::ClickedRow& row) {
    const int state = actions_.currentLineState ? actions_.currentLineState() : 0;
    const contacts::DoubleClickAction action = contacts::DecideDoubleClick(row, state);
    // A missing callback for the chosen action is skipped, and kNothing does nothing.
    switch (action.kind) {
        case contacts::DoubleClickAction::kCall:
            if (actions_.makeCallTo) actions_.makeCallTo(action.number);
            break;
        case contacts::DoubleClickAction::kPickup:
            if (actions_.fillDialFromList) actions_.fillDialFromList(action.number, action.target);
            break;
        case contacts::DoubleClickAction::kNothing: break;
    }
}
