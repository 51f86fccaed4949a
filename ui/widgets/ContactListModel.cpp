/*
 * Builds the contact-list rows and decides clicks and screen places, without using any widget.
 * BuildColumns skips the entries of earlier pages, deals the rest of the snapshot's display list
 * over the columns with DealCounts, and adds each entry's rows through RowsFor, which picks the
 * icon with IconFor. LastPage and FirstEntryOfPage give the paging numbers used by
 * ContactListColumns. DecideClick and DecideDoubleClick turn a clicked row and the line state into
 * dial text, a call or a pick-up. ColumnRect, WindowSize and DeskPhoneDialArea give fixed pixel
 * places that move up by kMenuBarHeight when the menu bar is hidden.
 */
#include "ui/widgets/ContactListModel.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <charconv>

#include "app/core/ICallItem.h"
#include "app/phone/PresenceRecords.h"
#include "platform/TextEncoding.h"

namespace contacts {

namespace {

// Icon by the record's call level (0 no call ... 10 invalid).
constexpr std::array<int, 11> kIconByLevel = {kIconFree, kIconOffHook, kIconRinging, kIconBusy, kIconRinging, kIconBusy,
                                              kIconBusy, kIconBusy,    kIconBusy,    kIconBusy, kIconUnknown};

// A description longer than this many bytes is cut by substr.
constexpr size_t kMaxDescription = 2047;

// Texts that come from the wire may carry a NUL (a missing contact tag is
// stored as one); the list shows them up to it.
std::string UpToNul(const std::string& text) { return text.substr(0, text.find('\0')); }

// Skips leading spaces and tabs, then parses a decimal number. A text that does not start with
// digits, such as "abc", gives 0, and "12x" gives 12.
int64_t Decimal(const std::string& text) {
    int64_t value = 0;
    const char* begin = text.data();
    while (begin != text.data() + text.size() && (*begin == ' ' || *begin == '\t')) ++begin;
    std::from_chars(begin, text.data() + text.size(), value);
    return value;
}

}  // namespace

// The remainder goes to the first columns. 10 entries over 3 columns gives {4, 3, 3}, and 0
// columns gives an empty list.
std::vector<size_t> DealCounts(size_t entries, size_t columns) {
    if (columns == 0) return {};
    std::vector<size_t> counts(columns, entries / columns);
    for (size_t c = 0; c < entries % columns; ++c) ++counts[c];
    return counts;
}

bool PresenceReceived(const ContactListSnapshot& snapshot) {
    // An empty snapshot, or one holding only speed dials, counts as not received.
    for (const auto& [id, entry] : snapshot.entries)
        if (entry.typeCode != kPresenceTypeSpeedDial) return true;
    return false;
}

int IconFor(const PresenceEntry& entry, bool presenceReceived) {
    // Speed dials always get their own icon, and every other entry shows the unknown icon until
    // some presence has arrived.
    if (entry.typeCode == kPresenceTypeSpeedDial) return kIconSpeedDial;
    if (!presenceReceived) return kIconUnknown;
    const int32_t level = entry.callLevel;
    // Away replaces only levels 1 to 9; level 0 keeps the table's icon.
    if (entry.isAway && level >= 1 && level <= 9) return kIconAway;
    // Levels outside the table, negative or above 10, show the unknown icon.
    if (level < 0 || level >= static_cast<int32_t>(kIconByLevel.size())) return kIconUnknown;
    return kIconByLevel[static_cast<size_t>(level)];
}

std::vector<Row> RowsFor(const PresenceEntry& entry, bool presenceReceived) {
    std::vector<Row> rows;
    // The record row has item data 0, which is how DecideDoubleClick tells it from a call row.
    rows.push_back(Row{UpToNul(entry.dn), UpToNul(entry.displayName).substr(0, kMaxDescription),
                       IconFor(entry, presenceReceived), 0});
    for (const auto& [key, call] : entry.parkedCalls) {
        // One call row per parked call. For example, a call key of "42" gives item data 42 and a
        // description such as "Alice at pos 3".
        rows.push_back(Row{UpToNul(call.orbitDn), UpToNul(call.other) + " at pos " + UpToNul(call.contactTag), kIconCall,
                           Decimal(call.callKey)});
    }
    return rows;
}

std::vector<Column> BuildColumns(const ContactListSnapshot& snapshot, size_t columns, size_t firstEntry) {
    std::vector<Column> result(columns);
    if (columns == 0) return result;
    const bool received = PresenceReceived(snapshot);
    // A first entry past the end leaves every column empty.
    const size_t skipped = std::min(firstEntry, snapshot.displayList.size());
    const std::vector<size_t> counts = DealCounts(snapshot.displayList.size() - skipped, columns);
    auto next = std::next(snapshot.displayList.begin(), static_cast<long>(skipped));
    for (size_t c = 0; c < columns; ++c) {
        for (size_t i = 0; i < counts[c]; ++i, ++next) {
            // An id with no record gets a default PresenceEntry rather than being dropped, so the
            // dealt counts stay true.
            auto record = snapshot.entries.find(next->second);
            static const PresenceEntry kUnknown;
            const PresenceEntry& entry = record == snapshot.entries.end() ? kUnknown : record->second;
            // An entry and its call rows stay together in one column, so a column can hold more
            // rows than entries dealt to it.
            for (Row& row : RowsFor(entry, received)) result[c].push_back(std::move(row));
        }
    }
    return result;
}

int LastPage(size_t entries, int rowsPerColumn, int columns) {
    if (rowsPerColumn < 1 || columns < 1) return 0;
    const size_t perColumn = static_cast<size_t>(rowsPerColumn);
    // For example, 45 entries at 10 rows per column make 5 column pages. With 3 columns the last
    // page is 2, and it starts at entry 20.
    const long pages = static_cast<long>((entries + perColumn - 1) / perColumn);
    return static_cast<int>(std::max(0L, pages - columns));
}

size_t FirstEntryOfPage(int page, int rowsPerColumn) {
    // Page 0, negative pages and a zero row count all start at entry 0.
    if (page < 1 || rowsPerColumn < 1) return 0;
    return static_cast<size_t>(page) * static_cast<size_t>(rowsPerColumn);
}

DoubleClickAction DecideDoubleClick(const ClickedRow& row, int currentLineState) {
    // Only an on-hook or dialling line acts on a double-click.
    if (currentLineState != kWindowCallOnHook && currentLineState != kWindowCallDialling) return {};
    if (row.itemData == 0) return {DoubleClickAction::kCall, row.number, {}};
    const size_t blank = row.description.find(' ');
    // A call row without a party ("  at pos 1") names nobody to pick up for.
    if (blank == std::string::npos || blank == 0) return {};
    // For example, the description "Alice at pos 3" with item data 42 and number 7001 gives
    // "Alice" for the dial edit and "42@7001" as the pick-up target.
    return {DoubleClickAction::kPickup, row.description.substr(0, blank),
            std::to_string(row.itemData) + "@" + row.number};
}

std::optional<std::string> DecideClick(const ClickedRow& row, int currentLineState) {
    if (currentLineState != kWindowCallOnHook && currentLineState != kWindowCallDialling) return std::nullopt;
    // The row's number, cut by platform::Utf8Prefix to kMaxClickedNumber.
    return platform::Utf8Prefix(row.number, kMaxClickedNumber);
}

Rect ColumnRect(int column, bool softPhoneMode, bool menuBarShown) {
    // Softphone mode places the lists to the right of the dial area, and each later column moves
    // right by kColumnPitch.
    const int x = softPhoneMode ? 295 : 10;
    const int y = (softPhoneMode ? 54 : 135) - (menuBarShown ? 0 : kMenuBarHeight);
    return Rect{x + kColumnPitch * column, y, kColumnWidth, kColumnHeight};
}

Size WindowSize(int columns, bool softPhoneMode, bool menuBarShown) {
    const int lower = menuBarShown ? 0 : kMenuBarHeight;
    // The window's width is the left margin plus one pitch per column, and its height shrinks when
    // the menu bar is hidden.
    if (softPhoneMode) return Size{295 + kColumnPitch * columns, 380 - lower};
    return Size{10 + kColumnPitch * columns, 465 - lower};
}

std::vector<PlacedControl> DeskPhoneDialArea(int columns, bool menuBarShown) {
    const int w = kColumnPitch * columns;
    // Every rectangle moves up by kMenuBarHeight when the menu bar is hidden, and the widths grow
    // with the column count.
    const int t = menuBarShown ? 0 : -kMenuBarHeight;
    return {
        {1088, {9, 46 + t, w - 11, 76}},    {1082, {11, 54 + t, w - 15, 13}},  {1055, {11, 67 + t, w - 15, 24}},
        {1080, {11, 89 + t, w - 15, 18}},   {1081, {11, 108 + t, w - 267, 13}}, {1086, {128, 108 + t, w - 254, 13}},
        {1085, {250, 108 + t, w - 254, 13}},
    };
}

}  // namespace contacts
