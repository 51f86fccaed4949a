#include "tunnel/media/SipCall.h"

#include <stdexcept>

namespace tunnel {

SipCall::Tags SipCall::tagsOf(const IDialogMessage& message, bool local) {
    std::optional<std::string> to = message.toTag();
    if (!message.isRequest() && !to) throw std::invalid_argument("Missing parameter tag");
    Tags tags;
    if (local == message.isRequest()) {
        // A local request or a tunnel response: From is the local party's.
        tags.local = message.fromTag();
        tags.tunnel = to;
    } else {
        tags.local = to;
        tags.tunnel = message.fromTag();
    }
    return tags;
}

bool SipCall::matches(const Entry& entry, const Tags& tags) {
    // A call from one office to another (or back into its own) through a
    // proxy on the local side passes this bridge twice: out of the caller's
    // tunnel to the proxy, and from the proxy into the callee's. Both legs
    // have the Call-ID and the tags of the one dialog, with the parties on
    // opposite sides: a party's tag on the other side of an entry is the
    // other leg, whatever is not known yet.
    if ((tags.local && !entry.tunnelTag.empty() && *tags.local == entry.tunnelTag) ||
        (tags.tunnel && !entry.localTag.empty() && *tags.tunnel == entry.localTag))
        return false;
    const bool localOk = entry.localTag.empty() || !tags.local || *tags.local == entry.localTag;
    const bool tunnelOk = entry.tunnelTag.empty() || !tags.tunnel || *tags.tunnel == entry.tunnelTag;
    return localOk && tunnelOk;
}

SipDialogSet& SipCall::getDialogSet(IDialogMessage& message, bool local) {
    const Tags tags = tagsOf(message, local);
    for (Entry& entry : entries_) {
        if (!matches(entry, tags)) continue;
        if (entry.localTag.empty() && tags.local)
            entry.localTag = *tags.local;
        else if (entry.tunnelTag.empty() && tags.tunnel)
            entry.tunnelTag = *tags.tunnel;
        return entry.set;
    }
    return entries_.emplace_back(factory_, tags).set;
}

bool SipCall::answerDue(const IDialogMessage& message, bool local) const {
    Tags tags;
    try {
        tags = tagsOf(message, local);
    } catch (const std::invalid_argument&) {
        return false;
    }
    const DialogState offered = local ? DialogState::TunnelOffer : DialogState::LocalOffer;
    for (const Entry& entry : entries_)
        if (matches(entry, tags)) return entry.set.state() == offered;
    return false;
}

void SipCall::onInvite(IDialogMessage& message, bool local) {
    SipDialogSet& set = getDialogSet(message, local);
    set.transactionStart(message, local);
    set.setOffer(message, local);
}

void SipCall::onSuccess(IDialogMessage& message, bool local) {
    SipDialogSet& set = getDialogSet(message, local);
    set.transactionEnd(message, !local);
    set.setOkSdp(message, local);
}

void SipCall::onProvisional(IDialogMessage& message, bool local) {
    getDialogSet(message, local).setEarlySdp(message, local);
}

void SipCall::onRinging(IDialogMessage& message, bool local) {
    // A fork that only rings gets no entry: it has no media, and an entry
    // would keep the call's record after its media ended. Without its tags
    // the answer names no dialog, and is only passed on.
    Tags tags;
    try {
        tags = tagsOf(message, local);
    } catch (const std::invalid_argument&) {
        return;
    }
    for (Entry& entry : entries_) {
        if (!matches(entry, tags)) continue;
        entry.set.ringing(message, local);
        return;
    }
}

void SipCall::onUpdate(IDialogMessage& message, bool local) {
    const Tags tags = tagsOf(message, local);
    for (Entry& entry : entries_)
        if (matches(entry, tags)) return entry.set.updateOffer(message, local);
}

void SipCall::onUpdateAnswer(IDialogMessage& message, bool local, bool accepted) {
    const Tags tags = tagsOf(message, local);
    for (Entry& entry : entries_)
        if (matches(entry, tags)) return entry.set.updateAnswer(message, local, accepted);
}

void SipCall::onAck(IDialogMessage& message, bool local) { getDialogSet(message, local).setAnswer(message, local); }

void SipCall::onFailure(IDialogMessage& message, bool local) {
    const Tags tags = tagsOf(message, local);
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
        if (!matches(*entry, tags)) continue;
        entry->set.rejected(message);
        // A refused re-offer leaves the call with the media agreed before.
        if (!entry->set.answered()) entries_.erase(entry);
        return;
    }
}

void SipCall::onByeOrCancel(IDialogMessage& message, bool local) {
    const Tags tags = tagsOf(message, local);
    for (auto entry = entries_.begin(); entry != entries_.end();) {
        if (!matches(*entry, tags)) {
            ++entry;
            continue;
        }
        if (message.isCancel() && message.hasVia()) entry->set.transactionSet(message, local);
        entry->set.terminated(message);
        entry = entries_.erase(entry);
    }
}

}  // namespace tunnel
