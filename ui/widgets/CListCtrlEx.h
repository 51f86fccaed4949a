#pragma once
// One contact-list column: a two-column report list (number, description)
// with a state icon per row and the row's item data (0 for a record, the call
// reference for a call row). Rows are rewritten in place, so a refresh does
// not reset the scroll position or the selection.
#include <QTreeWidget>
#include <functional>

#include "ui/widgets/ContactListModel.h"

class CListCtrlEx : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr int kItemDataRole = Qt::UserRole;

    CListCtrlEx(QWidget* parent, int controlId);

    int ControlId() const { return controlId_; }
    void SetCaptions(const QString& number, const QString& description);
    // The column shows exactly these rows afterwards.
    void SetRows(const contacts::Column& rows);
    contacts::Column Rows() const;
    // The selected row, if any.
    bool SelectedRow(contacts::ClickedRow& row) const;

    // A double-click on a row (not on the header or empty space).
    std::function<void(const contacts::ClickedRow&)> onDoubleClick;
    // A click on a row: the row that then has the focus.
    std::function<void(const contacts::ClickedRow&)> onClick;

private:
    static constexpr int kMaxNumberWidth = 110;
    void OnDoubleClick();
    void OnClick();
    void FitNumberColumn();

    int controlId_;
};
