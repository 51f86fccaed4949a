#pragma once
// The engine's call item: a copy of what the window needs of one call, built
// on the stack for one IPhoneGui call. Copyable, so the window may keep one.
#include "app/core/ICallItem.h"
#include "engine/mtobjects/THolder.h"
#include "engine/sip/CallInfo.h"

class ICall;

// The window's state for an engine call state; anything outside 1-10 is 0.
int ToWindowCallState(int engineCallState);

class CallItemWrap : public ICallItem {
public:
    CallItemWrap() = default;
    // Takes the call's info and mapped state; the line stays -1. An empty
    // holder gives an item with no texts in state 0. Releases the call.
    explicit CallItemWrap(MTObjects::THolder<ICall> call);
    CallItemWrap(CallInfo info, int engineCallState, int line = -1);

    bool IsIncoming() const override { return info_.incoming; }
    const char* GetLineName() const override { return info_.lineDisplayName.c_str(); }
    const char* GetLineUser() const override { return info_.lineUser.c_str(); }
    const char* GetRemoteName() const override { return info_.remoteDisplayName.c_str(); }
    const char* GetRemoteUser() const override { return info_.remoteUser.c_str(); }
    int GetState() const override { return state_; }
    int GetLine() const override { return line_; }
    bool IsAutoAnswer() const override { return info_.autoAnswer; }

    void SetLine(int line) { line_ = line; }
    // For a copy the window keeps: the state is already a window state.
    void SetWindowState(int state) { state_ = state; }
    const CallInfo& GetCallInfo() const { return info_; }

private:
    CallInfo info_;
    int state_ = kWindowCallNone;
    int line_ = -1;
};
