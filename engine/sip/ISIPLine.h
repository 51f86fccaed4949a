/*
 * Declares the calls a SIP line takes from the engine's SIP side: registration reports its outcome
 * through SetRegistered, SetMultipleContacts, SetRegistrationHandle and SetContactUri, STUN checks
 * report through OnStunResult or OnStunFailed, and calls get their profiles, targets and new call
 * objects from the line.
 */
#pragma once
// The face of a line that the engine's own SIP parts use: profiles, what
// registration learns, incoming calls and STUN results.
#include <string>

#include "engine/mtobjects/THolder.h"
#include "engine/sip/AppDialogSet.h"
#include "engine/sip/SipUri.h"
#include "engine/sip/UserProfile.h"

class ILine;
class ISIPCall;

class ISIPLine : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual sip::SharedUserProfile GetUserProfile() = 0;
    virtual sip::SharedUserProfile CreateDialogProfile() = 0;
    virtual std::string GetRegisteredContact() = 0;
    virtual void SetRegisteredContact(const std::string& contact) = 0;
    virtual MTObjects::THolder<ILine> GetLine() = 0;
    virtual MTObjects::THolder<ISIPCall> CreateCall() = 0;
    virtual sip::NameAddr MakeTargetNameAddr(const char* text) = 0;
    virtual void SetRegistered(bool registered, int status) = 0;
    virtual void SetMultipleContacts(bool multiple) = 0;
    virtual void SetRegistrationHandle(sip::AppDialogSetHandle h) = 0;
    virtual void SetContactUri(const sip::Uri& uri) = 0;
    virtual bool IsMyUri(const sip::Uri& uri) = 0;
    virtual sip::AppDialogSetHandle GetRegistrationHandle() = 0;
    virtual void OnStunResult(const char* address, int port) = 0;
    virtual void OnStunFailed() = 0;

protected:
    // The destructor is protected, so a line cannot be deleted through this interface.
    ~ISIPLine() override = default;
};
