#pragma once
// Digest answers to 401/407: which credential of the request's profile may
// answer a challenge. A registration answers its own registrar, whatever
// realm that names, and the profile learns that realm. Any other request
// answers only a realm the profile holds a credential for, or the learnt
// registrar realm: a peer that challenges inside a call in a realm of its
// own gets no password.
#include "engine/sip/SipMessage.h"
#include "engine/sip/UserProfile.h"

class ClientAuthMgr {
public:
    static bool ChooseCredential(sip::UserProfile& profile, const sip::Challenge& challenge, bool registration,
                                 sip::DigestCredential& out);
};
