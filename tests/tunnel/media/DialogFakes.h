#pragma once
// A SIP message as plain fields and a relay session that only records what
// it is told, for driving the dialog tracking without SIP or sockets.
#include <optional>
#include <string>
#include <vector>

#include "tunnel/media/IDialogMessage.h"
#include "tunnel/media/IRtpSession.h"

namespace mediatest {

struct FakeMessage final : tunnel::IDialogMessage {
    bool request = true;
    bool cancel = false;
    std::string id = "call-1";
    std::optional<std::string> from;
    std::optional<std::string> to;
    uint32_t number = 1;
    std::string branch;
    std::optional<std::string> body;
    std::string setBranch;  // what the tracking gave the top Via
    bool refused = false;   // refused for want of relay ports

    bool isRequest() const override { return request; }
    bool isCancel() const override { return cancel; }
    std::string callId() const override { return id; }
    std::string fromTag() const override {
        if (!from) throw std::invalid_argument("Missing parameter tag");
        return *from;
    }
    std::optional<std::string> toTag() const override { return to; }
    uint32_t cseq() const override { return number; }
    std::string transactionId() const override { return branch; }
    void setTopViaBranch(const std::string& transactionId) override { setBranch = transactionId; }
    bool hasVia() const override { return true; }
    std::string summary() const override { return "message"; }
    std::string encode() const override { return "message"; }
    std::optional<std::string> sdp() const override { return body; }
    void setSdp(const std::string& sdp) override { body = sdp; }
    std::string interfaceAddress() const override { return "192.0.2.1"; }
    tunnel::TunnelHolder tunnel() const override { return {}; }
    void refuseMedia() override { refused = true; }
};

// Writes each call into a shared journal; SDP for the local party comes
// back marked, as a real session rewrites it.
class RecordingSession final : public tunnel::IRtpSession {
public:
    // offersFail: every offer finds no relay ports.
    explicit RecordingSession(std::vector<std::string>& journal, bool offersFail = false)
        : journal_(journal), offersFail_(offersFail) {}
    void setLocalSdp(const std::string&, std::string& sdp, bool isOffer) override {
        journal_.push_back(std::string("local ") + (isOffer ? "offer " : "answer ") + sdp);
    }
    void setTunnelSdp(const std::string& address, std::string& sdp, bool isOffer) override {
        journal_.push_back(std::string("tunnel ") + (isOffer ? "offer " : "answer ") + sdp);
        sdp = "relayed(" + sdp + ")@" + address;
    }
    void repeatTunnelAnswer(const std::string& address, std::string& sdp) override {
        journal_.push_back("tunnel repeat " + sdp);
        sdp = "relayed(" + sdp + ")@" + address;
    }
    void releaseMedia() override { journal_.push_back("release"); }
    void offerRinging() override { journal_.push_back("ringing"); }
    void endOfSession() override { journal_.push_back("end"); }
    bool offerFailed() const override { return offersFail_; }
    bool idledOut() const override { return idle; }
    bool IsValidImpl() const override { return true; }

    bool idle = false;  // as if the relay had ended it for silence

private:
    std::vector<std::string>& journal_;
    bool offersFail_;
};

}  // namespace mediatest
