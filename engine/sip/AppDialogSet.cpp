#include "engine/sip/AppDialogSet.h"

#include "engine/sip/UserAgent.h"

namespace sip {

bool AppDialogSetHandle::isValid() const { return ua && id && ua->isAlive(id); }
AppDialogSet* AppDialogSetHandle::get() const { return ua ? ua->find(id) : nullptr; }
bool ClientRegistrationHandle::isValid() const { return ua && id && ua->isRegistrationActive(id); }
bool InviteSessionHandle::isValid() const { return ua && id && ua->isSessionAlive(id); }

AppDialogSet::AppDialogSet(UserAgent& ua) : ua_(ua), id_(ua.adopt(this)) {}

AppDialogSet::~AppDialogSet() = default;

SharedUserProfile AppDialogSet::getUserProfile() { return ua_.getMasterProfile(); }

SharedUserProfile AppDialogSet::selectUASUserProfile(const Message&) { return ua_.getMasterProfile(); }

AppDialogSetHandle AppDialogSet::getHandle() const { return AppDialogSetHandle{&ua_, id_}; }

void AppDialogSet::end() { ua_.endDialogSet(id_); }

}  // namespace sip
