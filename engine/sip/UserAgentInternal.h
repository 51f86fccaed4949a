#pragma once
// What the user agent's files (UserAgent.cpp and one file per usage) share;
// nothing else includes it.
#include <string>

#include "engine/sip/UserAgent.h"

namespace sip::detail {

// The dialog set a library handle's magic names.
DialogSetId IdOf(void* magic);
// The Route of an initial request: the profile's outbound proxy, loose-routing.
std::string RouteFor(const SharedUserProfile& profile);

}  // namespace sip::detail

namespace sip {
using detail::IdOf;
using detail::RouteFor;
}  // namespace sip
