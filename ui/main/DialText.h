#pragma once
// The dial edit's rules, without the widget: where keypad digits go and how
// inserted or typed text changes the edit.
#include <string>

// True while keypad digits belong in the dial edit rather than in the call as
// tones: the current line is on hook or dialling, or a transfer target is
// being chosen for its call.
bool IsDialEditActive(int currentLineState, bool transferMode);

struct DialEditState {
    std::string text;
    int selectionStart = 0;
    int selectionEnd = 0;  // == selectionStart: no selection, the caret
};

// Replaces the selection by inserted; the caret lands right after it.
DialEditState InsertDialText(const DialEditState& state, const std::string& inserted);

// Keeps only what can be dialled; the caret and selection stay where they
// were, clamped to the shorter text.
DialEditState FilterDialEdit(const DialEditState& state);
