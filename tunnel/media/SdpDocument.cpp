#include "tunnel/media/SdpDocument.h"

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace tunnel {
namespace {

bool IsTokenChar(unsigned char c) { return std::isalnum(c) != 0 || std::strchr("-!#$%&'*+.^_`{|}~", c) != nullptr; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsProtoChar(unsigned char c) { return IsTokenChar(c) || c == '/'; }
bool IsVisible(unsigned char c) { return c > 0x20 && c < 0x7F; }
bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }

// Splits at runs of blanks.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) break;
        size_t end = line.find_first_of(" \t", at);
        if (end == std::string_view::npos) end = line.size();
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

bool AllOf(std::string_view text, bool (*allowed)(unsigned char)) {
    if (text.empty()) return false;
    for (char c : text)
        if (!allowed(static_cast<unsigned char>(c))) return false;
    return true;
}

// The line's type letter and its value, blanks before the type skipped;
// type 0 for a line that is not "x=...".
struct Typed {
    char type = 0;
    std::string_view value;
};
Typed TypeOf(std::string_view line) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line.size() < start + 2 || line[start + 1] != '=') return {};
    return {line[start], line.substr(start + 2)};
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// An attribute's name (before the colon) and its value (after it).
std::string_view AttributeName(std::string_view value) {
    value = value.substr(0, value.find(':'));
    const size_t end = value.find_last_not_of(" \t");
    return end == std::string_view::npos ? std::string_view() : value.substr(0, end + 1);
}
std::string_view AttributeValue(std::string_view value) {
    const size_t colon = value.find(':');
    return colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
}

// "media port[/count] proto fmt...". A line not made of these fields does
// not say where its media goes. The port is 16 bits: a larger number would
// reach the relay cut short.
struct MediaFields {
    size_t portAt = 0, portLength = 0;  // the port field with its count, within the value
    unsigned long port = 0;
    std::string protocol;
};
std::optional<MediaFields> ReadMediaLine(std::string_view value) {
    const std::vector<std::string_view> fields = Fields(value);
    if (fields.size() < 3 || !AllOf(fields[0], IsTokenChar)) return std::nullopt;
    const std::string_view port = fields[1];
    const size_t slash = port.find('/');
    const std::string_view number = port.substr(0, slash);
    if (!AllOf(number, IsDigit) || number.size() > 5 || std::stoul(std::string(number)) > 65535) return std::nullopt;
    if (slash != std::string_view::npos && !AllOf(port.substr(slash + 1), IsDigit)) return std::nullopt;
    if (!AllOf(fields[2], IsProtoChar)) return std::nullopt;
    for (size_t i = 3; i < fields.size(); ++i)
        if (!AllOf(fields[i], IsTokenChar)) return std::nullopt;
    MediaFields read;
    read.portAt = static_cast<size_t>(port.data() - value.data());
    read.portLength = port.size();
    read.port = std::stoul(std::string(number));
    read.protocol = std::string(fields[2]);
    return read;
}

// What a lenient reader takes a line's type for: one that sets aside
// blanks, letter case, NUL bytes and byte-order marks before the '='. A
// line it reads as c= or m= that the relay does not is media placed where
// the relay cannot see it. 0 when the line has no type for it.
char LenientType(std::string_view line) {
    char type = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (IsBlank(c) || c == '\0') continue;
        if (type == 0) {
            if (line.compare(i, 3, "\xEF\xBB\xBF") == 0) {
                i += 2;
                continue;
            }
            if (c == 0xFE || c == 0xFF) continue;  // a UTF-16 byte-order mark, a byte at a time
            type = static_cast<char>(std::tolower(c));
            continue;
        }
        return c == '=' ? type : 0;
    }
    return 0;
}

// Whether text that reads as the start of a media line ("m=audio 4",
// blanks around the '=' too, in either case, NUL bytes set aside) stands
// anywhere in the text: a description with no m= line of its own that
// holds one has its lines run together.
bool HoldsMediaLine(std::string_view raw) {
    std::string text;
    for (char c : raw)
        if (c != '\0') text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (size_t at = text.find('m'); at != std::string::npos; at = text.find('m', at + 1)) {
        size_t i = at + 1;
        while (i < text.size() && IsBlank(text[i])) ++i;
        if (i == text.size() || text[i] != '=') continue;
        ++i;
        while (i < text.size() && IsBlank(text[i])) ++i;
        // A media type is a word ("audio", "video", "application").
        if (i == text.size() || !IsLetter(static_cast<unsigned char>(text[i]))) continue;
        while (i < text.size() && IsTokenChar(text[i])) ++i;
        if (i == text.size() || !IsBlank(text[i])) continue;
        while (i < text.size() && IsBlank(text[i])) ++i;
        if (i < text.size() && IsDigit(text[i])) return true;
    }
    return false;
}

// "nettype addrtype address[/ttl][/count]": the address without what follows
// a slash; nothing when the line is not made so.
std::optional<std::string> ReadConnection(std::string_view value) {
    const std::vector<std::string_view> fields = Fields(value);
    if (fields.size() != 3 || !AllOf(fields[0], IsTokenChar) || !AllOf(fields[1], IsTokenChar) ||
        !AllOf(fields[2], IsVisible))
        return std::nullopt;
    const std::string_view address = fields[2].substr(0, fields[2].find('/'));
    if (address.empty()) return std::nullopt;
    return std::string(address);
}

std::string Connection(const std::string& address) { return "c=IN IP4 " + address; }

}  // namespace

SdpDocument::~SdpDocument() = default;

std::unique_ptr<SdpDocument> SdpDocument::parse(const std::string& whole, std::string* error) {
    auto fail = [error](std::string why) -> std::unique_ptr<SdpDocument> {
        if (error) *error = std::move(why);
        return nullptr;
    };
    std::unique_ptr<SdpDocument> document(new SdpDocument());
    std::string_view text(whole);
    // Text in UTF-16 reads as nothing here and as an offer to a reader that
    // decodes it.
    if (text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0) return fail("the body is in UTF-16");
    // What some programs put around a text of theirs: a UTF-8 byte-order
    // mark before it, NUL or Ctrl-Z bytes after it. Set aside, and sent on
    // as they came.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
        document->head_ = std::string(text.substr(0, 3));
        text.remove_prefix(3);
    }
    const size_t kept = text.find_last_not_of(std::string_view("\0\x1A", 2));
    const size_t length = kept == std::string_view::npos ? 0 : kept + 1;
    document->tail_ = std::string(text.substr(length));
    text = text.substr(0, length);
    size_t media = 0, connections = 0;
    size_t at = 0;
    while (at < text.size()) {
        // A line ends at CR LF, at a bare LF or at a bare CR: peers send each.
        size_t end = text.find_first_of("\r\n", at);
        Line line;
        if (end == std::string_view::npos) {
            line.text = std::string(text.substr(at));
            at = text.size();
        } else {
            line.text = std::string(text.substr(at, end - at));
            const size_t ending = text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
            line.end = std::string(text.substr(end, ending));
            at = end + ending;
        }
        const Typed typed = TypeOf(line.text);
        // Any other line places no media: free text, "a = sendrecv" and the
        // like go on as they came. One that a lenient reader takes for a c=
        // or an m= line ("m = audio", "M=", NUL bytes inside) would place
        // media the relay does not see.
        const char lenient = LenientType(line.text);
        if ((lenient == 'c' || lenient == 'm') && typed.type != lenient)
            return fail("line " + std::to_string(document->lines_.size() + 1) + " reads as " + lenient +
                        "= only when blanks, letter case or NUL bytes are set aside");
        if (typed.type == 'm') {
            ++media;
            if (!ReadMediaLine(typed.value)) return fail("m= line " + std::to_string(media) + " cannot be read");
            document->mediaLines_.push_back(document->lines_.size());
        } else if (typed.type == 'c') {
            ++connections;
            if (!ReadConnection(typed.value)) return fail("c= line " + std::to_string(connections) + " cannot be read");
        }
        document->lines_.push_back(std::move(line));
    }
    // A description may have no media (an offer of none); one whose only
    // media line stands inside another line is not such a one.
    if (media == 0 && HoldsMediaLine(text)) return fail("its media line is not at the start of a line");
    return document;
}

SdpDocument::Section SdpDocument::section(size_t media) const {
    if (media == std::string::npos) return {0, mediaLines_.empty() ? lines_.size() : mediaLines_.front()};
    if (media >= mediaLines_.size()) throw std::out_of_range("no such media line");
    return {mediaLines_[media], media + 1 < mediaLines_.size() ? mediaLines_[media + 1] : lines_.size()};
}

std::optional<size_t> SdpDocument::findLine(const Section& section, char type, const std::string& attribute) const {
    for (size_t i = section.first; i < section.last; ++i) {
        if (lines_[i].removed) continue;
        const Typed typed = TypeOf(lines_[i].text);
        if (typed.type != type) continue;
        if (attribute.empty() || SameName(AttributeName(typed.value), attribute)) return i;
    }
    return std::nullopt;
}

std::string SdpDocument::connectionAddress(size_t line) const {
    return ReadConnection(TypeOf(lines_[line].text).value).value_or("");
}

std::string SdpDocument::sessionAddress() const {
    const std::optional<size_t> line = findLine(section(std::string::npos), 'c');
    return line ? connectionAddress(*line) : "";
}

size_t SdpDocument::mediaCount() const { return mediaLines_.size(); }

SdpDocument::Media SdpDocument::media(size_t index) const {
    const Section lines = section(index);
    const MediaFields fields = *ReadMediaLine(TypeOf(lines_[lines.first].text).value);
    Media out;
    out.port = fields.port;
    out.protocol = fields.protocol;
    if (std::optional<size_t> rtcp = findLine(lines, 'a', "rtcp"))
        out.rtcp = std::string(AttributeValue(TypeOf(lines_[*rtcp].text).value));
    if (std::optional<size_t> connection = findLine(lines, 'c')) out.address = connectionAddress(*connection);
    return out;
}

bool SdpDocument::onHold() const {
    auto direction = [this](const Section& lines) -> const char* {
        for (const char* name : {"sendrecv", "sendonly", "recvonly", "inactive"})
            if (findLine(lines, 'a', name)) return name;
        return nullptr;
    };
    const char* sessionDirection = direction(section(std::string::npos));
    const std::string sessionConnection = sessionAddress();
    bool any = false;
    for (size_t i = 0; i < mediaCount(); ++i) {
        const Media line = media(i);
        if (line.port == 0) continue;
        any = true;
        const char* mode = direction(section(i));
        if (!mode) mode = sessionDirection;
        const std::string address = line.address ? *line.address : sessionConnection;
        const bool parked = address == "0.0.0.0";
        if (!parked && (!mode || std::strcmp(mode, "sendrecv") == 0)) return false;
    }
    return any;
}

void SdpDocument::setSessionAddress(const std::string& address) {
    const Section session = section(std::string::npos);
    if (std::optional<size_t> first = findLine(session, 'c')) {
        lines_[*first].text = Connection(address);
        for (size_t i = *first + 1; i < session.last; ++i)
            if (TypeOf(lines_[i].text).type == 'c') lines_[i].removed = true;
        return;
    }
    // Where the session's c= line stands among the others: before its
    // bandwidth, times, keys and attributes, and before the first m= line.
    auto follows = [this](size_t i) {
        const char type = TypeOf(lines_[i].text).type;
        return type != 0 && std::strchr("btrzka", type) != nullptr;
    };
    size_t at = session.first;
    while (at < session.last && !follows(at)) ++at;
    if (at < lines_.size()) {
        const std::string end = at > 0 && !lines_[at - 1].end.empty() ? lines_[at - 1].end : "\r\n";
        lines_[at].before += Connection(address) + end;
        return;
    }
    if (lines_.empty()) {
        lines_.push_back({Connection(address), "\r\n", "", false});
        return;
    }
    if (lines_.back().end.empty()) lines_.back().end = "\r\n";
    lines_.push_back({Connection(address), lines_.back().end, "", false});
}

void SdpDocument::setMediaPort(size_t index, unsigned long port) {
    std::string& line = lines_[section(index).first].text;
    const size_t valueAt = line.find('=') + 1;
    const MediaFields fields = *ReadMediaLine(std::string_view(line).substr(valueAt));
    line.replace(valueAt + fields.portAt, fields.portLength, std::to_string(port));
}

void SdpDocument::replaceMediaAddress(size_t index, const std::string& address) {
    const Section lines = section(index);
    std::optional<size_t> first = findLine(lines, 'c');
    if (!first) return;
    lines_[*first].text = Connection(address);
    for (size_t i = *first + 1; i < lines.last; ++i)
        if (TypeOf(lines_[i].text).type == 'c') lines_[i].removed = true;
}

void SdpDocument::removeRtcpAttribute(size_t index) {
    const Section lines = section(index);
    while (std::optional<size_t> line = findLine(lines, 'a', "rtcp")) lines_[*line].removed = true;
}

std::string SdpDocument::print() const {
    std::string text = head_;
    for (const Line& line : lines_) {
        text += line.before;
        if (!line.removed) text += line.text + line.end;
    }
    return text + tail_;
}

}  // namespace tunnel
