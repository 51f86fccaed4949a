#include "app/core/InstanceRequest.h"

namespace {

// Valid UTF-8 without control characters; cut after maxCharacters.
bool CleanNumber(const std::string& text, size_t maxCharacters, std::string& number) {
    number.clear();
    size_t characters = 0;
    for (size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        if (length == 1 && (lead < 0x20 || lead == 0x7F)) return false;
        if (length == 2 && lead < 0xC2) return false;  // overlong
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        if (characters < maxCharacters) number.append(text, i, length);
        ++characters;
        i += length;
    }
    return !number.empty();
}

}  // namespace

std::optional<InstanceRequest> ParseInstanceRequest(const std::string& line) {
    if (line == "restore") return InstanceRequest{InstanceRequest::Kind::Restore, {}};
    if (line == "shutdown") return InstanceRequest{InstanceRequest::Kind::Shutdown, {}};
    const std::string call = "call ";
    if (line.compare(0, call.size(), call) != 0) return std::nullopt;
    InstanceRequest request{InstanceRequest::Kind::Call, {}};
    if (!CleanNumber(line.substr(call.size()), kMaxHandOverNumber, request.number)) return std::nullopt;
    return request;
}

namespace {

// The first maxCharacters UTF-8 characters of text (bytes after a broken lead
// byte are kept as they are: the receiver judges them).
std::string FirstCharacters(const std::string& text, size_t maxCharacters) {
    size_t i = 0;
    for (size_t characters = 0; i < text.size() && characters < maxCharacters; ++characters) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

}  // namespace

std::string FormatInstanceRequest(const InstanceRequest& request) {
    switch (request.kind) {
        // The running instance dials only the first characters: only they are
        // sent, so a long number never exceeds the request line's limit.
        case InstanceRequest::Kind::Call: return "call " + FirstCharacters(request.number, kMaxHandOverNumber);
        case InstanceRequest::Kind::Restore: return "restore";
        case InstanceRequest::Kind::Shutdown: return "shutdown";
    }
    return {};
}
