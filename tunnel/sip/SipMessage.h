#pragma once
// One parsed SIP message as the bridge reads and rewrites it. The parsed
// form belongs to the SIP library; this header shows only plain values, so
// nothing outside tunnel/sip sees a library type. Header lists (Via, Route,
// Record-Route) are read and written as the text of each value.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunnel {

// A SIP URI, read from a URI or a name-address.
struct SipUri {
    std::string scheme;
    std::string user;
    std::string host;
    uint16_t port = 0;  // 0 when the URI names none
    std::string params;  // the URI parameters as written, without the leading ';'

    static std::optional<SipUri> parse(const std::string& text);
    bool hasParam(const std::string& name) const;
    // The parameter's value with surrounding quotes removed; empty when absent.
    std::string param(const std::string& name) const;
};

class SipMessage {
public:
    // Parses one whole message; nothing when the text is not one.
    static std::unique_ptr<SipMessage> parse(std::string_view text);
    // A response to a request with Via, From, To (with a tag added when it
    // had none), Call-ID and CSeq copied from it.
    static std::unique_ptr<SipMessage> makeResponse(const SipMessage& request, int status, const std::string& reason);

    SipMessage(const SipMessage& other);
    SipMessage& operator=(const SipMessage&) = delete;
    ~SipMessage();

    bool isRequest() const;
    bool isResponse() const;
    std::string method() const;  // of a request
    int status() const;          // of a response; 0 for a request
    std::string reason() const;
    std::string cseqMethod() const;
    uint32_t cseq() const;
    void setCseq(uint32_t sequence);
    std::string callId() const;
    std::string fromTag() const;
    std::string toTag() const;
    void setToTag(const std::string& tag);

    std::string requestUri() const;
    void setRequestUri(const std::string& uri);

    enum class List { Via, Route, RecordRoute, Contact };
    std::vector<std::string> values(List list) const;
    void setValues(List list, const std::vector<std::string>& values);

    std::optional<uint32_t> maxForwards() const;
    void setMaxForwards(uint32_t value);

    // Any other header by name: the first value's text, or nothing.
    std::optional<std::string> header(const std::string& name) const;
    // Replaces every value of the named header by this one.
    void setHeader(const std::string& name, const std::string& value);
    void removeHeader(const std::string& name);

    std::string body() const;
    void setBody(const std::string& contentType, const std::string& body);

    // Where the message is to be sent instead of where its headers say; set
    // when a strict route is repaired. Empty when none.
    const std::string& forcedTarget() const { return forcedTarget_; }
    void setForcedTarget(const std::string& uri) { forcedTarget_ = uri; }

    // The address a received message came from ("" for one built here).
    std::string sourceHost() const;
    uint16_t sourcePort() const;
    std::string transport() const;  // "UDP", "TCP", or "" when not received
    // The local address a received message came in on ("" when not known).
    const std::string& arrivalAddress() const { return arrivalAddress_; }
    void setArrivalAddress(const std::string& address) { arrivalAddress_ = address; }
    // Whether a response ends a transaction of the stack's own: the answer
    // of the next hop a request was sent to (or the stack's in its stead),
    // not a datagram that only names such a request.
    bool answersOwnRequest() const { return answersOwnRequest_; }
    void setAnswersOwnRequest() { answersOwnRequest_ = true; }

    // The wire text.
    std::string encode() const;
    // The start line (for log lines that must not carry whole messages).
    std::string summary() const;
    // The wire text with credentials blanked, for detailed logs.
    std::string logText() const;

    struct Impl;
    Impl& impl() const { return *impl_; }
    explicit SipMessage(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
    std::string forcedTarget_;
    std::string arrivalAddress_;
    bool answersOwnRequest_ = false;
};

}  // namespace tunnel
