/*
 * Holds the dial edit's rules as plain functions. One decides whether keypad input goes to the
 * edit. The others return a new text and selection for an insertion or after filtering, and the
 * widget applies them.
 */
#include "ui/main/DialText.h"

#include <algorithm>

#include "app/core/AppHelpers.h"
#include "app/core/ICallItem.h"
#include "ui/model/TransferTarget.h"

bool IsDialEditActive(int currentLineState, bool transferMode) {
    return currentLineState == kWindowCallOnHook || currentLineState == kWindowCallDialling ||
           IsEnteringTransferTarget(currentLineState, transferMode);
}

DialEditState InsertDialText(const DialEditState& state, const std::string& inserted) {
    const int size = static_cast<int>(state.text.size());
    // The selection ends may come in either order and out of range. For "12345" with start 5 and
    // end 2, start becomes 2 and end 5; inserting "9" gives "129" with the caret at 3.
    const int start = std::clamp(std::min(state.selectionStart, state.selectionEnd), 0, size);
    const int end = std::clamp(std::max(state.selectionStart, state.selectionEnd), 0, size);
    DialEditState out;
    out.text =
        state.text.substr(0, static_cast<size_t>(start)) + inserted + state.text.substr(static_cast<size_t>(end));
    out.selectionStart = out.selectionEnd = start + static_cast<int>(inserted.size());
    return out;
}

DialEditState FilterDialEdit(const DialEditState& state) {
    DialEditState out = state;
    out.text = FilterDialString(state.text);
    const int size = static_cast<int>(out.text.size());
    // Each end is only clamped, not moved back by the characters the filter removed.
    out.selectionStart = std::min(state.selectionStart, size);
    out.selectionEnd = std::min(state.selectionEnd, size);
    return out;
}
