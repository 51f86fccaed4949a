/*
 * Picks the ringing notice from the stored ring action, and builds the balloon text by plain
 * substitution.
 */
#include "ui/dialogs/RingingNotice.h"

#include "platform/TextEncoding.h"

namespace ringing {

Notice ChooseNotice(int autoPopup, bool softPhoneMode) {
    if (autoPopup == kActionWindowToFront) return Notice::kNothing;
    if (autoPopup == kActionPopup && softPhoneMode) return Notice::kPopup;
    return Notice::kBalloon;
}

std::string BalloonText(const std::string& format, const std::string& caller) {
    std::string text = format;
    const size_t at = text.find("%s");
    // Only the first "%s" is replaced; any later ones stay as literal text.
    if (at != std::string::npos) text.replace(at, 2, caller);
    return platform::Utf8Prefix(text, kMaxBalloonChars);
}

}  // namespace ringing
