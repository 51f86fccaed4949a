#pragma once
// Which command a key of the main window stands for. No widgets here: the
// window asks, then presses the button or runs the command itself.
#include <Qt>

struct KeyRoute {
    enum class Kind {
        None,     // not a shortcut: ordinary typing or navigation
        Button,   // a button of the window, drawn pressed while the key is down
        Command,  // a command without a button look (Ctrl combinations)
    };
    Kind kind = Kind::None;
    int id = 0;
};

// key: Qt's key code (Shift+3 arrives as '#' and Shift+8 as '*');
// ctrl: Ctrl is held.
KeyRoute RouteKey(int key, bool ctrl);
