/*
 * Shows one contact-list column as a flat two-column QTreeWidget and turns clicks into ClickedRow
 * values. SetRows writes contacts::Row data into items in place. Each row keeps its item data
 * under kItemDataRole in column 0 and its icon code under the same role in column 1, and Rows and
 * SelectedRow read both back from there. Qt's click signals go to OnClick and OnDoubleClick, which
 * forward the row to the onClick and onDoubleClick callbacks set by the owner.
 */
#include "ui/widgets/CListCtrlEx.h"

#include <QHeaderView>
#include <algorithm>

#include "ui/widgets/StateIcons.h"

CListCtrlEx::CListCtrlEx(QWidget* parent, int controlId) : QTreeWidget(parent), controlId_(controlId) {
    // The object name carries the control id, e.g. "contactList1001" for id 1001.
    setObjectName(QStringLiteral("contactList%1").arg(controlId));
    setColumnCount(2);
    // No root decoration and no indent, so the top-level items look like a plain report list.
    setRootIsDecorated(false);
    setIndentation(0);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setIconSize(QSize(16, 16));
    setFrameShape(QFrame::StyledPanel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(true);
    header()->setMinimumSectionSize(24);
    // The description is cut at the edge rather than scrolled to.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    header()->setSectionsMovable(false);
    setColumnWidth(0, contacts::kNumberWidth);
    setColumnWidth(1, contacts::kDescriptionWidth);
    // A double-click reads the selection and a single click reads the current item.
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) { OnDoubleClick(); });
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem*, int) { OnClick(); });
}

void CListCtrlEx::SetCaptions(const QString& number, const QString& description) {
    setHeaderLabels({number, description});
}

void CListCtrlEx::SetRows(const contacts::Column& rows) {
    const int wanted = static_cast<int>(rows.size());
    // Repaints are off while items are rewritten and back on only after the number column has been
    // fitted.
    setUpdatesEnabled(false);
    for (int r = 0; r < wanted; ++r) {
        // Items are reused by position and created only past the current count, so scroll position
        // and selection survive a refresh.
        QTreeWidgetItem* item = topLevelItem(r);
        if (!item) {
            item = new QTreeWidgetItem;
            addTopLevelItem(item);
        }
        const contacts::Row& row = rows[static_cast<size_t>(r)];
        const QString number = QString::fromStdString(row.number);
        const QString description = QString::fromStdString(row.description);
        // Text and data are set only when they differ, so an unchanged row is not touched.
        if (item->text(0) != number) item->setText(0, number);
        if (item->text(1) != description) item->setText(1, description);
        // A new item has no data, and reading it gives 0. Without the isValid test, a row whose
        // item data is 0 would never get its data stored.
        if (item->data(0, kItemDataRole).toLongLong() != row.itemData || !item->data(0, kItemDataRole).isValid())
            item->setData(0, kItemDataRole, QVariant::fromValue<qlonglong>(row.itemData));
        // The icon code in column 1's data is the cached value. The icon itself is reset only when
        // that code changes, or when the item is new and the code is 0.
        if (item->data(1, kItemDataRole).toInt() != row.icon || !item->data(1, kItemDataRole).isValid()) {
            item->setData(1, kItemDataRole, row.icon);
            item->setIcon(0, icons::StateIcon(row.icon));
        }
    }
    while (topLevelItemCount() > wanted) delete takeTopLevelItem(topLevelItemCount() - 1);
    FitNumberColumn();
    setUpdatesEnabled(true);
}

// Numbers of lines and speed dials are longer than extensions: the number
// column widens for them (never narrower than its set width) and the
// description takes the rest of the row.
void CListCtrlEx::FitNumberColumn() {
    // For example, a size hint of 140 gives kMaxNumberWidth (110), and a hint below kNumberWidth
    // gives kNumberWidth.
    const int wanted = std::clamp(sizeHintForColumn(0), contacts::kNumberWidth, kMaxNumberWidth);
    if (columnWidth(0) != wanted) setColumnWidth(0, wanted);
}

contacts::Column CListCtrlEx::Rows() const {
    contacts::Column rows;
    for (int r = 0; r < topLevelItemCount(); ++r) {
        const QTreeWidgetItem* item = topLevelItem(r);
        // This reverses SetRows: the icon comes from column 1's data and the item data from column
        // 0's.
        rows.push_back(contacts::Row{item->text(0).toStdString(), item->text(1).toStdString(),
                                     item->data(1, kItemDataRole).toInt(),
                                     item->data(0, kItemDataRole).toLongLong()});
    }
    return rows;
}

bool CListCtrlEx::SelectedRow(contacts::ClickedRow& row) const {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (selected.isEmpty()) return false;
    // Single selection leaves at most one item here.
    const QTreeWidgetItem* item = selected.front();
    row.number = item->text(0).toStdString();
    row.description = item->text(1).toStdString();
    row.itemData = item->data(0, kItemDataRole).toLongLong();
    return true;
}

void CListCtrlEx::OnClick() {
    // Nothing is sent when no row has the focus or no callback is set.
    const QTreeWidgetItem* item = currentItem();
    if (!item || !onClick) return;
    onClick(contacts::ClickedRow{item->text(0).toStdString(), item->text(1).toStdString(),
                                 item->data(0, kItemDataRole).toLongLong()});
}

void CListCtrlEx::OnDoubleClick() {
    contacts::ClickedRow row;
    // A double-click with no row selected does nothing.
    if (!SelectedRow(row)) return;
    if (onDoubleClick) onDoubleClick(row);
}
