/*
 * Maps a Qt key code and the Ctrl state to a KeyRoute. Ctrl combinations become window commands or
 * a few buttons. Plain digits, star, hash, Enter and Escape become keypad and call buttons.
 * Everything else gets the empty route, kind None.
 */
#include "ui/main/KeyRouting.h"

#include "ui/main/CommandIds.h"

KeyRoute RouteKey(int key, bool ctrl) {
    using K = KeyRoute::Kind;
    // With Ctrl held only the listed letters count; Ctrl with a digit or any other key falls to
    // default and is None.
    if (ctrl) {
        switch (key) {
            case Qt::Key_H: return {K::Button, cmd::kHold};
            case Qt::Key_T: return {K::Button, cmd::kTransferMode};
            case Qt::Key_I: return {K::Button, cmd::kHistory};
            case Qt::Key_E: return {K::Command, cmd::kShowExtensions};
            case Qt::Key_L: return {K::Command, cmd::kShowLines};
            case Qt::Key_S: return {K::Command, cmd::kShowSpeedDials};
            case Qt::Key_M: return {K::Command, cmd::kMute};
            case Qt::Key_P: return {K::Command, cmd::kPreferences};
            case Qt::Key_Q: return {K::Command, cmd::kShowQueues};
            case Qt::Key_Plus:
            // Both plus and equals add a column, so Ctrl works with or without Shift where the two
            // share a key.
            case Qt::Key_Equal: return {K::Command, cmd::kAddColumn};
            case Qt::Key_Minus: return {K::Command, cmd::kRemoveColumn};
            default: return {};
        }
    }
    // The offset needs kDigit0 through kDigit9 to be consecutive: Key_7 gives kDigit0 + 7.
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return {K::Button, cmd::kDigit0 + (key - Qt::Key_0)};
    switch (key) {
        case Qt::Key_Asterisk: return {K::Button, cmd::kStar};
        case Qt::Key_NumberSign: return {K::Button, cmd::kHash};
        case Qt::Key_Return:
        case Qt::Key_Enter: return {K::Button, cmd::kMakeCall};
        case Qt::Key_Escape: return {K::Button, cmd::kHangUp};
        default: return {};
    }
}
