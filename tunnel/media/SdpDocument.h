#pragma once
// A session description the relay reads and edits line by line: it reads
// only the lines that place media (c=, m= and a=rtcp, and the direction
// attributes for hold), rewrites only the c=, m= and a=rtcp lines, and every
// other line goes out byte for byte as it came, line ends included. Peers
// send lines short of their grammar (a=rtpmap without a clock rate, an empty
// b=); none of that is the relay's business.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tunnel {

class SdpDocument {
public:
    struct Media {
        unsigned long port = 0;              // the first port when the line names a run of them
        std::string protocol;                // "RTP/AVP", "RTP/SAVP", ...
        std::optional<std::string> rtcp;     // value of the first a=rtcp
        std::optional<std::string> address;  // its own first c= address
    };

    // Nothing when the relay could not say where the media goes: a c= or m=
    // line cannot be read, a line reads as one only to a reader that sets
    // aside blanks, letter case and NUL bytes ("m = audio", "M=audio"), the
    // text is UTF-16, or a description without an m= line holds one within
    // another line (its lines run together); *error (when given) then says
    // which. A leading UTF-8 byte-order mark and trailing NUL or Ctrl-Z
    // bytes are read past and printed back as they came.
    static std::unique_ptr<SdpDocument> parse(const std::string& text, std::string* error = nullptr);
    ~SdpDocument();

    std::string sessionAddress() const;  // empty when there is no session c=
    size_t mediaCount() const;
    Media media(size_t index) const;
    // True when the description puts its media on hold: every line that has
    // a port is sendonly, recvonly or inactive, or has the address 0.0.0.0.
    bool onHold() const;

    // c=IN IP4 address at session level, without TTL (added when the
    // description had none).
    void setSessionAddress(const std::string& address);
    // The line's port becomes this one; a count of ports after it goes, since
    // the relay carries the first of them only.
    void setMediaPort(size_t index, unsigned long port);
    // Replaces the line's own c= lines (if it has any) by c=IN IP4 address.
    void replaceMediaAddress(size_t index, const std::string& address);
    void removeRtcpAttribute(size_t index);

    std::string print() const;

private:
    struct Line {
        std::string text;    // without its line end
        std::string end;     // "\r\n", "\n", "\r", or "" for a last line without one
        std::string before;  // whole lines put in before this one
        bool removed = false;
    };
    struct Section {
        size_t first = 0, last = 0;  // the lines [first, last); for a media section first is its m= line
    };
    SdpDocument() = default;
    Section section(size_t media) const;  // media == npos: the session section
    std::optional<size_t> findLine(const Section& section, char type, const std::string& attribute = "") const;
    std::string connectionAddress(size_t line) const;

    std::string head_, tail_;  // a byte-order mark before the lines, NUL or Ctrl-Z bytes after them
    std::vector<Line> lines_;
    std::vector<size_t> mediaLines_;  // the index of each m= line in lines_
};

}  // namespace tunnel
