#pragma once
// What the contact lists show and do, without widgets: how the display list
// is dealt over the columns, which state icon a record gets, the rows of a
// record with its attached calls, what a double-click asks for, and where the
// columns and the window go for a column count.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/phone/PhonePresence.h"

namespace contacts {

inline constexpr int kMinColumns = 1;
inline constexpr int kMaxColumns = 8;
inline constexpr int kFirstControlId = 2000;
inline constexpr int kColumnPitch = 205;
inline constexpr int kColumnWidth = 192;
inline constexpr int kColumnHeight = 292;
inline constexpr int kMenuBarHeight = 23;
inline constexpr int kNumberWidth = 60;
inline constexpr int kDescriptionWidth = 113;

// Indexes into the state image list.
enum StateIcon : int {
    kIconFree = 0,
    kIconBusy = 1,
    kIconOffHook = 2,
    kIconUnknown = 3,
    kIconAway = 4,
    kIconRinging = 5,
    kIconSpeedDial = 6,
    kIconCall = 7,
    kIconCount = 8,
};

struct Row {
    std::string number;       // column 0
    std::string description;  // column 1
    int icon = kIconFree;
    int64_t itemData = 0;     // 0 for a record; the call reference for a call row
    bool operator==(const Row&) const = default;
};

using Column = std::vector<Row>;

// How many display entries each of n columns receives: the first
// entries % n columns one more than the rest. Empty for n < 1.
std::vector<size_t> DealCounts(size_t entries, size_t columns);

// The collector has had presence once any listed record came from the phone
// system (speed dials are the only records it makes itself).
bool PresenceReceived(const ContactListSnapshot& snapshot);

int IconFor(const PresenceEntry& entry, bool presenceReceived);

// The record's own row followed by one row per attached call, in key order.
std::vector<Row> RowsFor(const PresenceEntry& entry, bool presenceReceived);

// Every column's rows: display entries dealt in display-list order, column 0
// first, from entry firstEntry on (the pages before it are not shown). A
// listed id without a record gives an empty record's row.
std::vector<Column> BuildColumns(const ContactListSnapshot& snapshot, size_t columns, size_t firstEntry = 0);

// Paging: a page is one column's worth of rows. The last page is the one
// from which the rest of the list fits the columns shown:
// ceil(entries / rowsPerColumn) - columns, never below 0.
int LastPage(size_t entries, int rowsPerColumn, int columns);
// The first entry shown on a page.
size_t FirstEntryOfPage(int page, int rowsPerColumn);

// A double-click on a row.
struct ClickedRow {
    std::string number;       // column 0
    std::string description;  // column 1
    int64_t itemData = 0;
};

struct DoubleClickAction {
    enum Kind { kNothing, kCall, kPickup } kind = kNothing;
    std::string number;  // kCall: the number; kPickup: the word shown in the dial edit
    std::string target;  // kPickup: "<reference>@<column 0>"
};

// Acts only while the current line is on hook or dialling.
DoubleClickAction DecideDoubleClick(const ClickedRow& row, int currentLineState);

// A single click: the text that replaces the dial edit's, the row's number
// (at most kMaxClickedNumber characters), while the current line is on hook
// or dialling; nothing otherwise.
inline constexpr size_t kMaxClickedNumber = 510;
std::optional<std::string> DecideClick(const ClickedRow& row, int currentLineState);

// Geometry of the lists and the window for n columns.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};
struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

Rect ColumnRect(int column, bool softPhoneMode, bool menuBarShown);
Size WindowSize(int columns, bool softPhoneMode, bool menuBarShown);

// Desk-phone mode stretches the dial area over the columns; control ids as
// the window names them, the dial edit as 1055.
struct PlacedControl {
    int id = 0;
    Rect rect;
};
std::vector<PlacedControl> DeskPhoneDialArea(int columns, bool menuBarShown);

}  // namespace contacts
