#pragma once
// The per-line and per-dialog settings that go on every request: identity,
// digest credentials, User-Agent, outbound proxy, timers and the Contact
// override a STUN result supplies. A dialog profile falls back to its base
// profile for what it does not set itself.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/sip/SipUri.h"

namespace sip {

struct DigestCredential {
    std::string realm;
    std::string user;
    std::string password;
};

class UserProfile {
public:
    UserProfile() = default;
    explicit UserProfile(std::shared_ptr<UserProfile> base) : base_(std::move(base)) {}

    void setDefaultFrom(const NameAddr& from) { from_ = from; hasFrom_ = true; }
    NameAddr getDefaultFrom() const;

    // One credential per realm; a later one for the same realm replaces it.
    void setDigestCredential(const std::string& realm, const std::string& user, const std::string& password);
    // The credential to answer a challenge of `realm`: the credential stored for
    // exactly that realm, or, for the realm the registrar used, the registration
    // credential. Never the first credential for any realm.
    bool findDigestCredential(const std::string& realm, DigestCredential& out) const;
    // The realm the line's registrar challenged with, learnt at registration.
    void setRegistrarRealm(const std::string& realm);
    std::string getRegistrarRealm() const;
    // The credential a registration answers its registrar with (any realm the
    // registrar names: the request goes to the line's own registrar).
    bool registrationCredential(DigestCredential& out) const;

    void setUserAgent(const std::string& ua) { userAgent_ = ua; hasUserAgent_ = true; }
    std::string getUserAgent() const;

    // The proxy is set on the SIP stack thread when the line's settings
    // change, and read by the thread that places a call.
    void setOutboundProxy(const Uri& proxy) {
        std::lock_guard guard(proxyLock_);
        proxy_ = proxy;
        proxySet_ = true;
    }
    void unsetOutboundProxy() {
        std::lock_guard guard(proxyLock_);
        proxy_ = Uri();
        proxySet_ = true;
    }
    bool hasOutboundProxy() const;
    Uri getOutboundProxy() const;

    void setDefaultRegistrationTime(int seconds) { regTime_ = seconds; }
    int getDefaultRegistrationTime() const;
    void setDefaultSubscriptionTime(int seconds) { subTime_ = seconds; }
    int getDefaultSubscriptionTime() const;
    void setDefaultRegistrationRetryTime(int seconds) { retryTime_ = seconds; retrySet_ = true; }
    int getDefaultRegistrationRetryTime() const;

    void setOverrideHostAndPort(const std::string& host, int port) { overrideHost_ = host; overridePort_ = port; }
    void unsetOverrideHostAndPort() { overrideHost_.clear(); overridePort_ = 0; }
    // A dialog profile advertises the override of its line's profile.
    bool hasOverrideHostAndPort() const {
        return !overrideHost_.empty() || (base_ && base_->hasOverrideHostAndPort());
    }
    std::string getOverrideHost() const {
        if (!overrideHost_.empty()) return overrideHost_;
        return base_ ? base_->getOverrideHost() : std::string();
    }
    int getOverridePort() const {
        if (!overrideHost_.empty()) return overridePort_;
        return base_ ? base_->getOverridePort() : 0;
    }

    std::shared_ptr<UserProfile> getBaseProfile() const { return base_; }

private:
    std::shared_ptr<UserProfile> base_;
    mutable std::mutex proxyLock_;
    NameAddr from_;
    bool hasFrom_ = false;
    std::map<std::string, DigestCredential> credentials_;
    std::string registrarRealm_;
    std::string userAgent_;
    bool hasUserAgent_ = false;
    Uri proxy_;
    bool proxySet_ = false;
    int regTime_ = -1;
    int subTime_ = -1;
    int retryTime_ = 0;
    bool retrySet_ = false;
    std::string overrideHost_;
    int overridePort_ = 0;
};

using SharedUserProfile = std::shared_ptr<UserProfile>;

}  // namespace sip
