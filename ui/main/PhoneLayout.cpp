/*
 * Builds the control rectangles of the phone panel from coordinates written in window pixels,
 * shifted into the panel with Top and Bottom. Both modes start from the same display area. The
 * soft-phone list is computed once and cached. The desk-phone list is rebuilt on each call and
 * takes the x and width of the display controls from the contact lists' dial area. Column and
 * panel sizes are read from contacts::ColumnRect.
 */
#include "ui/main/PhoneLayout.h"

#include <algorithm>

#include "ui/main/CommandIds.h"

namespace layout {
namespace {

// The arrangement was drawn for a window 380 pixels high whose menu bar and
// toolbar end at y = 48 (with a small gap kept above the display frame).
constexpr int kTop = 44;
constexpr int kWindowHeight = 380;
constexpr int Top(int y) { return y - kTop; }
// Bottom counts up from the window's bottom edge: Bottom(247) is 380 - 247 - 44 = 89, and Top(48)
// is 4.
constexpr int Bottom(int fromBottom) { return kWindowHeight - fromBottom - kTop; }

std::vector<Place> DisplayArea() {
    return {
        {kDisplayFrame, 5, Top(48), 281, 77},   {kRegistrationLabel, 7, Top(56), 277, 13},
        {cmd::kDialEdit, 7, Top(69), 277, 24},  {kStatusLine, 7, Top(91), 277, 18},
        {kIndicatorSet, 7, Top(110), 88, 13},   {kProfileName, 95, Top(110), 100, 13},
        {kPresence, 194, Top(110), 90, 13},
    };
}

}  // namespace

const std::vector<Place>& SoftPhonePlaces() {
    static const std::vector<Place> places = [] {
        std::vector<Place> p = DisplayArea();
        const int lineX[] = {18, 117, 216};
        const int indicatorX[] = {5, 104, 203};
        for (int i = 0; i < 3; ++i) {
            // Line buttons sit at x 18, 117 and 216 (a pitch of 99) and y 89; each indicator sits
            // 13 pixels to the left and 2 pixels lower.
            p.push_back({cmd::kLine1 + i, lineX[i], Bottom(247), 71, 20});
            p.push_back({kLineIndicator1 + i, indicatorX[i], Bottom(245), 11, 15});
        }
        const int callButtons[] = {cmd::kHold, cmd::kTransferMode, cmd::kHistory, cmd::kMute};
        for (int i = 0; i < 4; ++i) p.push_back({callButtons[i], 4 + 71 * i, Bottom(213), 70, 22});
        // A telephone keypad: 1 2 3 / 4 5 6 / 7 8 9 / * 0 #.
        const int rows[4][3] = {{cmd::kDigit0 + 1, cmd::kDigit0 + 2, cmd::kDigit0 + 3},
                                {cmd::kDigit0 + 4, cmd::kDigit0 + 5, cmd::kDigit0 + 6},
                                {cmd::kDigit0 + 7, cmd::kDigit0 + 8, cmd::kDigit0 + 9},
                                {cmd::kStar, cmd::kDigit0, cmd::kHash}};
        // Keypad rows land at y 156, 195, 234 and 273, and columns at x 4, 60 and 116; each key is
        // 45 by 30.
        const int rowY[] = {Bottom(180), Bottom(141), Bottom(102), Bottom(63)};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) p.push_back({rows[r][c], 4 + 56 * c, rowY[r], 45, 30});
        // Make-call and hang-up share the first keypad row's y of 156.
        p.push_back({cmd::kMakeCall, 178, Bottom(180), 45, 30});
        p.push_back({cmd::kHangUp, 234, Bottom(180), 45, 30});
        p.push_back({kVolume, 174, Bottom(140), 109, 15});
        p.push_back({kVolumeIcon, 181, Bottom(124)});
        p.push_back({kProductLabel, 181, Bottom(74)});
        return p;
    }();
    return places;
}

std::vector<Place> DeskPhonePlaces(int columns) {
    std::vector<Place> places = DisplayArea();
    // With no columns the display area stays at its soft-phone place.
    if (columns < 1) return places;
    for (const contacts::PlacedControl& stretched : contacts::DeskPhoneDialArea(columns, true))
        for (Place& place : places)
            if (place.id == stretched.id) {
                // Only x and width are copied; y and height stay as in the display area, and
                // stretched ids not found in it are ignored.
                place.x = stretched.rect.x;
                place.width = stretched.rect.width;
            }
    return places;
}

// The lists' own window positions (with the menu bar shown), in the panel's coordinates.
int ColumnX(bool softPhone, int column) { return contacts::ColumnRect(column, softPhone, true).x; }
// ColumnY shifts y with Top, while ColumnX passes x through unchanged.
int ColumnY(bool softPhone) { return Top(contacts::ColumnRect(0, softPhone, true).y); }

int PanelWidth(bool softPhone, int columns) {
    if (columns <= 0) return kSoftPanelWidth;
    // The right edge of the last column plus 8 pixels, but never narrower than the soft panel's
    // 291.
    return std::max(kSoftPanelWidth, ColumnX(softPhone, columns - 1) + kColumnWidth + 8);
}

int PanelHeight(bool softPhone) {
    return softPhone ? kPanelHeight : std::max(kPanelHeight, ColumnY(false) + kColumnHeight + 6);
}

}  // namespace layout
