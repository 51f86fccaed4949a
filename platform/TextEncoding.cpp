/*
 * Converts between raw file bytes and UTF-8 text. DecodeTextFile picks the form from a UTF-16LE or
 * UTF-8 byte-order mark, then from whether the bytes are valid UTF-8, and falls back to
 * Windows-1252. EncodeTextFile writes the same enum back out. AppendUtf8 and DecodeUtf8At are the
 * shared encoder and validating decoder used in both directions and by IsValidUtf8.
 */
#include "platform/TextEncoding.h"

#include <cstdint>

namespace platform {
namespace {

// 0x80-0x9F of Windows-1252; 0 marks the five bytes the code page leaves unassigned.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

void AppendUtf8(std::string& out, uint32_t cp) {
    // Out-of-range values and surrogates are written as U+FFFD. For example, 0xE9 becomes C3 A9
    // and 0x20AC becomes E2 82 AC.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one code point at text[i]; returns its length, 0 when invalid.
size_t DecodeUtf8At(const std::string& text, size_t i, uint32_t& cp) {
    // Requires i < text.size(); every caller loops only while that holds.
    auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    uint8_t lead = byte(i);
    size_t length;
    uint32_t min;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // The min bound rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it is
    // invalid rather than a second encoding of NUL.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

std::string DecodeUtf16Le(const std::string& bytes, size_t start) {
    std::string out;
    out.reserve(bytes.size() / 2);
    size_t i = start;
    auto unit = [&](size_t k) {
        return static_cast<uint16_t>(static_cast<uint8_t>(bytes[k]) | (static_cast<uint8_t>(bytes[k + 1]) << 8));
    };
    // A trailing odd byte is never read and is dropped.
    while (i + 1 < bytes.size()) {
        uint32_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < bytes.size()) {
            uint32_t low = unit(i);
            // For example, D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A
            // high surrogate not followed by a low one leaves the next unit unread, so it is
            // decoded on its own.
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 2;
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                continue;
            }
        }
        AppendUtf8(out, u);  // a lone surrogate becomes U+FFFD
    }
    return out;
}

std::string DecodeCp1252(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char c : bytes) {
        auto b = static_cast<uint8_t>(c);
        if (b < 0x80) {
            out += c;
        } else if (b < 0xA0) {
            uint16_t cp = kCp1252High[b - 0x80];
            // Bytes the table marks unassigned keep their own value as the code point; bytes
            // 0xA0-0xFF below map to the same value.
            AppendUtf8(out, cp ? cp : b);
        } else {
            AppendUtf8(out, b);
        }
    }
    return out;
}

}  // namespace

bool IsValidUtf8(const std::string& text) {
    uint32_t cp;
    for (size_t i = 0; i < text.size();) {
        size_t length = DecodeUtf8At(text, i, cp);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

size_t Utf8Length(const std::string& text) {
    size_t count = 0;
    for (char c : text) {
        // Counts every byte that is not a continuation byte, so each lead byte counts as one
        // character.
        if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

std::string Utf8Prefix(const std::string& text, size_t maxChars) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) {
            // Stops at the lead byte of character maxChars+1, so the last kept character keeps all
            // its bytes. For example, "héllo" with 2 gives "hé" (3 bytes), and 0 gives an empty
            // string.
            if (chars == maxChars) return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

std::string DecodeTextFile(const std::string& bytes, TextFileEncoding* detected) {
    TextFileEncoding encoding;
    std::string text;
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
        encoding = TextFileEncoding::Utf16Le;
        text = DecodeUtf16Le(bytes, 2);
    } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        encoding = TextFileEncoding::Utf8Bom;
        text = bytes.substr(3);
        if (!IsValidUtf8(text)) text = DecodeCp1252(text);
    } else if (IsValidUtf8(bytes)) {
        encoding = TextFileEncoding::Utf8;
        text = bytes;
    } else {
        encoding = TextFileEncoding::Windows1252;
        text = DecodeCp1252(bytes);
    }
    if (detected) *detected = encoding;
    return text;
}

std::string EncodeTextFile(const std::string& utf8, TextFileEncoding encoding) {
    switch (encoding) {
        case TextFileEncoding::Utf8Bom:
            return "\xEF\xBB\xBF" + utf8;
        case TextFileEncoding::Utf16Le: {
            std::string out = "\xFF\xFE";
            out.reserve(2 + utf8.size() * 2);
            auto put = [&](uint32_t u) {
                out += static_cast<char>(u & 0xFF);
                out += static_cast<char>((u >> 8) & 0xFF);
            };
            uint32_t cp;
            for (size_t i = 0; i < utf8.size();) {
                size_t length = DecodeUtf8At(utf8, i, cp);
                // A byte that does not start a valid sequence becomes one U+FFFD, and decoding
                // resumes at the next byte.
                if (length == 0) {
                    cp = 0xFFFD;
                    length = 1;
                }
                i += length;
                // For example, 0x1F600 - 0x10000 = 0xF600 gives D83D and DE00, the same pair
                // DecodeUtf16Le joins back.
                if (cp >= 0x10000) {
                    cp -= 0x10000;
                    put(0xD800 + (cp >> 10));
                    put(0xDC00 + (cp & 0x3FF));
                } else {
                    put(cp);
                }
            }
            return out;
        }
        case TextFileEncoding::Utf8:
        case TextFileEncoding::Windows1252:
            break;
    }
    return utf8;
}

}  // namespace platform
