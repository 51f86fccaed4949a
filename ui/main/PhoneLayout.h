#pragma once
// Where the phone panel's controls go in the two phone modes, in the panel's
// own coordinates (the panel sits below the menu bar and toolbar, so a hidden
// menu bar moves the whole panel up and the window gets shorter by as much).
#include <vector>

#include "ui/widgets/ContactListModel.h"

namespace layout {

// Control ids of the panel that are not commands.
constexpr int kRegistrationLabel = 1082;
constexpr int kStatusLine = 1080;
constexpr int kIndicatorSet = 1081;
constexpr int kPresence = 1085;
constexpr int kProfileName = 1086;
constexpr int kDisplayFrame = 1088;
constexpr int kLineIndicator1 = 1090;  // 1091, 1092 follow
constexpr int kVolume = 1029;
constexpr int kVolumeIcon = 1151;
constexpr int kProductLabel = 1114;
// The product label sits right of the keypad, ending where the hang-up button does.
constexpr int kProductLabelWidth = 102;

// Height of the panel (both modes keep the display area at the same place).
constexpr int kPanelHeight = 306;
constexpr int kSoftPanelWidth = 291;
// The contact-list columns are the lists' own size and pitch.
using contacts::kColumnHeight;
using contacts::kColumnPitch;
using contacts::kColumnWidth;

struct Place {
    int id;
    int x, y;
    int width = -1, height = -1;  // -1: keeps its size
};

// The soft-phone arrangement: display area, line buttons, call buttons,
// keypad, make-call and hang-up, volume, product label.
const std::vector<Place>& SoftPhonePlaces();
// The display area alone, stretched across the contact-list columns below
// it (its height and its place from the top as in soft-phone mode);
// everything else of the panel is hidden in desk-phone mode.
std::vector<Place> DeskPhonePlaces(int columns);
// Top-left corner of contact-list column i.
int ColumnX(bool softPhone, int column);
int ColumnY(bool softPhone);
// The panel's width for a number of contact-list columns.
int PanelWidth(bool softPhone, int columns);
int PanelHeight(bool softPhone);

}  // namespace layout
