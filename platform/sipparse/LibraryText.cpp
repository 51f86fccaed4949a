#include "platform/sipparse/LibraryText.h"

#include <sofia-sip/msg.h>
#include <sofia-sip/msg_header.h>
#include <sofia-sip/su_alloc.h>

namespace platform::sipparse {
namespace {

// Past the text: its NUL, and the one byte more the library's string
// encoder wants free before it writes a string that ends the value.
constexpr size_t kRoom = 2;

// A first guess that holds nearly every header at once.
constexpr size_t kFirstGuess = 256;

// Far longer than any message either adapter reads: a header that asks for
// more is not written.
constexpr size_t kLongest = size_t(1) << 20;

}  // namespace

std::string HeaderText(msg_header_t const* header) {
    if (!header || !header->sh_class || !header->sh_class->hc_print) return {};
    std::string text(kFirstGuess, '\0');
    for (;;) {
        const issize_t length = msg_header_field_e(text.data(), static_cast<isize_t>(text.size()), header, 0);
        if (length >= 0 && static_cast<size_t>(length) + kRoom <= text.size()) {
            text.resize(static_cast<size_t>(length));
            return text;
        }
        // An encoder tells the length it needs, or only that it needs more.
        const size_t next = length >= 0 ? static_cast<size_t>(length) + kRoom : 2 * text.size();
        if (next <= text.size() || next > kLongest) return {};
        text.assign(next, '\0');
    }
}

std::string UrlText(url_t const* url) {
    if (!url) return {};
    const issize_t length = url_e(nullptr, 0, url);
    if (length < 0) return {};
    std::string text(static_cast<size_t>(length) + kRoom, '\0');
    if (url_e(text.data(), static_cast<isize_t>(text.size()), url) != length) return {};
    text.resize(static_cast<size_t>(length));
    return text;
}

std::string MessageText(msg_t* msg) {
    if (!msg) return {};
    su_home_t home[1] = {SU_HOME_INIT(home)};
    size_t length = 0;
    // The whole message is written with its length, which bounds the copy.
    char* written = msg_as_string(home, msg, nullptr, 0, &length);
    std::string text = written ? std::string(written, length) : std::string();
    su_home_deinit(home);
    return text;
}

}  // namespace platform::sipparse
