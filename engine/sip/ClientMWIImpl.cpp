/*
 * Keeps one process-wide message-waiting handler, separate from the presence one, reached through
 * static entries that do nothing while none is registered. It reuses the presence subscription
 * code with the message-summary event and content type. Each readable NOTIFY becomes voice-message
 * counts for the line's listener.
 */
#include "engine/sip/ClientMWIImpl.h"

#include "engine/sip/MessageSummary.h"
#include "engine/sip/UserAgent.h"
#include "platform/Log.h"

using MTObjects::THolder;

namespace {

const char* const kSummaryType = "application/simple-message-summary";

std::unique_ptr<ClientMWIImpl>& Holder() {
    static std::unique_ptr<ClientMWIImpl> handler;
    return handler;
}

}  // namespace

ClientMWIImpl::~ClientMWIImpl() = default;

void ClientMWIImpl::Register(sip::UserAgent* dum) {
    // The old handler goes first, so a null dum leaves none.
    Holder().reset();
    if (!dum) return;
    Holder() = std::make_unique<ClientMWIImpl>(*dum);
    dum->addClientSubscriptionHandler("message-summary", Holder().get());
    dum->addAcceptedNotifyType(kSummaryType);
}

void ClientMWIImpl::Subscribe(THolder<ISIPLine> line, const std::string& target, int expires, bool useTcp) {
    if (Holder()) Holder()->SubscribeEntry(line, target, expires, useTcp);
}

void ClientMWIImpl::Unsubscribe(THolder<ISIPLine> line, const std::string& target) {
    if (Holder()) Holder()->UnsubscribeEntry(line, target);
}

void ClientMWIImpl::SubscribeEntry(THolder<ISIPLine> line, const std::string& target, int expires, bool useTcp) {
    MakeSubscription(line, target, expires, "message-summary", kSummaryType, useTcp);
}

void ClientMWIImpl::onUpdate(sip::ClientSubscriptionHandle h, const sip::Message& notify, bool) {
    CPAppDlgSet* ads = DialogSetOf(h);
    // Only a NOTIFY of a known dialog set with a message-summary body is read; anything else is
    // dropped silently.
    if (!ads || !notify.HasBody() || notify.contentType != kSummaryType) return;
    sip::MessageSummary summary;
    if (!sip::ParseMessageSummary(notify.body, summary)) {
        platform::Log(1, "* message summary ignored() unreadable body\n");
        return;
    }
    THolder<ILineListener> listener = ListenerOf(ads);
    if (listener.IsEmpty()) return;
    // A summary without voice counts reports 0 new and 0 old.
    listener->message_waiting(summary.hasVoice ? summary.voiceNew : 0, summary.hasVoice ? summary.voiceOld : 0);
}
