#pragma once
// The engine's receiver of invite-session events, and the two registries
// through which SIP events find the engine's objects: the call map (dialog
// set id -> call) and the line map (registered contact -> line).
#include <cstdint>
#include <string>

#include "engine/mtobjects/LockedMap.h"
#include "engine/sip/Handlers.h"
#include "engine/sip/ISIPCall.h"
#include "engine/sip/ISIPLine.h"

class ISHandler : public sip::InviteSessionHandler {
public:
    static ISHandler& Instance();
    ~ISHandler() override;

    // Registries; any thread, each under its own map's lock only.
    MTObjects::THolder<ISIPCall> FindCall(const sip::InviteSessionHandle& session) const;
    void AddCall(const sip::AppDialogSetHandle& dialogSet, MTObjects::THolder<ISIPCall> call);
    void MoveCall(const sip::AppDialogSetHandle& from, const sip::AppDialogSetHandle& to);
    void EraseCall(sip::DialogSetId id);
    MTObjects::THolder<ISIPLine> FindLine(const std::string& key) const;
    void AddLineRoute(const std::string& key, MTObjects::THolder<ISIPLine> line);
    void RemoveLineRoute(MTObjects::THolder<ISIPLine> line);
    void Clear();

    int CallCount() const { return calls_.Count(); }
    int LineRouteCount() const { return lines_.Count(); }

    // Session events. A new INVITE that no call took is refused 404; a call
    // that took one gets its server session. The rest of the session handling
    // is the call's.
    void onNewSession(sip::ServerInviteSessionHandle h, const sip::Message& invite) override;
    void onTerminated(sip::InviteSessionHandle h, sip::TerminatedReason reason, const sip::Message* msg) override;

private:
    ISHandler() = default;
    MTObjects::LockedMap<uint32_t, ISIPCall> calls_;
    MTObjects::LockedMap<std::string, ISIPLine> lines_;
};
