#pragma once
// Codes the window dials through PhoneEngine::makeBackOfficeCall to change
// the user's state on the phone system. The phone system acts on the code
// and ends the call.
namespace feature_codes {

constexpr const char* kAvailable = "*60";
constexpr const char* kAway = "*61";
constexpr const char* kLogInToQueues = "*62";
constexpr const char* kLogOutOfQueues = "*63";

}  // namespace feature_codes
