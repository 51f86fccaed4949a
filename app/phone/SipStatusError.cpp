/*
 * Translates a SIP response status into the window's error code through one switch; several
 * statuses share a code, such as 401 and 407 both meaning a failed login and 404 and 604 both
 * meaning not found.
 */
#include "app/phone/SipStatusError.h"

#include "app/core/PhoneErrors.h"

int ErrorCodeForSipStatus(int status) {
    switch (status) {
        case 403: return kPhoneErrForbidden;
        case 401:
        case 407: return kPhoneErrLoginFailedPin;
        case 404:
        case 604: return kPhoneErrNotFound;
        case 406:
        case 416:
        case 420:
        case 505: return kPhoneErrNotImplemented;
        case 408: return kPhoneErrNoAnswer;
        case 410:
        case 480: return kPhoneErrNotAvailable;
        case 415: return kPhoneErrUnsupportedMedia;
        case 486: return kPhoneErrBusy;
        case 487: return kPhoneErrTerminated;
        case 503: return kPhoneErrServerUnreachable;
        case 603: return kPhoneErrInvalidExtension;
        default: return kPhoneErrServerFailure;
    }
}
