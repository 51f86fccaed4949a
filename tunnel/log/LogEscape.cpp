/*
 * Rewrites peer text byte by byte, keeping printable ASCII and turning everything else into \xNN,
 * so "a\nb" becomes "a\x0Ab".
 */
#include "tunnel/log/LogEscape.h"

#include <cstdio>

namespace tunnel {

std::string EscapedForLog(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out;
}

}  // namespace tunnel
