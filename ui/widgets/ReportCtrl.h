#pragma once
// The program's multi-column report list: columns from one format
// text, per-cell text and background colours, per-cell images from an image
// list, a sort by header click that understands hex and decimal numbers,
// percentages, dates and text (with separator rows that split the list into
// groups sorted on their own), and in-place editing of one cell at a time.
//
// A first click selects a row; a second click on a cell of the selected row
// edits it. While editing: Tab saves and moves right (wrapping to the first
// column), Enter saves, Escape discards, Up and Down save and move a row.
//
// Signals: sorted after every completed sort; cellEdited when an edit changed
// a cell's text (never for a discarded or unchanged edit).
#include <QColor>
#include <QIcon>
#include <QList>
#include <QString>
#include <QTableWidget>
#include <optional>
#include <vector>

#include "ui/widgets/ReportColumnFormat.h"
#include "ui/widgets/ReportEditKeys.h"
#include "ui/widgets/ReportSort.h"

class QLineEdit;

class CReportCtrl : public QTableWidget {
    Q_OBJECT
public:
    explicit CReportCtrl(QWidget* parent = nullptr);
    ~CReportCtrl() override;

    // Replaces all columns (every row goes first); true when at least one
    // column was made.
    bool SetColumnHeader(const QString& format);
    ReportAlign GetColumnAlign(int column) const;

    // Both return the new row's index, or -1. They end an edit (saving it)
    // and forget the sort state.
    int InsertItem(int row, const QString& text);
    int InsertItem(int row, const QString& text, int image);
    bool SetItemText(int row, int column, const QString& text);
    QString GetItemText(int row, int column) const;
    // image: an index into the image list; -1 for none.
    bool SetItemImage(int row, int column, int image);
    int GetItemImage(int row, int column) const;
    bool SetItemData(int row, quint32 value);
    quint32 GetItemData(int row) const;
    // An edit in the deleted row is discarded; one elsewhere is saved.
    bool DeleteItem(int row, bool selectNext = false);
    // mask kReportAnyRow deletes every row; other masks the rows whose state
    // holds all of the mask's bits. Returns the number deleted.
    int DeleteAllItems(int mask = kReportAnyRow);
    int GetItemCount(int mask = kReportAnyRow) const;
    int GetItemState(int row) const;

    // An invalid colour means the default one. A row or column outside the
    // list means every row or every column.
    void SetItemTextColor(int row, int column, const QColor& color, bool redraw = true);
    void SetItemBkColor(int row, int column, const QColor& color, bool redraw = true);
    QColor GetItemTextColor(int row, int column) const;
    QColor GetItemBkColor(int row, int column) const;

    void SetGridLines(bool on);
    // Clickable headers; off also forgets the sort state.
    bool SetSortable(bool on);
    bool IsSortable() const;
    // A null text: no separator rows.
    void SetSortSeparator(const QString& text);
    void SetEditable(bool on);
    bool IsEditable() const { return editable_; }
    void SetDateOrder(DateOrder order) { dateOrder_ = order; }

    bool SortItems(int column, bool ascending);
    int GetSortColumn() const { return sortColumn_; }
    bool IsSortAscending() const { return sortAscending_; }

    bool StartEdit(int row, int column);
    // Ends the running edit; true when the cell's text changed.
    bool EndEdit(bool save);
    bool IsEditing() const { return editRow_ >= 0 && editColumn_ >= 0; }
    int GetEditRow() const { return editRow_; }
    int GetEditColumn() const { return editColumn_; }
    // The in-place editor, null before the first edit.
    QLineEdit* GetEditor() const { return editor_; }

    void SetImageList(const QList<QIcon>& images);
    const QList<QIcon>& GetImageList() const { return images_; }
    void EnsureVisible(int row);

signals:
    void sorted(int column, bool ascending);
    void cellEdited(int row, int column);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void OnHeaderClicked(int column);
    void ResetSortState();
    QTableWidgetItem* Cell(int row, int column) const;
    void FillRow(int row);
    void SetCellRole(int row, int column, int role, const QColor& color);
    void HandleLeftClick(QMouseEvent* event, bool doubleClick);
    bool ValidRow(int row) const { return row >= 0 && row < rowCount(); }
    bool ValidColumn(int column) const { return column >= 0 && column < columnCount(); }

    std::vector<ReportColumn> columns_;
    QList<QIcon> images_;
    QLineEdit* editor_ = nullptr;
    bool editable_ = false;
    int editRow_ = -1;
    int editColumn_ = -1;
    int sortColumn_ = -1;
    bool sortAscending_ = true;
    std::optional<QString> separator_;
    DateOrder dateOrder_;
};
