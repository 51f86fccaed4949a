/*
 * Issues and checks stateless Digest nonces, then verifies an Authorization value against a known
 * user and password. Challenge writes the issue time as 16 hex digits followed by a keyed MAC of
 * those digits, so the nonce is 48 characters long. Verify parses the header with Params and
 * checks the realm, user, algorithm, nonce MAC and age. It then recomputes the MD5 response and
 * compares it in constant time. Both paths share the random key set in the constructor, so a
 * restart invalidates every nonce issued before it.
 */
#include "tunnel/bridge/DigestGuard.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>
#include <map>
#include <stdexcept>

namespace tunnel {
namespace {

// Lowercase hex, two characters per byte, high nibble first.
std::string Hex(const unsigned char* bytes, size_t size) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}

std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    return Hex(digest, length);
}

// name=value and name="value" pairs after "Digest".
std::map<std::string, std::string> Params(const std::string& value) {
    std::map<std::string, std::string> params;
    size_t at = value.find_first_of(" \t");
    if (at == std::string::npos) return params;
    while (at < value.size()) {
        while (at < value.size() && (value[at] == ' ' || value[at] == ',' || value[at] == '\t')) ++at;
        size_t equals = value.find('=', at);
        if (equals == std::string::npos) break;
        std::string name = value.substr(at, equals - at);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        at = equals + 1;
        std::string text;
        if (at < value.size() && value[at] == '"') {
            size_t close = value.find('"', at + 1);
            if (close == std::string::npos) break;
            text = value.substr(at + 1, close - at - 1);
            at = close + 1;
        } else {
            size_t end = value.find(',', at);
            if (end == std::string::npos) end = value.size();
            text = value.substr(at, end - at);
            while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
            at = end;
        }
        params[name] = text;
    }
    return params;
}

}  // namespace

DigestGuard::DigestGuard() {
    if (RAND_bytes(key_, sizeof key_) != 1) throw std::runtime_error("no random key for digest nonces");
}

std::string DigestGuard::NonceFor(const std::string& issued) const {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key_, sizeof key_, reinterpret_cast<const unsigned char*>(issued.data()), issued.size(), mac,
         &length);
    // Only the first 16 MAC bytes are kept, giving 32 hex characters after the 16 of the time.
    return issued + Hex(mac, 16);
}

std::string DigestGuard::Challenge(int64_t nowSeconds) const {
    char issued[17];
    // For example, 1000 seconds becomes "00000000000003e8", the fixed width Verify relies on when
    // it takes the first 16 characters.
    std::snprintf(issued, sizeof issued, "%016llx", static_cast<unsigned long long>(nowSeconds));
    return std::string("Digest realm=\"") + kTunnelRealm + "\", nonce=\"" + NonceFor(issued) +
           "\", qop=\"auth\", algorithm=MD5";
}

bool DigestGuard::Verify(const std::string& authorization, const std::string& method, const std::string& user,
                         const std::string& password, int64_t nowSeconds) const {
    if (authorization.compare(0, 7, "Digest ") != 0 || password.empty()) return false;
    // Missing parameters read as empty through operator[], so an absent realm or username fails
    // the checks below.
    std::map<std::string, std::string> p = Params(authorization);
    if (p["realm"] != kTunnelRealm || p["username"] != user) return false;
    if (!p["algorithm"].empty() && p["algorithm"] != "MD5") return false;
    const std::string& nonce = p["nonce"];
    if (nonce.size() != 48) return false;
    std::string expected = NonceFor(nonce.substr(0, 16));
    // The comparison runs in constant time, so timing does not reveal how many leading characters
    // of a forged nonce matched.
    if (CRYPTO_memcmp(expected.data(), nonce.data(), nonce.size()) != 0) return false;
    int64_t issued = static_cast<int64_t>(std::strtoull(nonce.substr(0, 16).c_str(), nullptr, 16));
    // A nonce dated in the future is refused, and so is an expired one: one issued at 1000 is
    // still accepted at 1300 but refused at 1301.
    if (nowSeconds < issued || nowSeconds - issued > kNonceLifetime) return false;
    std::string ha1 = Md5Hex(user + ":" + kTunnelRealm + ":" + password);
    std::string ha2 = Md5Hex(method + ":" + p["uri"]);
    std::string response;
    // With qop "auth" the hash covers nc and cnonce. With no qop it takes the older form without
    // them, and any other qop is refused.
    if (p["qop"] == "auth")
        response = Md5Hex(ha1 + ":" + nonce + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
    else if (p["qop"].empty())
        response = Md5Hex(ha1 + ":" + nonce + ":" + ha2);
    else
        return false;
    return response.size() == p["response"].size() &&
           CRYPTO_memcmp(response.data(), p["response"].data(), response.size()) == 0;
}

}  // namespace tunnel
