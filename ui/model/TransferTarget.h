#pragma once
// When digits are a transfer target: from the moment Transfer is pressed on
// a call, whether the hold has come back yet or not (or the far party holds
// the call meanwhile). The model keeps them for the transfer, and the window
// keeps them in its dial edit, on this one rule.
#include "app/core/ICallItem.h"

inline bool IsEnteringTransferTarget(int lineState, bool transferMode) {
    return transferMode &&
           (lineState == kWindowCallConnected || lineState == kWindowCallOnHold || lineState == kWindowCallHeldByOther);
}
