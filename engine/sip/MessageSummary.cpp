/*
 * Parses a message-summary body line by line. The Messages-Waiting status must be the first
 * header. After it, Message-Account and the first Voice-Message line are read, and the first blank
 * line ends the parse. Names and the yes/no value are compared without regard to case, and out is
 * written only on success.
 */
#include "engine/sip/MessageSummary.h"

#include <strings.h>

#include <climits>
#include <cstddef>

namespace sip {

namespace {

// CR never reaches these checks: ParseMessageSummary strips it from each line first.
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsSpace(s[b])) ++b;
    while (e > b && IsSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Reads a decimal count at pos; false when there are no digits or it overflows.
bool ReadCount(const std::string& s, size_t& pos, int& out) {
    size_t start = pos;
    long long value = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        // The check after each digit keeps value far below the long long limit, so "2147483648"
        // fails rather than wrapping.
        value = value * 10 + (s[pos] - '0');
        if (value > INT_MAX) return false;
        ++pos;
    }
    if (pos == start) return false;
    out = static_cast<int>(value);
    return true;
}

void SkipSpaces(const std::string& s, size_t& pos) {
    while (pos < s.size() && IsSpace(s[pos])) ++pos;
}

// "new/old" at pos, spaces allowed around each part (and skipped after it).
bool ReadPair(const std::string& s, size_t& pos, int& first, int& second) {
    SkipSpaces(s, pos);
    if (!ReadCount(s, pos, first)) return false;
    SkipSpaces(s, pos);
    if (pos >= s.size() || s[pos] != '/') return false;
    ++pos;
    SkipSpaces(s, pos);
    if (!ReadCount(s, pos, second)) return false;
    // Trailing spaces are consumed, so in "2 / 5 (0/1)" pos ends on '('.
    SkipSpaces(s, pos);
    return true;
}

// "new/old" and an optional "(urgentNew/urgentOld)".
bool ReadCounts(const std::string& value, MessageSummary& out) {
    size_t pos = 0;
    if (!ReadPair(value, pos, out.voiceNew, out.voiceOld)) return false;
    // Only "new/old" is present, so the urgent counts stay 0.
    if (pos == value.size()) return true;
    if (value[pos] != '(') return false;
    ++pos;
    if (!ReadPair(value, pos, out.voiceUrgentNew, out.voiceUrgentOld)) return false;
    if (pos >= value.size() || value[pos] != ')') return false;
    ++pos;
    SkipSpaces(value, pos);
    // Anything but spaces after ')' fails, e.g. "2/5 (0/1) x".
    return pos == value.size();
}

}  // namespace

bool ParseMessageSummary(const std::string& body, MessageSummary& out) {
    MessageSummary result;
    bool statusSeen = false;
    size_t pos = 0;
    while (pos < body.size()) {
        size_t end = body.find('\n', pos);
        if (end == std::string::npos) end = body.size();
        std::string line = body.substr(pos, end - pos);
        // For a last line without LF, pos becomes body.size() + 1, which ends the loop.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A blank line ends the summary; message headers may follow it.
        if (Trim(line).empty()) {
            // Blank lines before the status line are passed over.
            if (statusSeen) break;
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos) {
            if (!statusSeen) return false;
            continue;  // an extension line we do not read
        }
        std::string name = Trim(line.substr(0, colon));
        std::string value = Trim(line.substr(colon + 1));
        if (strcasecmp(name.c_str(), "Messages-Waiting") == 0) {
            // "Yes" and "NO" both read; any other value fails the whole body.
            if (strcasecmp(value.c_str(), "yes") == 0) result.waiting = true;
            else if (strcasecmp(value.c_str(), "no") == 0) result.waiting = false;
            else return false;
            statusSeen = true;
        } else if (!statusSeen) {
            return false;  // the status line comes first
        } else if (strcasecmp(name.c_str(), "Message-Account") == 0) {
            result.account = value;
        } else if (strcasecmp(name.c_str(), "Voice-Message") == 0) {
            // A second Voice-Message line is skipped unread, so bad counts in it do not fail the
            // parse.
            if (result.hasVoice) continue;  // the first one counts
            if (!ReadCounts(value, result)) return false;
            result.hasVoice = true;
        }
    }
    // An empty body, or one of blank lines only, fails here.
    if (!statusSeen) return false;
    out = result;
    return true;
}

}  // namespace sip
