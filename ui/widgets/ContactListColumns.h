#pragma once
// The contact lists of the main window: one to eight CListCtrlEx columns side
// by side, created and removed as the column count changes, filled from the
// presence collector's snapshot, and turning a double-click into a call or a
// pick-up. Everything here runs on the window's thread; the presence refresh
// only posts its snapshot, so a layout and a fill never overlap.
#include <QPointer>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "app/phone/PhonePresence.h"
#include "ui/widgets/ContactListModel.h"

#include "ui/widgets/CListCtrlEx.h"

class QWidget;

class ContactListColumns {
public:
    struct Actions {
        // The current line's window call state.
        std::function<int()> currentLineState;
        std::function<void(const std::string& number)> makeCallTo;
        // A call row: number goes to the dial edit, target is what is picked up.
        std::function<void(const std::string& number, const std::string& target)> fillDialFromList;
        // A single click: the dial edit's text becomes this.
        std::function<void(const std::string& text)> replaceDialText;
    };

    ContactListColumns(QWidget* parent, Actions actions);
    ~ContactListColumns();
    ContactListColumns(const ContactListColumns&) = delete;
    ContactListColumns& operator=(const ContactListColumns&) = delete;

    // Removes surplus columns from the right and creates the missing ones at
    // their place; existing columns stay where they are. Returns the window
    // size for the count. columns is held to 1-8.
    contacts::Size Layout(int columns, bool softPhoneMode, bool menuBarShown);
    // Places every column for the arrangement.
    void Arrange(bool softPhoneMode, bool menuBarShown);
    // For a window that computes the places itself: count columns (held to
    // 0-8), column c at (x + pitch * c, y), all of them placed.
    void LayoutAt(int columns, int x, int y, int pitch, int width, int height);
    void SetCaptions(const QString& number, const QString& description);

    int Count() const { return static_cast<int>(columns_.size()); }
    CListCtrlEx* Column(int index) const;

    // Fills from the current page, kept within the pages the snapshot has.
    void Fill(const ContactListSnapshot& snapshot);
    // Back to the first page, each column scrolled to its top.
    void ScrollToTop();

    // Paging by one column's worth of rows (the rows one column shows).
    // The number of listed entries, as the presence refresh counts them.
    void SetEntryCount(size_t entries);
    // delta -1: the previous page, +1: the next; false when there is none.
    bool Page(int delta);
    int CurrentPage() const { return page_; }
    int LastPage() const { return lastPage_; }
    int RowsPerColumn() const;
    // Told the page and the last page after every change of either.
    std::function<void(int page, int lastPage)> onPagesChanged;

private:
    void OnDoubleClick(const contacts::ClickedRow& row);
    void OnClick(const contacts::ClickedRow& row);
    void UpdatePages(size_t entries);
    void FillPage();
    void Connect(CListCtrlEx& column);

    QWidget* parent_;
    Actions actions_;
    QString numberCaption_ = QStringLiteral("DN");
    QString descriptionCaption_ = QStringLiteral("Description");
    std::vector<QPointer<CListCtrlEx>> columns_;  // children of parent_
    ContactListSnapshot snapshot_;  // the last fill, shown again on a page change
    int page_ = 0;
    int lastPage_ = 0;
};
