#include "ui/dialogs/RingingNotice.h"

namespace ringing {

Notice ChooseNotice(int autoPopup, bool softPhoneMode) {
    if (autoPopup == kActionWindowToFront) return Notice::kNothing;
    if (autoPopup == kActionPopup && softPhoneMode) return Notice::kPopup;
    return Notice::kBalloon;
}

std::string CutCharacters(const std::string& text, size_t max) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte
        if (chars == max) return text.substr(0, i);
        ++chars;
    }
    return text;
}

std::string BalloonText(const std::string& format, const std::string& caller) {
    std::string text = format;
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, caller);
    return CutCharacters(text, kMaxBalloonChars);
}

}  // namespace ringing
