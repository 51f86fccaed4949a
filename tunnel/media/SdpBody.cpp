#include "tunnel/media/SdpBody.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <vector>

namespace tunnel {
namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

std::string_view Trimmed(std::string_view text) {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(" \t") + 1 - start);
}

// The media type of a Content-Type value, lower case, without parameters.
std::string MediaType(std::string_view contentType) {
    std::string type = Lower(contentType.substr(0, contentType.find(';')));
    type.erase(std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c); }), type.end());
    return type;
}

// A parameter of a Content-Type value, quotes taken off; "" when absent.
std::string Parameter(std::string_view contentType, const std::string& name) {
    size_t at = contentType.find(';');
    while (at != std::string_view::npos) {
        const size_t next = contentType.find(';', at + 1);
        std::string_view param = contentType.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
        const size_t equals = param.find('=');
        if (equals != std::string_view::npos && Lower(Trimmed(param.substr(0, equals))) == name) {
            std::string_view value = Trimmed(param.substr(equals + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
        at = next;
    }
    return "";
}

// The first coding of a Content-Encoding value other than identity ("" when none).
std::string Coding(std::string_view value) {
    size_t at = 0;
    while (at <= value.size()) {
        size_t end = value.find(',', at);
        if (end == std::string_view::npos) end = value.size();
        const std::string coding = Lower(Trimmed(value.substr(at, end - at)));
        if (!coding.empty() && coding != "identity") return coding;
        at = end + 1;
    }
    return "";
}

struct Part {
    size_t start = 0, length = 0;  // its content within the body
    std::string type, coding;
    std::string boundary;  // of a part that is itself multipart
};

// A part's headers (up to its first empty line) and where its content lies.
Part ReadPart(const std::string& body, size_t start, size_t end) {
    Part part;
    part.type = "text/plain";
    size_t at = start;
    while (at < end) {
        size_t lineEnd = body.find('\n', at);
        if (lineEnd == std::string::npos || lineEnd >= end) lineEnd = end;
        std::string_view line(body.data() + at, lineEnd - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        at = lineEnd < end ? lineEnd + 1 : end;
        if (line.empty()) break;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = Lower(Trimmed(line.substr(0, colon)));
        const std::string_view value = Trimmed(line.substr(colon + 1));
        if (name == "content-type") {
            part.type = MediaType(value);
            part.boundary = Parameter(value, "boundary");
        } else if (name == "content-encoding") {
            if (std::string coding = Coding(value); !coding.empty()) part.coding = coding;
        } else if (name == "content-transfer-encoding") {
            const std::string coding = Lower(value);
            if (coding != "7bit" && coding != "8bit" && coding != "binary") part.coding = coding;
        }
    }
    part.start = at;
    part.length = end - at;
    return part;
}

// Whether a delimiter line starts at `at` within [.., end): the delimiter,
// then "--" (the closing one) or blanks up to the line's end. Text that only
// begins with the delimiter is another boundary's.
bool IsDelimiterLine(const std::string& body, size_t at, size_t end, const std::string& delimiter) {
    size_t after = at + delimiter.size();
    if (after + 2 <= end && body.compare(after, 2, "--") == 0) return true;
    while (after < end && (body[after] == ' ' || body[after] == '\t')) ++after;
    return after == end || body[after] == '\r' || body[after] == '\n';
}

// The parts of a multipart body (or of a multipart part, [start, end)), each
// between two delimiter lines; a last part without its closing delimiter
// runs to the end. Nothing when no line of the body is a delimiter: it
// cannot be split at this boundary, and whatever it holds cannot be found.
std::optional<std::vector<Part>> Parts(const std::string& body, size_t start, size_t end,
                                       const std::string& boundary) {
    if (boundary.empty()) return std::nullopt;
    const std::string delimiter = "--" + boundary;
    std::vector<size_t> delimiters;
    for (size_t at = body.find(delimiter, start); at != std::string::npos && at + delimiter.size() <= end;
         at = body.find(delimiter, at + 1))
        if ((at == start || body[at - 1] == '\n') && IsDelimiterLine(body, at, end, delimiter))
            delimiters.push_back(at);
    if (delimiters.empty()) return std::nullopt;
    std::vector<Part> parts;
    for (size_t i = 0; i < delimiters.size(); ++i) {
        const size_t after = delimiters[i] + delimiter.size();
        if (after + 2 <= end && body.compare(after, 2, "--") == 0) break;
        const size_t lineEnd = body.find('\n', after);
        if (lineEnd == std::string::npos || lineEnd >= end) break;
        size_t partEnd = i + 1 < delimiters.size() ? delimiters[i + 1] : end;
        // The line end before a delimiter belongs to the delimiter.
        if (i + 1 < delimiters.size()) {
            if (partEnd > lineEnd + 1 && body[partEnd - 1] == '\n') --partEnd;
            if (partEnd > lineEnd + 1 && body[partEnd - 1] == '\r') --partEnd;
        }
        parts.push_back(ReadPart(body, lineEnd + 1, std::max(partEnd, lineEnd + 1)));
    }
    return parts;
}

// Where the description lies among the parts of a multipart body, looked
// for in parts that are multipart themselves too: one that could not be
// looked into might hold an offer.
struct Place {
    bool found = false;
    size_t start = 0, length = 0;
    std::string problem, encoding;
};
constexpr int kMaxNesting = 8;

void FindInParts(const std::string& body, size_t start, size_t end, const std::string& boundary, int depth,
                 Place& place) {
    const std::optional<std::vector<Part>> parts = Parts(body, start, end, boundary);
    if (!parts) {
        place.found = true;
        place.problem = boundary.empty() ? "a multipart body has no boundary"
                                         : "a multipart body has no line with its boundary";
        return;
    }
    for (const Part& part : *parts) {
        if (part.type.rfind("multipart/", 0) == 0) {
            if (!part.coding.empty()) {
                place.found = true;
                place.encoding = part.coding;
                place.problem = "a multipart part is in the coding " + part.coding + ", which the relay does not read";
                return;
            }
            if (depth + 1 >= kMaxNesting) {
                place.found = true;
                place.problem = "multipart bodies are nested more than " + std::to_string(kMaxNesting) + " deep";
                return;
            }
            FindInParts(body, part.start, part.start + part.length, part.boundary, depth + 1, place);
            if (!place.problem.empty()) return;
            continue;
        }
        if (part.type != "application/sdp") continue;
        if (place.found) {
            place.problem = "the body holds more than one session description";
            return;
        }
        place.found = true;
        place.start = part.start;
        place.length = part.length;
        if (!part.coding.empty()) {
            place.encoding = part.coding;
            place.problem = "its part is in the coding " + part.coding + ", which the relay does not read";
        }
    }
}

}  // namespace

SdpBody SdpBody::find(const std::string& contentType, const std::string& contentEncoding, const std::string& body) {
    SdpBody found;
    if (body.empty()) return found;
    const std::string type = MediaType(contentType);
    const std::string coding = Coding(contentEncoding);
    if (type == "application/sdp") {
        found.found_ = true;
        found.start_ = 0;
        found.length_ = body.size();
    } else if (type.rfind("multipart/", 0) == 0) {
        if (!coding.empty()) {
            // The parts cannot be told apart before the body is decoded: one
            // of them may be an offer.
            found.found_ = true;
            found.encoding_ = coding;
            found.problem_ = "the body is in the coding " + coding + ", which the relay does not read";
            return found;
        }
        Place place;
        FindInParts(body, 0, body.size(), Parameter(contentType, "boundary"), 0, place);
        found.found_ = place.found;
        found.start_ = place.start;
        found.length_ = place.length;
        found.problem_ = place.problem;
        found.encoding_ = place.encoding;
        if (!found.found_ || !found.problem_.empty()) return found;
    } else {
        return found;
    }
    if (!coding.empty()) {
        found.encoding_ = coding;
        found.problem_ = "the body is in the coding " + coding + ", which the relay does not read";
        return found;
    }
    found.body_ = body;
    found.sdp_ = body.substr(found.start_, found.length_);
    // An empty part is no description, as an empty body is none.
    if (found.sdp_.empty()) found.found_ = false;
    return found;
}

std::string SdpBody::with(const std::string& sdp) const {
    return body_.substr(0, start_) + sdp + body_.substr(start_ + length_);
}

}  // namespace tunnel
