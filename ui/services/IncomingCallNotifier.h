#pragma once
// What the phone does beyond its own window when a line starts ringing: the
// telephony bridge's signal (NotifyTAPI), the user's program (NotifyEXEC) and,
// for the ring action "window to front" (autoPopup 2), the window restore.
// Runs on the thread that reported the call; nothing here waits for an answer.
#include <functional>
#include <string>

class CPhoneSettings;
namespace platform {
class IProgramLauncher;
}

namespace incoming {

struct Actions {
    std::function<void(const std::string& caller)> emitAnswerRequest;
    platform::IProgramLauncher* launcher = nullptr;
    std::function<void()> restoreWindow;
};

void NotifyIncomingCall(const std::string& caller, const CPhoneSettings& settings, const Actions& actions);

}  // namespace incoming
