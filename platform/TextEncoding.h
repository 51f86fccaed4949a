#pragma once
// Text files written by other programs arrive as UTF-8 (with or without a
// byte-order mark), UTF-16LE with a mark, or the Western Windows code page.
// Everything inside the program is UTF-8; these helpers convert at the edge
// and remember which form a file had so that a rewrite keeps it.
#include <cstddef>
#include <string>

namespace platform {

enum class TextFileEncoding {
    Utf8,      // no byte-order mark (also: empty or plain ASCII files)
    Utf8Bom,
    Utf16Le,   // always with its byte-order mark
    Windows1252,
};

// Detects the encoding of raw file bytes and returns the text as UTF-8.
std::string DecodeTextFile(const std::string& bytes, TextFileEncoding* detected = nullptr);
// Encodes UTF-8 text for a file in the given form (Windows-1252 is written as
// UTF-8: characters outside that code page would otherwise be lost).
std::string EncodeTextFile(const std::string& utf8, TextFileEncoding encoding);

bool IsValidUtf8(const std::string& text);
// Number of characters (code points) in valid UTF-8 text.
size_t Utf8Length(const std::string& text);
// The first maxChars characters of UTF-8 text; never splits a character.
std::string Utf8Prefix(const std::string& text, size_t maxChars);

}  // namespace platform
