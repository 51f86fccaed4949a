#pragma once
// Registers lines with their registrar and removes them again; the single
// registration handler of the user agent. Register and Unregister run on the
// stack thread (the line hands them over).
#include <map>
#include <string>
#include <unordered_map>

#include "engine/mtobjects/THolder.h"
#include "engine/sip/AppDialogSet.h"
#include "engine/sip/Handlers.h"
#include "engine/sip/ISIPLine.h"

class ClientRegs : public sip::ClientRegistrationHandler {
public:
    // The dialog set of one registration of one line.
    class RegADS : public sip::AppDialogSet {
    public:
        RegADS(sip::UserAgent& ua, MTObjects::THolder<ISIPLine> line);
        ~RegADS() override;
        sip::SharedUserProfile getUserProfile() override;

        MTObjects::THolder<ISIPLine> line;
        sip::ClientRegistrationHandle registrationHandle;
        int retryCount = 0;
        bool registered = false;
        bool removing = false;
        bool failed = false;  // for good: the library ends it, a new one replaces it
        sip::Uri contact;  // the Contact our REGISTER carries
    };

    static ClientRegs& Instance();
    void SetDum(sip::UserAgent* dum) { dum_ = dum; }

    void Register(MTObjects::THolder<ISIPLine> line);
    void Unregister(MTObjects::THolder<ISIPLine> line);
    // Registers the line again now: its registration, when there is one, goes
    // again for the same binding (no removal first); a failed one, or one
    // waiting after failures, starts afresh at once.
    void Renew(MTObjects::THolder<ISIPLine> line);

    void onSuccess(sip::ClientRegistrationHandle h, const sip::Message& response) override;
    void onRemoved(sip::ClientRegistrationHandle h, const sip::Message& response) override;
    int onRequestRetry(sip::ClientRegistrationHandle h, int retrySeconds, const sip::Message& response) override;
    void onFailure(sip::ClientRegistrationHandle h, const sip::Message& response) override;

    // Re-registration after consecutive failures: the first goes out at once,
    // then after firstMs, doubling up to maxMs.
    void SetFailureBackoff(int firstMs, int maxMs);
    // The delay before re-registering after the n-th failure in a row (n >= 1).
    int FailureDelayMs(int n) const;

private:
    ClientRegs() = default;
    RegADS* RegOf(const sip::AppDialogSetHandle& h) const;
    void CorrectPublicPort(MTObjects::THolder<ISIPLine> line, const sip::Message& response);
    void EraseByValue(RegADS* ads);

    sip::UserAgent* dum_ = nullptr;
    std::unordered_map<std::string, RegADS*> byContact_;
    // Per line: failures in a row, and a generation that a new Register or
    // Unregister bumps so that a pending delayed re-registration is dropped.
    std::map<ISIPLine*, int> failures_;
    std::map<ISIPLine*, uint64_t> generation_;
    // Per line: the user its listener was last entered under for message
    // waiting. The entry outlives an unregistration (the mailbox still
    // belongs to that user) but not a registration under another user.
    std::map<ISIPLine*, std::string> messageWaitingUser_;
    int backoffFirstMs_ = 30000;
    int backoffMaxMs_ = 1800000;
};
