#pragma once
// The main window's command ids. They are shared by the menu bar, the tray
// menu, the toolbar and the buttons, and a second start of the program posts
// the Exit id to the running window, so the numbers are fixed.
namespace cmd {

// Keypad: Digit0..Digit9 are consecutive, then star and hash.
constexpr int kDigit0 = 1041;
constexpr int kDigit9 = 1050;
constexpr int kStar = 1051;
constexpr int kHash = 1052;
constexpr int kMakeCall = 1053;
constexpr int kHangUp = 1054;
constexpr int kDialEdit = 1055;
constexpr int kLine1 = 1061;
constexpr int kLine2 = 1062;
constexpr int kLine3 = 1063;
constexpr int kHold = 1065;
constexpr int kShowExtensions = 1066;
constexpr int kShowLines = 1067;
constexpr int kShowSpeedDials = 1068;
constexpr int kBlindTransfer = 1069;
constexpr int kHistory = 1084;
constexpr int kMute = 1087;
constexpr int kAddColumn = 1115;
constexpr int kRemoveColumn = 1116;
constexpr int kTransferMode = 1209;

constexpr int kAway = 32781;
constexpr int kLogin = 32791;
constexpr int kSettings = 32792;
constexpr int kExit = 32793;
constexpr int kOnline = 32800;
constexpr int kHideShow = 32801;
constexpr int kHide = 32802;
constexpr int kQueueLogin = 32808;
constexpr int kQueueLogout = 32809;
constexpr int kRecord = 32833;
constexpr int kPrevPage = 32834;
constexpr int kNextPage = 32835;
constexpr int kDeskPhoneMode = 32836;
constexpr int kOnlineHelp = 32841;
constexpr int kSoftPhoneMode = 32845;
constexpr int kPreferences = 32847;
constexpr int kVoiceMail = 32848;
constexpr int kSpeedDials = 32858;
constexpr int kAttendedTransfer = 32860;
constexpr int kShowQueues = 32863;
constexpr int kAbout = 57664;

// Connection submenu entries: kFirstProfile + profile index.
constexpr int kFirstProfile = 7000;
constexpr int kLastProfile = 7100;

inline bool IsKeypad(int id) { return id >= kDigit0 && id <= kHash; }
// '0'-'9', '*' or '#' for a keypad id; 0 for any other id.
inline char KeypadChar(int id) {
    if (id >= kDigit0 && id <= kDigit9) return static_cast<char>('0' + (id - kDigit0));
    if (id == kStar) return '*';
    if (id == kHash) return '#';
    return 0;
}

}  // namespace cmd
