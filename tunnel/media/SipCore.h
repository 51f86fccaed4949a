#pragma once
// A bridge's record of the INVITE dialogs passing through it, kept so that
// each dialog's relay session learns every offer and answer with the side it
// came from. It only watches: every message goes on as the session left it.
//
// Records go when their call does: a BYE or CANCEL removes the dialog (its
// session ends, its sockets and ports are freed), a refused initial INVITE
// removes its dialog (so does an INVITE that could not be sent on), and a
// refused re-INVITE drops only the pending offer while the call keeps the
// media agreed before. A call whose media the relay ended for silence (its
// parties vanished without a BYE, or its offer was never answered) is
// forgotten when the bridge takes it (takeIdledOut) or the next call comes.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tunnel/media/SipCall.h"

namespace tunnel {

class SipCore {
public:
    // Sessions come from `factory`; by default the relay's own.
    explicit SipCore(RtpSessionFactory factory = &createRtpSession);
    ~SipCore();

    void onInvite(IDialogMessage& message, bool local);
    void onAck(IDialogMessage& message, bool local);
    void onByeOrCancel(IDialogMessage& message, bool local);
    void onProvisional(IDialogMessage& message, bool local);
    void onSuccess(IDialogMessage& message, bool local);
    void onFailure(IDialogMessage& message, bool local);
    // An INVITE that could not be sent on ends as a refused one does: a first
    // offer's record and ports go, a re-offer's pending media goes.
    void onUnsent(IDialogMessage& invite, bool local);

    // An UPDATE inside a known dialog, and the answer to it: its offer and
    // answer move the media as a re-INVITE's do.
    void onUpdate(IDialogMessage& message, bool local);
    void onUpdateAnswer(IDialogMessage& message, bool local, bool accepted);
    // Whether an ACK from this side owes the answer to an offer made in a 2xx.
    bool answerDue(const IDialogMessage& message, bool local) const;
    // A call ended by the bridge's own BYEs: every dialog of it goes, with
    // its media.
    void endCall(const std::string& callId);
    // The Call-IDs of the calls whose every dialog's media the relay ended
    // for silence; their records go.
    std::vector<std::string> takeIdledOut();

    size_t callCount() const;
    // The states of a call's dialogs in order of creation; for diagnostics.
    std::vector<DialogState> states(const std::string& callId) const;

private:
    RtpSessionFactory factory_;
    mutable std::mutex lock_;
    std::unordered_map<std::string, std::unique_ptr<SipCall>> calls_;
};

}  // namespace tunnel
