#pragma once
// The dialogs of one Call-ID: one entry per dialog, found by the tags of the
// local and the tunnel side (an unknown tag matches anything, but a party's
// tag on the wrong side is another leg of a call that passes twice).
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "tunnel/media/SipDialogSet.h"

namespace tunnel {

class SipCall {
public:
    explicit SipCall(const RtpSessionFactory& factory) : factory_(factory) {}
    SipCall(const SipCall&) = delete;
    SipCall& operator=(const SipCall&) = delete;

    void onInvite(IDialogMessage& message, bool local);
    void onSuccess(IDialogMessage& message, bool local);
    void onProvisional(IDialogMessage& message, bool local);
    // A provisional answer without SDP; it makes no dialog entry of its own.
    void onRinging(IDialogMessage& message, bool local);
    void onAck(IDialogMessage& message, bool local);
    void onFailure(IDialogMessage& message, bool local);
    void onByeOrCancel(IDialogMessage& message, bool local);
    // An UPDATE, and the answer to it (accepted: 2xx), for a dialog that has
    // an entry; an UPDATE makes none.
    void onUpdate(IDialogMessage& message, bool local);
    void onUpdateAnswer(IDialogMessage& message, bool local, bool accepted);
    // Whether an ACK from this side owes the answer to an offer its dialog
    // holds (one made in a 2xx to an INVITE without one).
    bool answerDue(const IDialogMessage& message, bool local) const;
    // The first matching entry's set (filling in one unknown tag), or a new one.
    SipDialogSet& getDialogSet(IDialogMessage& message, bool local);

    bool empty() const { return entries_.empty(); }
    // Every dialog's media was ended by the relay for silence: the call's
    // parties are gone without a word.
    bool idledOut() const {
        for (const Entry& entry : entries_)
            if (!entry.set.idledOut()) return false;
        return !entries_.empty();
    }
    std::vector<DialogState> states() const {
        std::vector<DialogState> out;
        for (const Entry& entry : entries_) out.push_back(entry.set.state());
        return out;
    }

private:
    struct Tags {
        std::optional<std::string> local;
        std::optional<std::string> tunnel;
    };
    struct Entry {
        Entry(const RtpSessionFactory& factory, Tags tags)
            : localTag(tags.local.value_or("")), tunnelTag(tags.tunnel.value_or("")), set(factory) {}
        std::string localTag;   // empty: not known yet
        std::string tunnelTag;
        SipDialogSet set;
    };
    static Tags tagsOf(const IDialogMessage& message, bool local);
    static bool matches(const Entry& entry, const Tags& tags);

    const RtpSessionFactory& factory_;
    std::list<Entry> entries_;
};

}  // namespace tunnel
