/*
 * Each getter answers from this profile when it has set the value itself and otherwise asks its
 * base, so a chain of profiles resolves every setting from the nearest profile that set it, ending
 * in a library default or an empty value. Digest credentials are looked up in order: the exact
 * realm, then the learnt registrar realm, then the base chain.
 */
#include "engine/sip/UserProfile.h"

namespace sip {

// The library's defaults when neither the profile nor a base sets a value.
namespace {
// Reached only when no profile in the chain holds a non-negative time.
constexpr int kDefaultRegistrationTime = 3600;
constexpr int kDefaultSubscriptionTime = 3600;
constexpr int kDefaultRegistrationRetryTime = 0;
}  // namespace

NameAddr UserProfile::getDefaultFrom() const {
    if (hasFrom_) return from_;
    return base_ ? base_->getDefaultFrom() : NameAddr();
}

void UserProfile::setDigestCredential(const std::string& realm, const std::string& user, const std::string& password) {
    credentials_[realm] = DigestCredential{realm, user, password};
}

void UserProfile::setRegistrarRealm(const std::string& realm) { registrarRealm_ = realm; }

std::string UserProfile::getRegistrarRealm() const {
    if (!registrarRealm_.empty()) return registrarRealm_;
    return base_ ? base_->getRegistrarRealm() : std::string();
}

bool UserProfile::registrationCredential(DigestCredential& out) const {
    if (!credentials_.empty()) {
        // std::map orders by realm, so with several credentials this returns the one whose realm
        // sorts first; of realms "a" and "b" it returns "a".
        out = credentials_.begin()->second;
        return true;
    }
    return base_ ? base_->registrationCredential(out) : false;
}

bool UserProfile::findDigestCredential(const std::string& realm, DigestCredential& out) const {
    auto it = credentials_.find(realm);
    if (it != credentials_.end()) {
        out = it->second;
        return true;
    }
    // getRegistrarRealm walks the base chain too, so a dialog profile matches the realm its line
    // learnt.
    std::string learnt = getRegistrarRealm();
    if (!learnt.empty() && learnt == realm && registrationCredential(out)) {
        // The registration credential keeps its user and password but carries the realm actually
        // challenged.
        out.realm = realm;
        return true;
    }
    return base_ ? base_->findDigestCredential(realm, out) : false;
}

std::string UserProfile::getUserAgent() const {
    if (hasUserAgent_) return userAgent_;
    return base_ ? base_->getUserAgent() : std::string();
}

bool UserProfile::hasOutboundProxy() const {
    {
        // The lock is released before the base is asked, so this call never holds two profiles'
        // locks at once.
        std::lock_guard guard(proxyLock_);
        // After unsetOutboundProxy the flag is set and the Uri empty, so this answers false
        // without asking the base.
        if (proxySet_) return !proxy_.Empty();
    }
    return base_ ? base_->hasOutboundProxy() : false;
}

Uri UserProfile::getOutboundProxy() const {
    {
        std::lock_guard guard(proxyLock_);
        if (proxySet_) return proxy_;
    }
    return base_ ? base_->getOutboundProxy() : Uri();
}

int UserProfile::getDefaultRegistrationTime() const {
    // -1 marks unset, so any negative value passed to the setter also defers to the base; 0 stops
    // the walk.
    if (regTime_ >= 0) return regTime_;
    return base_ ? base_->getDefaultRegistrationTime() : kDefaultRegistrationTime;
}

int UserProfile::getDefaultSubscriptionTime() const {
    if (subTime_ >= 0) return subTime_;
    return base_ ? base_->getDefaultSubscriptionTime() : kDefaultSubscriptionTime;
}

int UserProfile::getDefaultRegistrationRetryTime() const {
    // Retry uses a flag rather than a sign, so any value set, negative included, is kept.
    if (retrySet_) return retryTime_;
    return base_ ? base_->getDefaultRegistrationRetryTime() : kDefaultRegistrationRetryTime;
}

}  // namespace sip
