#pragma once
// Application dialog sets: the object that ties one library handle (one
// registration, one call's INVITE dialogs, one out-of-dialog request) to the
// engine object it belongs to, and the typed handles by which the engine
// names them. A dialog set belongs to the user agent from its construction
// and is deleted by it when the dialog set ends.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sip/SipMessage.h"
#include "engine/sip/UserProfile.h"

struct nua_handle_s;

namespace sip {

class UserAgent;
class AppDialogSet;
using DialogSetId = uint32_t;

// A handle names a dialog set by id; it never keeps the object alive. Valid
// while the user agent still has the dialog set (and, for usage handles,
// while the usage lasts). get() may be used on the stack thread only.
struct AppDialogSetHandle {
    UserAgent* ua = nullptr;
    DialogSetId id = 0;
    bool isValid() const;
    AppDialogSet* get() const;
    DialogSetId getId() const { return id; }
    bool operator==(const AppDialogSetHandle& o) const { return ua == o.ua && id == o.id; }
};

struct ClientRegistrationHandle : AppDialogSetHandle {
    bool isValid() const;  // the registration has succeeded and is not removed or failed
};
struct InviteSessionHandle : AppDialogSetHandle {
    bool isValid() const;  // the session exists and has not terminated
};
struct ServerInviteSessionHandle : InviteSessionHandle {};
struct ClientInviteSessionHandle : InviteSessionHandle {};
struct ClientSubscriptionHandle : AppDialogSetHandle {
    std::string event;
};
struct ServerOutOfDialogReqHandle : AppDialogSetHandle {};

class AppDialogSet {
public:
    explicit AppDialogSet(UserAgent& ua);
    virtual ~AppDialogSet();
    AppDialogSet(const AppDialogSet&) = delete;
    AppDialogSet& operator=(const AppDialogSet&) = delete;

    // The profile for this dialog set's own requests; the master profile by default.
    virtual SharedUserProfile getUserProfile();
    // The profile for an incoming request that this dialog set takes.
    virtual SharedUserProfile selectUASUserProfile(const Message& request);

    AppDialogSetHandle getHandle() const;
    DialogSetId getId() const { return id_; }
    UserAgent& getUserAgent() const { return ua_; }
    // Ends every usage of the dialog set (unregister is separate); from any thread.
    void end();

private:
    friend class UserAgent;
    UserAgent& ua_;
    DialogSetId id_;
    // Library state, written on the stack thread only. The four atomics are
    // also read by the handles' isValid() from any thread.
    std::atomic<nua_handle_s*> nh_{nullptr};
    enum class Usage { None, Registration, ClientInvite, ServerInvite, OutOfDialog, ClientSubscription };
    std::atomic<Usage> usage_{Usage::None};
    std::atomic<bool> registrationActive_{false};
    bool unregistering_ = false;
    bool authAnswered_ = false;
    bool sessionConnected_ = false;
    bool finalAnswerSent_ = false;  // to an incoming INVITE, by this side
    std::atomic<bool> sessionTerminated_{false};
    bool endedLocally_ = false;
    bool cancelled_ = false;
    bool byeSent_ = false;
    // An invite session's dialog as far as a BYE of ours needs it once the
    // library has let go of it (our BYE found no next hop): the peer's
    // target, the route set toward it, both tags (the library keeps them
    // apart from the addresses), and our and the peer's addresses when the
    // BYE went out.
    std::string dialogTarget_;
    std::vector<std::string> dialogRoutes_;
    std::string localTag_;
    std::string remoteTag_;
    std::string byeLocal_;
    std::string byeRemote_;
    std::string byeCallId_;
    // The highest CSeq of our own requests in the dialog, as their answers
    // name it: a BYE sent again must come above every one of them.
    uint32_t localCseq_ = 0;
    bool newSessionReported_ = false;
    int refersPending_ = 0;  // our REFERs whose outcome has not been reported yet
    SharedUserProfile requestProfile_;
    std::string registerContact_;
    std::string registerRegistrar_;
    int registerExpires_ = 0;
    std::string registerCallId_;  // kept for resends, as one registration
    uint64_t retryTimerToken_ = 0;
    // A client subscription: what each SUBSCRIBE of it (first, retry) carries.
    NameAddr subscribeTarget_;
    std::string subscribeEvent_;
    std::string subscribeAccept_;
    std::string subscribeType_;
    std::string subscribeBody_;
    int subscribeExpires_ = 0;
    bool subscribeTcp_ = false;
    std::string subscribeCallId_;  // kept for a retry: the same subscription to the notifier
    bool subscriptionReported_ = false;  // onNewSubscription was called
    bool subscriptionEnding_ = false;    // ended by us: nothing more is reported
    bool subscriptionDone_ = false;      // onTerminated was called
    bool subscriptionAccepted_ = false;  // the notifier answered 2xx or sent a NOTIFY on this handle
};

}  // namespace sip
