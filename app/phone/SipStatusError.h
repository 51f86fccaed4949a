#pragma once
// The window's error code (PhoneErrorCode) for the SIP status of a failed
// request; 0 (no response at all) and every status not listed give
// "Server Failure".
int ErrorCodeForSipStatus(int status);
