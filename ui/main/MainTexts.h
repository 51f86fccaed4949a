#pragma once
// Every text of the main window: its language key, its English text and the
// place it goes. The window applies the table in order at start and again
// after the language changed; a later row for the same place wins.
#include <string>
#include <vector>

struct MainText {
    enum class Place {
        WindowTitle,
        MenuPopup,        // arg: position in the menu bar
        Caption,          // arg: command id; the menu and toolbar caption
        CaptionAndTip,    // arg: command id
        Tip,              // arg: command id
        ActionSubmenu,    // arg: entry position in the Action menu
        LineButtons,      // "%d" filled with 1, 2, 3
        Button,           // arg: button id
        ListNumberTitle,  // first column title of the contact lists
        ListDescriptionTitle,
    };
    const char* key;
    const char* english;
    Place place;
    int arg = 0;
};

const std::vector<MainText>& MainTexts();

// The fixed product label (never translated).
inline constexpr const char* kProductLabel = "Tevra Phone System";

// "Line &%d" with the line number put in; any other conversion is left as it stands.
std::string FormatLineCaption(const std::string& format, int line);
