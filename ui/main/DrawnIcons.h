#pragma once
// The window's pictures, drawn in code so the program ships no image files.
#include <QIcon>
#include <QPixmap>

enum class DrawnIcon {
    LineOff,       // line indicator, 11 x 15
    LineOn,
    DeskPhone,     // indicator set, 13 x 11
    Headset,
    MessageWaiting,
    Volume,        // beside the volume slider
    MakeCall,      // green handset
    HangUp,        // red handset
    App,           // window and tray icon
    // Toolbar glyphs.
    Transfer,
    VoiceMail,
    Hold,
    Record,
    Away,
    Online,
    Extensions,
    Lines,
    SpeedDials,
    AddColumn,
    RemoveColumn,
    PrevPage,
    NextPage,
};

QPixmap DrawIcon(DrawnIcon icon, QSize size);
QIcon MakeIcon(DrawnIcon icon);
