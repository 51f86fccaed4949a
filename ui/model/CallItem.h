#pragma once
// The window's own copy of the call on one line. Plain data: the model keeps
// three of them under its lock and hands out copies.
#include <cstdint>
#include <string>

#include "app/core/ICallItem.h"

class CallItem : public ICallItem {
public:
    explicit CallItem(int line = 0) : line_(line) {}

    bool IsIncoming() const override { return incoming; }
    const char* GetLineName() const override { return lineName.c_str(); }
    const char* GetLineUser() const override { return localUser.c_str(); }
    const char* GetRemoteName() const override { return remoteName.c_str(); }
    const char* GetRemoteUser() const override { return remoteUser.c_str(); }
    int GetState() const override { return state; }
    int GetLine() const override { return line_; }
    bool IsAutoAnswer() const override { return autoAnswer; }

    // Takes what the engine reports of a call; the window's own flags and
    // times stay. The item keeps its own line.
    void Assign(const ICallItem& item);
    // Back to an idle line; the line stays.
    void Reset() { *this = CallItem(line_); }

    bool incoming = false;
    bool autoAnswer = false;
    bool muted = false;
    bool recording = false;
    std::string lineName;
    std::string localUser;
    std::string remoteName;
    std::string remoteUser;
    int state = kWindowCallOnHook;
    int64_t startTime = 0;  // seconds since 1970; 0 when none
    bool wasConnected = false;

private:
    int line_ = 0;
};

inline void CallItem::Assign(const ICallItem& item) {
    incoming = item.IsIncoming();
    auto text = [](const char* value) { return value ? std::string(value) : std::string(); };
    lineName = text(item.GetLineName());
    localUser = text(item.GetLineUser());
    remoteName = text(item.GetRemoteName());
    remoteUser = text(item.GetRemoteUser());
    state = item.GetState();
    autoAnswer = item.IsAutoAnswer();
}
