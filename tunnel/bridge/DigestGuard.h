#pragma once
// Digest authentication (MD5, qop "auth") of "tunnel-info" requests that do
// not come from this machine. Nonces carry their issue time and a keyed MAC,
// so nothing is stored and a nonce older than five minutes is refused.
#include <cstdint>
#include <string>

namespace tunnel {

inline constexpr const char* kTunnelRealm = "TevraTunnel";

class DigestGuard {
public:
    DigestGuard();  // a fresh random key for this process's nonces

    // The WWW-Authenticate value of a challenge issued now.
    std::string Challenge(int64_t nowSeconds) const;
    // True when the Authorization value answers one of our nonces for this
    // method, user and password.
    bool Verify(const std::string& authorization, const std::string& method, const std::string& user,
                const std::string& password, int64_t nowSeconds) const;

    static constexpr int64_t kNonceLifetime = 300;

private:
    std::string NonceFor(const std::string& issued) const;
    unsigned char key_[32];
};

}  // namespace tunnel
