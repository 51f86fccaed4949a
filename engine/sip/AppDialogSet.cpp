/*
 * Gives the engine's handles their validity checks and their lookup by asking the owning user
 * agent through UserAgent::Ask. It also takes each new dialog set into that user agent, which
 * returns the id that the handles and end() carry.
 */
#include "engine/sip/AppDialogSet.h"

#include "engine/sip/UserAgent.h"

namespace sip {

bool AppDialogSetHandle::isValid() const {
    // A zero id, as a default-built handle has, is invalid without asking the user agent.
    return id && UserAgent::Ask(ua, [this](const UserAgent& agent) { return agent.isAlive(id); });
}
AppDialogSet* AppDialogSetHandle::get() const {
    AppDialogSet* found = nullptr;
    // The predicate stores the lookup as it tests it, so found stays null when the user agent no
    // longer has the id.
    UserAgent::Ask(ua, [&](const UserAgent& agent) { return (found = agent.find(id)) != nullptr; });
    return found;
}
bool ClientRegistrationHandle::isValid() const {
    return id && UserAgent::Ask(ua, [this](const UserAgent& agent) { return agent.isRegistrationActive(id); });
}
bool InviteSessionHandle::isValid() const {
    return id && UserAgent::Ask(ua, [this](const UserAgent& agent) { return agent.isSessionAlive(id); });
}

// The id is whatever adopt returns for this object; getHandle and end both name the dialog set by
// it.
AppDialogSet::AppDialogSet(UserAgent& ua) : ua_(ua), id_(ua.adopt(this)) {}

AppDialogSet::~AppDialogSet() = default;

SharedUserProfile AppDialogSet::getUserProfile() { return ua_.getMasterProfile(); }

SharedUserProfile AppDialogSet::selectUASUserProfile(const Message&) { return ua_.getMasterProfile(); }

AppDialogSetHandle AppDialogSet::getHandle() const { return AppDialogSetHandle{&ua_, id_}; }

void AppDialogSet::end() { ua_.endDialogSet(id_); }

}  // namespace sip
