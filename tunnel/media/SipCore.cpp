/*
 * Keeps one SipCall per Call-ID behind a single mutex and passes each message to the call its
 * Call-ID names. Only onInvite creates a record; every other handler ignores a Call-ID it does not
 * know. The lock is held while the call and its dialog sets run, so no two messages drive a call's
 * sessions through this class at once. A record goes when its last dialog entry goes, when endCall
 * names it, or, once every dialog idled out, when takeIdledOut or the next new call sweeps it.
 */
#include "tunnel/media/SipCore.h"

namespace tunnel {

SipCore::SipCore(RtpSessionFactory factory) : factory_(std::move(factory)) {}

SipCore::~SipCore() {
    std::lock_guard guard(lock_);
    calls_.clear();
}

void SipCore::onInvite(IDialogMessage& message, bool local) {
    std::lock_guard guard(lock_);
    // try_emplace leaves a known Call-ID alone, so a re-INVITE or another fork's INVITE reaches
    // the existing call; only a new Call-ID gets a slot, which holds null until the next line
    // fills it.
    auto [found, made] = calls_.try_emplace(message.callId());
    if (made) {
        // The pointer is set before the sweep, and a call with no entries never counts as idled
        // out, so the sweep cannot erase the new record and `found` stays valid.
        found->second = std::make_unique<SipCall>(factory_);
        // A new call is the moment to forget the calls whose parties left
        // without a BYE (the relay has ended their media already).
        std::erase_if(calls_, [](const auto& call) { return call.second && call.second->idledOut(); });
    }
    // If the tracking throws before any entry exists (a record just made for this message), the
    // record is dropped; a call that already had dialogs keeps them. The exception still reaches
    // the caller.
    try {
        found->second->onInvite(message, local);
    } catch (...) {
        // A message the tracking cannot read leaves no empty record behind.
        if (found->second->empty()) calls_.erase(found);
        throw;
    }
}

void SipCore::onAck(IDialogMessage& message, bool local) {
    std::lock_guard guard(lock_);
    auto found = calls_.find(message.callId());
    if (found != calls_.end()) found->second->onAck(message, local);
}

void SipCore::onSuccess(IDialogMessage& message, bool local) {
    std::lock_guard guard(lock_);
    auto found = calls_.find(message.callId());
    if (found != calls_.end()) found->second->onSuccess(message, local);
}

void SipCore::onProvisional(IDialogMessage& message, bool local) {
    // A provisional answer with SDP may create a dialog entry; one without, such as a plain 180,
    // goes to onRinging, which never does.
    const bool sdp = message.sdp().has_value();
    std::lock_guard guard(lock_);
    auto found = calls_.find(message.callId());
    if (found == calls_.end()) return;
    if (sdp)
        found->second->onProvisional(message, local);
    else
        found->second->onRinging(message, local);
}

void SipCore::onFailure(IDialogMessage& message, bool local) {
    std::lock_guard guard(lock_);
    auto found = calls_.find(message.callId());
    if (found == calls_.end()) return;
    found->second->onFailure(message, local);
    if (found->second->empty()) calls_.erase(found);
}

void SipCore::onUpdate(IDialogMessage& message, bool local) {
    std::lock_guard guard(lock_);
    auto found = calls_.find(message.callId());
    if (found != calls_.end()) found->second->onUpdate(message, local);
}

void SipCore::onUpdateAnswer(IDialogMessage& message, bool local, bool accepted) {
    std::lock_guard guard(lock_);
    auto found = calls_.find(message.callId());
    if (found != calls_.end()) found->second->onUpdateAnswer(message, local, accepted);
}

// Delegates to onFailure, which takes the lock itself; locking here as well would deadlock on the
// non-recursive mutex.
void SipCore::onUnsent(IDialogMessage& invite, bool local) { onFailure(invite, local); }

void SipCore::onByeOrCancel(IDialogMessage& message, bool local) {
    std::lock_guard guard(lock_);
    auto found = calls_.find(message.callId());
    if (found == calls_.end()) return;
    found->second->onByeOrCancel(message, local);
    if (found->second->empty()) calls_.erase(found);
}

bool SipCore::answerDue(const IDialogMessage& message, bool local) const {
    std::lock_guard guard(lock_);
    auto found = calls_.find(message.callId());
    return found != calls_.end() && found->second->answerDue(message, local);
}

void SipCore::endCall(const std::string& callId) {
    std::lock_guard guard(lock_);
    // Its entries end their sessions as they go.
    calls_.erase(callId);
}

std::vector<std::string> SipCore::takeIdledOut() {
    std::vector<std::string> ended;
    std::lock_guard guard(lock_);
    for (auto it = calls_.begin(); it != calls_.end();) {
        if (it->second && it->second->idledOut()) {
            ended.push_back(it->first);
            it = calls_.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

size_t SipCore::callCount() const {
    std::lock_guard guard(lock_);
    return calls_.size();
}

std::vector<DialogState> SipCore::states(const std::string& callId) const {
    std::lock_guard guard(lock_);
    auto found = calls_.find(callId);
    return found == calls_.end() ? std::vector<DialogState>() : found->second->states();
}

}  // namespace tunnel
