#pragma once
// Which notice a ringing line gets by the user's ring action, and the text of
// the tray balloon. No widgets; the window shows what is chosen.
#include <string>

namespace ringing {

inline constexpr int kActionBalloon = 0;
inline constexpr int kActionPopup = 1;
inline constexpr int kActionWindowToFront = 2;
inline constexpr int kBalloonTimeoutMs = 10000;
inline constexpr size_t kMaxBalloonChars = 1023;

enum class Notice { kNothing, kPopup, kBalloon };

// autoPopup 2 shows nothing (the window came to the front already); the popup
// only answers soft-phone calls, so desk-phone mode gets the balloon instead.
Notice ChooseNotice(int autoPopup, bool softPhoneMode);

// The balloon's text: the first "%s" of the localised format replaced by the
// caller, at most kMaxBalloonChars characters. The format comes from a
// language file, so it is never handed to printf.
std::string BalloonText(const std::string& format, const std::string& caller);

}  // namespace ringing
