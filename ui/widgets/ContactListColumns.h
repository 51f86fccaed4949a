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

    void Fill(const ContactListSnapshot& snapshot);
    void ScrollToTop();

private:
    void OnDoubleClick(const contacts::ClickedRow& row);
    void OnClick(const contacts::ClickedRow& row);
    void Connect(CListCtrlEx& column);

    QWidget* parent_;
    Actions actions_;
    QString numberCaption_ = QStringLiteral("DN");
    QString descriptionCaption_ = QStringLiteral("Description");
    std::vector<QPointer<CListCtrlEx>> columns_;  // children of parent_
};
