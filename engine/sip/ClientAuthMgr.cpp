/*
 * Chooses the digest credential answering one challenge, after screening the realm the peer
 * supplied.
 */
#include "engine/sip/ClientAuthMgr.h"

#include <strings.h>

bool ClientAuthMgr::ChooseCredential(sip::UserProfile& profile, const sip::Challenge& challenge, bool registration,
                                     sip::DigestCredential& out) {
    // Case-insensitive; a challenge in any other scheme gets no credential.
    if (strcasecmp(challenge.scheme.c_str(), "Digest") != 0) return false;
    // The realm comes from the peer and goes into the credential text quoted.
    for (char c : challenge.realm) {
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    if (registration) {
        // Takes the registration credential whatever the realm, then records that realm in the
        // profile and in the credential.
        if (!profile.registrationCredential(out)) return false;
        profile.setRegistrarRealm(challenge.realm);
        out.realm = challenge.realm;
        return true;
    }
    return profile.findDigestCredential(challenge.realm, out);
}
