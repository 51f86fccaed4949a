#pragma once
// A session description the relay reads and edits: parsed and printed by the
// SIP library's SDP parser, so every line the relay does not touch goes out
// as it came in.
#include <memory>
#include <optional>
#include <string>

namespace tunnel {

class SdpDocument {
public:
    struct Media {
        unsigned long port = 0;
        std::string protocol;               // "RTP/AVP", "RTP/SAVP", ...
        std::optional<std::string> rtcp;    // value of the first a=rtcp
        std::optional<std::string> address; // its own first c= address
    };

    // Nothing when the text is not a session description the relay can
    // read; *error (when given) then says why.
    static std::unique_ptr<SdpDocument> parse(const std::string& text, std::string* error = nullptr);
    ~SdpDocument();

    std::string sessionAddress() const;  // empty when there is no session c=
    size_t mediaCount() const;
    Media media(size_t index) const;
    // True when the description puts its media on hold: every line that has
    // a port is sendonly, recvonly or inactive, or has the address 0.0.0.0.
    bool onHold() const;

    // c=IN IP4 address at session level, without TTL.
    void setSessionAddress(const std::string& address);
    void setMediaPort(size_t index, unsigned long port);
    // Replaces the line's own c= lines (if it has any) by c=IN IP4 address.
    void replaceMediaAddress(size_t index, const std::string& address);
    void removeRtcpAttribute(size_t index);

    std::string print() const;

private:
    struct Impl;
    explicit SdpDocument(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tunnel
