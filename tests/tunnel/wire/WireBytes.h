/*
 * Builds test byte vectors from integer lists or text, and Cat joins several of them in the order
 * given.
 */
#pragma once
// Byte-string helpers for the wire tests.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace wiretest {

using Bytes = std::vector<uint8_t>;

// Each int keeps only its low byte, so 0x140 becomes 0x40.
inline Bytes B(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

inline Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace wiretest
