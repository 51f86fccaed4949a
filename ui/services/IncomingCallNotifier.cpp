/*
 * Runs up to three independent reactions to a ringing line in a fixed order, each only when its
 * setting is on and its action was supplied.
 */
#include "ui/services/IncomingCallNotifier.h"

#include "app/PhoneSettings.h"
#include "ui/services/ExternalProgram.h"

namespace incoming {

void NotifyIncomingCall(const std::string& caller, const CPhoneSettings& settings, const Actions& actions) {
    if (settings.NotifyTAPI && actions.emitAnswerRequest) actions.emitAnswerRequest(caller);
    if (settings.NotifyEXEC && actions.launcher) extprog::RunForIncomingCall(settings, caller, *actions.launcher);
    if (settings.autoPopup == 2 && actions.restoreWindow) actions.restoreWindow();
}

}  // namespace incoming
