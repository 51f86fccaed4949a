/*
 * Builds the report list widget on a QTableWidget. Column definitions come from
 * ParseReportColumns. A sort hands one column's texts to ReportSortOrder and then moves whole rows
 * into the returned order. Editing keys go through DecideReportEditKey. Each cell keeps its image
 * index under kImageRole, and the column 0 item keeps the row's number under kDataRole, so icons
 * can be rebuilt and the data moves with its row. An edit is one QLineEdit on the viewport,
 * tracked by editRow_ and editColumn_. Insertions, deletions, text changes, sorts and header
 * changes end a running edit first.
 */
#include "ui/widgets/ReportCtrl.h"

#include <QDate>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>

namespace {

// kImageRole keeps the cell's image index (-1 for none) beside its icon, so the index can be read
// back and resolved again when the image list changes. kDataRole holds the row's quint32 data on
// the column 0 item.
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kDataRole = Qt::UserRole;

// Left, and any value outside the switch, drops through to left alignment; all three keep vertical
// centring.
Qt::Alignment ToQt(ReportAlign align) {
    switch (align) {
        case ReportAlign::Center: return Qt::AlignHCenter | Qt::AlignVCenter;
        case ReportAlign::Right: return Qt::AlignRight | Qt::AlignVCenter;
        case ReportAlign::Left: break;
    }
    return Qt::AlignLeft | Qt::AlignVCenter;
}

// Return and keypad Enter both map to Enter. Every other key is Other, which DecideReportEditKey
// passes through to the editor.
ReportEditKey ToEditKey(const QKeyEvent& event) {
    switch (event.key()) {
        case Qt::Key_Tab: return ReportEditKey::Tab;
        case Qt::Key_Return:
        case Qt::Key_Enter: return ReportEditKey::Enter;
        case Qt::Key_Escape: return ReportEditKey::Escape;
        case Qt::Key_Up: return ReportEditKey::Up;
        case Qt::Key_Down: return ReportEditKey::Down;
        default: return ReportEditKey::Other;
    }
}

}  // namespace

// dateOrder_ comes from the system locale's short date pattern, so a sort reads bare numeric dates
// such as 03/04 in that locale's order until SetDateOrder replaces it.
CReportCtrl::CReportCtrl(QWidget* parent)
    : QTableWidget(parent),
      dateOrder_(DateOrderFromPattern(QLocale::system().dateFormat(QLocale::ShortFormat).toStdString())) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Editing is this control's own, never the view's.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab does not move the current cell. While an edit runs, eventFilter gives Tab its own
    // meaning instead.
    setTabKeyNavigation(false);
    setWordWrap(false);
    setShowGrid(false);
    setIconSize(QSize(16, 16));
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setSectionsClickable(true);
    // The only way into OnHeaderClicked; repeated clicks on one column alternate the direction.
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &CReportCtrl::OnHeaderClicked);
}

CReportCtrl::~CReportCtrl() = default;

bool CReportCtrl::SetColumnHeader(const QString& format) {
    // The running edit is discarded, not saved, because its row is about to go with all the
    // others.
    EndEdit(false);
    // Rows and columns drop to zero first, so no old cell or header item survives under the new
    // columns.
    setRowCount(0);
    setColumnCount(0);
    columns_ = ParseReportColumns(format.toStdString());
    setColumnCount(static_cast<int>(columns_.size()));
    for (int c = 0; c < columnCount(); ++c) {
        const ReportColumn& column = columns_[static_cast<size_t>(c)];
        auto* header = new QTableWidgetItem(QString::fromStdString(column.title));
        header->setTextAlignment(ToQt(column.align));
        setHorizontalHeaderItem(c, header);
        // A negative width from the format is clamped to 0, which collapses the column to no
        // width.
        setColumnWidth(c, column.width < 0 ? 0 : column.width);
    }
    return !columns_.empty();
}

ReportAlign CReportCtrl::GetColumnAlign(int column) const {
    // A column outside the parsed list reads as left aligned instead of indexing past columns_.
    if (column < 0 || static_cast<size_t>(column) >= columns_.size()) return ReportAlign::Left;
    return columns_[static_cast<size_t>(column)].align;
}

// Null for any position outside the table, and item() can also be null for a cell that was never
// filled, so every caller checks the pointer.
QTableWidgetItem* CReportCtrl::Cell(int row, int column) const {
    if (!ValidRow(row) || !ValidColumn(column)) return nullptr;
    return item(row, column);
}

// Creates items only in the empty cells of a row, each with its column's alignment and image index
// -1. Rows made by InsertItem therefore have an item in every column for the getters and setters
// to find.
void CReportCtrl::FillRow(int row) {
    for (int c = 0; c < columnCount(); ++c) {
        if (item(row, c)) continue;
        auto* cell = new QTableWidgetItem;
        cell->setTextAlignment(ToQt(GetColumnAlign(c)));
        cell->setData(kImageRole, -1);
        setItem(row, c, cell);
    }
}

int CReportCtrl::InsertItem(int row, const QString& text) { return InsertItem(row, text, -1); }

// A row past the end is clamped to the end: with 3 rows, InsertItem(10, "x") inserts at 3 and
// returns 3. A negative row, or a table without columns, gives -1. Row data starts at 0, and the
// image, if any, goes on column 0.
int CReportCtrl::InsertItem(int row, const QString& text, int image) {
    // The edit is saved before insertRow can shift rows under the editor's stored position. The
    // sort state is cleared because a new row breaks the order.
    EndEdit(true);
    ResetSortState();
    if (row < 0 || columnCount() == 0) return -1;
    if (row > rowCount()) row = rowCount();
    insertRow(row);
    FillRow(row);
    item(row, 0)->setData(kDataRole, 0u);
    item(row, 0)->setText(text);
    if (image >= 0) SetItemImage(row, 0, image);
    return row;
}

// The sort state is cleared because the changed column may no longer be in order. An edit running
// anywhere is saved first.
bool CReportCtrl::SetItemText(int row, int column, const QString& text) {
    EndEdit(true);
    ResetSortState();
    QTableWidgetItem* cell = Cell(row, column);
    if (!cell) return false;
    cell->setText(text);
    return true;
}

QString CReportCtrl::GetItemText(int row, int column) const {
    QTableWidgetItem* cell = Cell(row, column);
    return cell ? cell->text() : QString();
}

bool CReportCtrl::SetItemImage(int row, int column, int image) {
    QTableWidgetItem* cell = Cell(row, column);
    if (!cell) return false;
    cell->setData(kImageRole, image);
    // An index outside the current image list is still stored but shows no icon. SetImageList
    // later resolves it again from kImageRole.
    cell->setIcon(image >= 0 && image < images_.size() ? images_[image] : QIcon());
    return true;
}

int CReportCtrl::GetItemImage(int row, int column) const {
    QTableWidgetItem* cell = Cell(row, column);
    // -1 both for a missing cell and for a cell with no image.
    return cell ? cell->data(kImageRole).toInt() : -1;
}

bool CReportCtrl::SetItemData(int row, quint32 value) {
    QTableWidgetItem* cell = Cell(row, 0);
    if (!cell) return false;
    // The data lives on the column 0 item, so it moves with the row when a sort takes and re-sets
    // items.
    cell->setData(kDataRole, value);
    return true;
}

quint32 CReportCtrl::GetItemData(int row) const {
    QTableWidgetItem* cell = Cell(row, 0);
    return cell ? cell->data(kDataRole).toUInt() : 0;
}

bool CReportCtrl::DeleteItem(int row, bool selectNext) {
    if (!ValidRow(row)) return false;
    // An edit in the row being removed is discarded. One in another row is saved before removeRow
    // shifts the indexes.
    if (IsEditing()) EndEdit(editRow_ != row);
    removeRow(row);
    // The row that moved up into this index gets selected. Deleting the last row leaves nothing to
    // select.
    if (selectNext && ValidRow(row)) selectRow(row);
    return true;
}

int CReportCtrl::DeleteAllItems(int mask) {
    EndEdit(false);
    // Updates stay off for the whole batch, so the view repaints once at the end.
    setUpdatesEnabled(false);
    int deleted = 0;
    // kReportAnyRow clears everything in one call. Other masks remove matching rows bottom-up, so
    // each removal shifts only rows that were already checked.
    if (mask == kReportAnyRow) {
        deleted = rowCount();
        setRowCount(0);
    } else {
        for (int row = rowCount() - 1; row >= 0; --row) {
            if (!ReportRowMatches(GetItemState(row), mask)) continue;
            removeRow(row);
            ++deleted;
        }
    }
    setUpdatesEnabled(true);
    return deleted;
}

int CReportCtrl::GetItemCount(int mask) const {
    // The same mask rule as DeleteAllItems: the fast path for any row, otherwise a count of the
    // rows whose state holds every mask bit.
    if (mask == kReportAnyRow) return rowCount();
    int count = 0;
    for (int row = 0; row < rowCount(); ++row)
        if (ReportRowMatches(GetItemState(row), mask)) ++count;
    return count;
}

int CReportCtrl::GetItemState(int row) const {
    if (!ValidRow(row)) return 0;
    // State comes from the selection model and the current index. An invalid row gives 0, which
    // matches no non-empty mask.
    const bool selected = selectionModel()->isRowSelected(row, QModelIndex());
    const bool focused = currentIndex().isValid() && currentIndex().row() == row;
    return ReportRowStateBits(selected, focused);
}

// A row or column outside the table widens the range to all rows or all columns. For example, row
// -1 with column 2 touches column 2 of every row. An invalid colour clears the role, so the
// palette default shows again.
void CReportCtrl::SetCellRole(int row, int column, int role, const QColor& color) {
    const int firstRow = ValidRow(row) ? row : 0, lastRow = ValidRow(row) ? row : rowCount() - 1;
    const int firstColumn = ValidColumn(column) ? column : 0, lastColumn = ValidColumn(column) ? column : columnCount() - 1;
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = firstColumn; c <= lastColumn; ++c) {
            if (QTableWidgetItem* cell = item(r, c)) cell->setData(role, color.isValid() ? QVariant(QBrush(color)) : QVariant());
        }
    }
}

void CReportCtrl::SetItemTextColor(int row, int column, const QColor& color, bool redraw) {
    SetCellRole(row, column, Qt::ForegroundRole, color);
    if (redraw) viewport()->update();
}

void CReportCtrl::SetItemBkColor(int row, int column, const QColor& color, bool redraw) {
    SetCellRole(row, column, Qt::BackgroundRole, color);
    if (redraw) viewport()->update();
}

QColor CReportCtrl::GetItemTextColor(int row, int column) const {
    QTableWidgetItem* cell = Cell(row, column);
    const QVariant value = cell ? cell->data(Qt::ForegroundRole) : QVariant();
    // With no brush stored, the palette's default text colour is reported, which is what the view
    // paints.
    return value.isValid() ? value.value<QBrush>().color() : palette().color(QPalette::Text);
}

QColor CReportCtrl::GetItemBkColor(int row, int column) const {
    QTableWidgetItem* cell = Cell(row, column);
    const QVariant value = cell ? cell->data(Qt::BackgroundRole) : QVariant();
    return value.isValid() ? value.value<QBrush>().color() : palette().color(QPalette::Base);
}

void CReportCtrl::SetGridLines(bool on) { setShowGrid(on); }

// Sortability is the same thing as the header's clickability. Turning it off forgets the sort
// column and direction.
bool CReportCtrl::SetSortable(bool on) {
    QHeaderView* header = horizontalHeader();
    if (!header) return false;
    header->setSectionsClickable(on);
    if (!on) ResetSortState();
    header->viewport()->update();
    return true;
}

bool CReportCtrl::IsSortable() const {
    QHeaderView* header = horizontalHeader();
    // A hidden header also counts as not sortable, so SortItems refuses while it is hidden.
    return header && !header->isHidden() && header->sectionsClickable();
}

void CReportCtrl::SetSortSeparator(const QString& text) {
    // A null QString means no separator. An empty but non-null one is a separator that matches
    // empty cells.
    if (text.isNull())
        separator_.reset();
    else
        separator_ = text;
}

void CReportCtrl::SetEditable(bool on) {
    // Turning editing off saves any running edit first.
    if (!on) EndEdit(true);
    editable_ = on;
}

void CReportCtrl::ResetSortState() {
    sortColumn_ = -1;
    sortAscending_ = true;
}

// Clicking the sorted column again flips its direction; any other column starts ascending. For
// example, with column 2 ascending, a click on 2 sorts descending, the next click on 2 ascending,
// and a click on 0 ascending.
void CReportCtrl::OnHeaderClicked(int column) {
    const bool ascending = column != sortColumn_ || !sortAscending_;
    SortItems(column, ascending);
}

bool CReportCtrl::SortItems(int column, bool ascending) {
    // The edit is saved before the checks. An invalid column or an unsortable list returns false
    // and leaves the rows and the sort state as they were.
    EndEdit(true);
    if (!ValidColumn(column) || !IsSortable()) return false;
    sortColumn_ = column;
    sortAscending_ = ascending;

    const int rows = rowCount();
    std::vector<std::string> texts;
    texts.reserve(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) texts.push_back(GetItemText(r, column).toStdString());
    std::optional<std::string> separator;
    if (separator_) separator = separator_->toStdString();
    // The current year is passed so that dates written without a year are read as falling in it.
    const ReportCompareOptions options{dateOrder_, QDate::currentDate().year()};
    // order[p] is the old index of the row that belongs at position p. Rows equal to the separator
    // stay in place, and each group between them is sorted on its own.
    const std::vector<int> order = ReportSortOrder(texts, separator, ascending, options);

    // Rows move whole: texts, images, colours, data, selection and focus.
    std::vector<std::vector<QTableWidgetItem*>> cells(static_cast<size_t>(rows));
    std::vector<bool> selected(static_cast<size_t>(rows));
    // Selection and focus are read before the items are taken out, because they are tied to
    // positions and must be applied again at the new positions.
    const int focusedRow = currentIndex().isValid() ? currentIndex().row() : -1;
    for (int r = 0; r < rows; ++r) {
        selected[static_cast<size_t>(r)] = selectionModel()->isRowSelected(r, QModelIndex());
        // takeItem detaches each item without deleting it, so the same items, with their texts,
        // colours, images and data, go back in the new order.
        for (int c = 0; c < columnCount(); ++c) cells[static_cast<size_t>(r)].push_back(takeItem(r, c));
    }
    setUpdatesEnabled(false);
    clearSelection();
    for (int position = 0; position < rows; ++position) {
        const int from = order[static_cast<size_t>(position)];
        for (int c = 0; c < columnCount(); ++c) setItem(position, c, cells[static_cast<size_t>(from)][static_cast<size_t>(c)]);
    }
    QItemSelection selection;
    for (int position = 0; position < rows; ++position) {
        const int from = order[static_cast<size_t>(position)];
        if (selected[static_cast<size_t>(from)])
            selection.select(model()->index(position, 0), model()->index(position, columnCount() - 1));
        // Focus follows the focused row to its new position. NoUpdate stops setCurrentIndex from
        // altering the selection being built.
        if (from == focusedRow) selectionModel()->setCurrentIndex(model()->index(position, 0), QItemSelectionModel::NoUpdate);
    }
    // ClearAndSelect replaces any remaining selection with the moved one in a single step.
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    setUpdatesEnabled(true);
    emit sorted(column, ascending);
    return true;
}

// Needs editable_ and a valid cell. Asking again for the cell already being edited returns true
// and changes nothing. Any other running edit is saved first.
bool CReportCtrl::StartEdit(int row, int column) {
    if (!editable_ || !ValidRow(row) || !ValidColumn(column)) return false;
    if (row == editRow_ && column == editColumn_) return true;
    EndEdit(true);
    editRow_ = row;
    editColumn_ = column;

    const QModelIndex index = model()->index(row, column);
    // The edited row becomes the only selected row and the current index.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The editor is made on first use as a child of the viewport, with this control filtering its
    // events so eventFilter sees its keys. Later edits reuse it.
    if (!editor_) {
        editor_ = new QLineEdit(viewport());
        editor_->installEventFilter(this);
        editor_->hide();
    }
    editor_->setAlignment(ToQt(GetColumnAlign(column)));
    editor_->setFont(font());
    QRect rect = visualRect(index);
    QTableWidgetItem* cell = item(row, column);
    // When the cell shows an icon, the editor starts past it (icon width plus 4 pixels) so the
    // icon stays visible.
    if (cell && !cell->icon().isNull()) rect.setLeft(rect.left() + iconSize().width() + 4);
    editor_->setGeometry(rect);
    editor_->setText(cell ? cell->text() : QString());
    editor_->show();
    editor_->selectAll();
    editor_->setFocus(Qt::OtherFocusReason);
    return true;
}

// Returns false when no edit runs, on a discard, or when the text is unchanged. Only a real change
// resets the sort state and emits cellEdited. The edit position is cleared before the cell and the
// signal change anything, so code reacting to them sees no edit running.
bool CReportCtrl::EndEdit(bool save) {
    if (!IsEditing() || !editor_) {
        editRow_ = editColumn_ = -1;
        return false;
    }
    const int row = editRow_, column = editColumn_;
    editRow_ = editColumn_ = -1;
    bool changed = false;
    if (save) {
        QTableWidgetItem* cell = Cell(row, column);
        const QString text = editor_->text();
        if (cell && text != cell->text()) {
            cell->setText(text);
            ResetSortState();
            changed = true;
        }
    }
    // Focus goes back to the table only if the editor had it, so ending an edit from elsewhere
    // does not pull focus.
    const bool hadFocus = editor_->hasFocus();
    editor_->hide();
    if (hadFocus) setFocus(Qt::OtherFocusReason);
    if (changed) emit cellEdited(row, column);
    return changed;
}

// Only key presses and shortcut overrides reaching the editor during an edit are handled here. A
// key that DecideReportEditKey passes through goes on to the editor as usual. Each handled key
// arrives twice: first as ShortcutOverride, which only claims it, then as KeyPress, which carries
// out the step.
bool CReportCtrl::eventFilter(QObject* watched, QEvent* event) {
    if (watched != editor_ || !IsEditing()) return QTableWidget::eventFilter(watched, event);
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return QTableWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const ReportEditStep step = DecideReportEditKey(ToEditKey(*key), editRow_, editColumn_, rowCount(), columnCount());
    if (step.action == ReportEditStep::PassThrough) return QTableWidget::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        // The key belongs to the editor, not to a shortcut of the window.
        event->accept();
        return true;
    }
    switch (step.action) {
        case ReportEditStep::SaveAndStop: EndEdit(true); break;
        case ReportEditStep::DiscardAndStop: EndEdit(false); break;
        case ReportEditStep::SaveAndMove:
            EndEdit(true);
            // StartEdit selects the new cell's row, and EnsureVisible scrolls when Up or Down
            // moves past the visible rows.
            StartEdit(step.row, step.column);
            EnsureVisible(step.row);
            break;
        case ReportEditStep::PassThrough: break;
    }
    // True consumes the key, so the editor does not act on it as well.
    return true;
}

void CReportCtrl::keyPressEvent(QKeyEvent* event) {
    // Space would toggle the selection of the focused row.
    if (event->key() == Qt::Key_Space && !IsEditing()) {
        event->accept();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

// A click on a row that was already selected and current starts an edit of the clicked cell. If an
// edit was running when the click came, the click only ends that edit. The row state is sampled
// before the base handler changes the selection. For example, a first click selects row 3, and a
// second click on row 3, column 1 edits that cell. A double-click takes the same path.
void CReportCtrl::HandleLeftClick(QMouseEvent* event, bool doubleClick) {
    const bool wasEditing = IsEditing();
    const QModelIndex index = indexAt(event->position().toPoint());
    const bool wasSelectedAndFocused = index.isValid() && selectionModel()->isRowSelected(index.row(), QModelIndex()) &&
                                       currentIndex().isValid() && currentIndex().row() == index.row();
    EndEdit(true);
    if (doubleClick)
        QTableWidget::mouseDoubleClickEvent(event);
    else
        QTableWidget::mousePressEvent(event);
    if (editable_ && !wasEditing && wasSelectedAndFocused) StartEdit(index.row(), index.column());
}

void CReportCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        HandleLeftClick(event, false);
        return;
    }
    // Other buttons also save a running edit before the view handles the press.
    EndEdit(true);
    QTableWidget::mousePressEvent(event);
}

void CReportCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        HandleLeftClick(event, true);
        return;
    }
    EndEdit(true);
    QTableWidget::mouseDoubleClickEvent(event);
}

// Every cell's stored image index is resolved against the new list, so icons follow it and an
// index past its end shows none.
void CReportCtrl::SetImageList(const QList<QIcon>& images) {
    images_ = images;
    for (int r = 0; r < rowCount(); ++r)
        for (int c = 0; c < columnCount(); ++c)
            if (QTableWidgetItem* cell = item(r, c)) SetItemImage(r, c, cell->data(kImageRole).toInt());
}

void CReportCtrl::EnsureVisible(int row) {
    if (ValidRow(row)) scrollTo(model()->index(row, 0), QAbstractItemView::EnsureVisible);
}
