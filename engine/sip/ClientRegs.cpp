/*
 * Registers lines with their registrar through the user agent and tracks each attempt as a RegADS
 * dialog set. Register takes the address of record from the line's profile, enters the line's
 * listener for message waiting and make-call under its user, and starts the registration.
 * onSuccess picks the line's own binding from the answer, records it in byContact_ and the route
 * table, and may correct the public port. Consecutive failures are counted per line in failures_
 * and retried after FailureDelayMs. The per-line generation_, bumped by Renew and Unregister,
 * cancels a delayed retry that is still waiting.
 */
#include "engine/sip/ClientRegs.h"

#include <algorithm>

#include "engine/mtobjects/IBizCallFactory.h"
#include "engine/sip/ILine.h"
#include "engine/sip/ISHandler.h"
#include "engine/sip/LineListenerRegistry.h"
#include "engine/sip/UserAgent.h"
#include "platform/Log.h"

// The factory, when one exists, hears of each RegADS made here and, from the destructor, of each
// one destroyed, so the two notifications come in pairs.
ClientRegs::RegADS::RegADS(sip::UserAgent& ua, MTObjects::THolder<ISIPLine> l) : sip::AppDialogSet(ua), line(l) {
    MTObjects::THolder<IBizCallFactory> factory = IBizCallFactory::Instance();
    if (!factory.IsEmpty()) factory->OnRegistrationCreated();
}

ClientRegs::RegADS::~RegADS() {
    MTObjects::THolder<IBizCallFactory> factory = IBizCallFactory::Instance();
    if (!factory.IsEmpty()) factory->OnRegistrationDestroyed();
    // Only the first byContact_ entry that points to this set is removed.
    ClientRegs::Instance().EraseByValue(this);
    line.Reset();
}

// Falls back to the base profile once the line is empty, for example after the destructor's Reset.
sip::SharedUserProfile ClientRegs::RegADS::getUserProfile() {
    return line.IsEmpty() ? sip::AppDialogSet::getUserProfile() : line->GetUserProfile();
}

ClientRegs& ClientRegs::Instance() {
    static ClientRegs regs;
    return regs;
}

// The first delay is at least 1 ms and the cap never falls below it: (0, 500) gives 1 and 500, and
// (2000, 1000) gives 2000 and 2000.
void ClientRegs::SetFailureBackoff(int firstMs, int maxMs) {
    backoffFirstMs_ = std::max(1, firstMs);
    backoffMaxMs_ = std::max(backoffFirstMs_, maxMs);
}

// With the defaults 30000 and 1800000: n=1 gives 0, n=2 gives 30000, n=3 gives 60000, and n=8
// would give 1920000 but is capped at 1800000. The loop stops once the cap is reached, and long
// long holds the last doubling past it.
int ClientRegs::FailureDelayMs(int n) const {
    if (n <= 1) return 0;
    long long delay = backoffFirstMs_;
    for (int i = 2; i < n && delay < backoffMaxMs_; ++i) delay *= 2;
    return static_cast<int>(std::min<long long>(delay, backoffMaxMs_));
}

// Null for dialog sets that are not registrations; callers treat that as none of theirs.
ClientRegs::RegADS* ClientRegs::RegOf(const sip::AppDialogSetHandle& h) const {
    return dynamic_cast<RegADS*>(h.get());
}

void ClientRegs::EraseByValue(RegADS* ads) {
    for (auto it = byContact_.begin(); it != byContact_.end(); ++it) {
        if (it->second == ads) {
            byContact_.erase(it);
            return;
        }
    }
}

namespace {
// Empty when the line has no profile.
std::string LineUser(const MTObjects::THolder<ISIPLine>& line) {
    sip::SharedUserProfile profile = line->GetUserProfile();
    return profile ? profile->getDefaultFrom().uri.user : std::string();
}
}  // namespace

// Does nothing for an empty line, a missing or shut-down user agent, or a line without a profile.
void ClientRegs::Register(MTObjects::THolder<ISIPLine> line) {
    if (line.IsEmpty() || !dum_ || dum_->IsShutDown()) return;
    sip::SharedUserProfile profile = line->GetUserProfile();
    if (!profile) return;
    sip::NameAddr aor;
    aor.uri = profile->getDefaultFrom().uri;
    std::string user = aor.uri.user;

    MTObjects::THolder<ILine> face = line->GetLine();
    MTObjects::THolder<ILineListener> listener = face.IsEmpty() ? nullptr : face->GetLineListener();
    // When the line was last entered under another user, its listener leaves that user's
    // message-waiting entry before it is added under the new user.
    auto previous = messageWaitingUser_.find(line.Get());
    if (previous != messageWaitingUser_.end() && previous->second != user)
        LineListenerRegistry::MessageWaiting().Remove(previous->second, listener);
    messageWaitingUser_[line.Get()] = user;
    LineListenerRegistry::MessageWaiting().Add(user, listener);
    LineListenerRegistry::MakeCall().Add(user, listener);

    // Each call makes a new dialog set. The line keeps its handle so that Renew and Unregister can
    // find it later. makeRegistration fills in contact, which onSuccess matches against the
    // registrar's answer.
    auto* ads = new RegADS(*dum_, line);
    line->SetRegistrationHandle(ads->getHandle());
    sip::Uri contact;
    dum_->makeRegistration(ads, aor, contact);
    ads->contact = contact;
    line->SetContactUri(contact);
    platform::Log(1, "* register() %s\n", aor.uri.ToString().c_str());
}

void ClientRegs::Renew(MTObjects::THolder<ISIPLine> line) {
    if (line.IsEmpty() || !dum_ || dum_->IsShutDown()) return;
    // A re-registration waiting after failures is not needed any more.
    ++generation_[line.Get()];
    failures_.erase(line.Get());
    sip::AppDialogSetHandle h = line->GetRegistrationHandle();
    RegADS* ads = h.isValid() ? RegOf(h) : nullptr;
    // Resends on the existing binding only when the set is neither being removed nor failed and
    // the user agent accepts the resend; otherwise a fresh registration starts.
    if (ads && !ads->removing && !ads->failed && dum_->resendRegistration(ads->getId())) {
        platform::Log(1, "* register() again\n");
        return;
    }
    Register(line);
}

void ClientRegs::Unregister(MTObjects::THolder<ISIPLine> line) {
    // The message-waiting entry stays; only the make-call entry goes.
    if (line.IsNull()) return;
    LineListenerRegistry::MakeCall().Remove(LineUser(line));
    ++generation_[line.Get()];
    failures_.erase(line.Get());
    if (!dum_) return;

    // The set is found by its registered contact once a registration has succeeded, otherwise
    // through the line's handle. A set that never succeeded has only its dialog set ended.
    auto found = byContact_.find(line->GetRegisteredContact());
    RegADS* ads = found == byContact_.end() ? nullptr : found->second;
    if (!ads) {
        sip::AppDialogSetHandle h = line->GetRegistrationHandle();
        ads = h.isValid() ? RegOf(h) : nullptr;
        if (!ads) return;
        // Setting removing makes onRequestRetry give up and onFailure skip its re-registration.
        ads->removing = true;
        dum_->endDialogSet(ads->getId());
    } else {
        ads->removing = true;
        if (ads->registrationHandle.isValid()) {
            dum_->endRegistration(ads->registrationHandle);
        } else {
            ads->registrationHandle = sip::ClientRegistrationHandle();
            dum_->endDialogSet(ads->getId());
        }
    }
    ISHandler::Instance().RemoveLineRoute(line);
    // Erased now rather than in the destructor: onSuccess uses emplace, which would keep a stale
    // entry under the same contact.
    EraseByValue(ads);
    line->SetRegistered(false, 0);
}

void ClientRegs::onSuccess(sip::ClientRegistrationHandle h, const sip::Message& response) {
    RegADS* ads = h.isValid() ? RegOf(h) : nullptr;
    if (!ads || ads->line.IsEmpty()) return;
    MTObjects::THolder<ISIPLine> line = ads->line;
    // Clearing retryCount and failures_ means a later failure re-registers at once and starts the
    // backoff over.
    ads->registrationHandle = h;
    ads->registered = true;
    line->SetRegistered(true, 0);
    ads->retryCount = 0;
    failures_.erase(line.Get());
    line->SetMultipleContacts(response.contacts.size() > 1);

    // A registrar lists every device's binding of the account: ours is the
    // one carrying our rinstance, not necessarily the first.
    const sip::NameAddr* own = nullptr;
    // Our binding is the one with our rinstance. Failing that, it is the one with our user, host
    // and port. If neither matches, the Contact we sent is used.
    std::string rinstance = ads->contact.Param("rinstance");
    for (const auto& c : response.contacts) {
        if (!rinstance.empty() && c.uri.Param("rinstance") == rinstance) {
            own = &c;
            break;
        }
    }
    if (!own) {
        for (const auto& c : response.contacts) {
            if (c.uri.user == ads->contact.user && c.uri.host == ads->contact.host && c.uri.port == ads->contact.port) {
                own = &c;
                break;
            }
        }
    }
    std::string contact = own ? own->uri.AorText() : ads->contact.AorText();
    line->SetRegisteredContact(contact);
    // emplace leaves an existing entry for this contact untouched on a refresh.
    byContact_.emplace(contact, ads);
    ISHandler::Instance().AddLineRoute(contact, line);
    CorrectPublicPort(line, response);
}

void ClientRegs::CorrectPublicPort(MTObjects::THolder<ISIPLine> line, const sip::Message& response) {
    // The STUN check learns the public address; the registrar sees the SIP
    // socket's own public port (Via received and rport of its answer). When
    // it differs from the advertised one, the line registers again once with
    // the port the registrar saw.
    sip::SharedUserProfile profile = line->GetUserProfile();
    // For example, with the profile overriding host H and port 5060, an answer received from H
    // with rport 40000 sets the override to H:40000. An answer from another host, or with rport
    // 5060, changes nothing.
    if (!profile || !profile->hasOverrideHostAndPort() || response.viaRport <= 0) return;
    if (response.viaReceived != profile->getOverrideHost() || response.viaRport == profile->getOverridePort()) return;
    platform::Log(1, "* public port corrected() %s:%d instead of %d\n", response.viaReceived.c_str(), response.viaRport,
                  profile->getOverridePort());
    profile->setOverrideHostAndPort(response.viaReceived, response.viaRport);
    if (!dum_) return;
    // Deferred out of the callback. It re-registers only while the line still asks to be
    // registered.
    dum_->runLater(0, [line] {
        MTObjects::THolder<ILine> face = line->GetLine();
        if (!face.IsEmpty() && face->IsRegisterRequested() && !face->Register())
            platform::Log(1, "* public port corrected() the new registration was not sent\n");
    });
}

void ClientRegs::onRemoved(sip::ClientRegistrationHandle, const sip::Message&) {}

int ClientRegs::onRequestRetry(sip::ClientRegistrationHandle h, int, const sip::Message&) {
    RegADS* ads = RegOf(h);
    if (!ads || ads->line.IsEmpty()) return -1;
    if (ads->removing) return -1;
    ads->registrationHandle = h;
    // retryCount counts per dialog set. With a retry time of 30: first 30 s, second 60 s, third
    // gives up. The third also sets the profile's retry time to -1, so later sets of that profile
    // give up on their first 408.
    ++ads->retryCount;
    sip::SharedUserProfile profile = ads->line->GetUserProfile();
    if (!profile) return -1;
    int retry = profile->getDefaultRegistrationRetryTime();
    switch (ads->retryCount) {
    case 1:
        return retry;
    case 2:
        return retry < 0 ? -1 : retry * 2;
    case 3:
        profile->setDefaultRegistrationRetryTime(-1);
        return -1;
    default:
        return -1;
    }
}

void ClientRegs::onFailure(sip::ClientRegistrationHandle h, const sip::Message& response) {
    RegADS* ads = RegOf(h);
    if (!ads || ads->line.IsEmpty()) return;
    MTObjects::THolder<ISIPLine> line = ads->line;
    ads->registered = false;
    // A failed set is never resent by Renew; the dialog set is destroyed after this returns.
    ads->failed = true;
    ads->registrationHandle = sip::ClientRegistrationHandle();
    line->SetRegistered(false, response.status);
    if (ads->removing) return;
    // The first failure re-registers at once; later ones wait FailureDelayMs.
    int n = ++failures_[line.Get()];
    int delay = FailureDelayMs(n);
    platform::Log(1, "* registration failed() status %d, attempt %d, next in %d ms\n", response.status, n, delay);
    if (delay == 0) {
        Register(line);
        return;
    }
    uint64_t generation = generation_[line.Get()];
    if (!dum_) return;
    dum_->runLater(delay, [this, line, generation] {
        auto it = generation_.find(line.Get());
        // A Renew or Unregister since scheduling changed the generation, so this retry is dropped.
        if (it != generation_.end() && it->second != generation) return;
        MTObjects::THolder<ILine> face = line->GetLine();
        if (face.IsEmpty() || !face->IsRegisterRequested()) return;
        Register(line);
    });
}
