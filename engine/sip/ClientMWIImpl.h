#pragma once
// Message-waiting subscriptions: the presence subscription handling for the
// "message-summary" event; each NOTIFY's voice-message counts become the
// line listener's message_waiting.
#include "engine/sip/ClientPresenceImpl.h"

class ClientMWIImpl : public ClientPresenceImpl {
public:
    explicit ClientMWIImpl(sip::UserAgent& dum) : ClientPresenceImpl(dum) {}
    ~ClientMWIImpl() override;

    // Replaces the process's message-waiting handler (none when dum is null).
    static void Register(sip::UserAgent* dum);
    static void Subscribe(MTObjects::THolder<ISIPLine> line, const std::string& target, int expires, bool useTcp);
    static void Unsubscribe(MTObjects::THolder<ISIPLine> line, const std::string& target);

    void SubscribeEntry(MTObjects::THolder<ISIPLine> line, const std::string& target, int expires,
                        bool useTcp) override;

protected:
    void onUpdate(sip::ClientSubscriptionHandle h, const sip::Message& notify, bool outOfOrder) override;
};
