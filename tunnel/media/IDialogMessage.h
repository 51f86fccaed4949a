#pragma once
// What the dialog tracking reads of (and writes into) one SIP message on its
// way through the bridge. The bridge's packet implements it over the SIP
// library; tests implement it over plain fields.
#include <cstdint>
#include <optional>
#include <string>

#include "tunnel/conn/ITunnel.h"

namespace tunnel {

class IDialogMessage {
public:
    virtual ~IDialogMessage() = default;

    virtual bool isRequest() const = 0;
    virtual bool isCancel() const = 0;
    virtual std::string callId() const = 0;
    // Throws when the From header has no tag.
    virtual std::string fromTag() const = 0;
    virtual std::optional<std::string> toTag() const = 0;
    virtual uint32_t cseq() const = 0;
    // The top Via's branch without the magic cookie; empty when there is none.
    virtual std::string transactionId() const = 0;
    // Gives the top Via the branch of `transactionId` (magic cookie added).
    virtual void setTopViaBranch(const std::string& transactionId) = 0;
    virtual bool hasVia() const = 0;
    // One line naming the message, for logs; and the whole message.
    virtual std::string summary() const = 0;
    virtual std::string encode() const = 0;

    // The body when it is a session description.
    virtual std::optional<std::string> sdp() const = 0;
    // Replaces the session description in the body.
    virtual void setSdp(const std::string& sdp) = 0;

    // The local interface the message reaches the local party through.
    virtual std::string interfaceAddress() const = 0;
    // The address a message from the local side came from ("" when not known).
    virtual std::string sourceAddress() const { return ""; }
    // The tunnel the message came through or goes to.
    virtual TunnelHolder tunnel() const = 0;
    // The message's offer cannot be relayed: the call is to be refused.
    virtual void refuseMedia() {}
};

}  // namespace tunnel
