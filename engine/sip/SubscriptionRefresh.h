#pragma once
// When a subscription of ours is refreshed: ten seconds before it expires
// (half-way for one of ten seconds or less), at the time the server granted
// it and again after each NOTIFY that says how long it has left.
//
// The SIP library has no setting for this: it refreshes a subscription at a
// random moment of the middle half of its time (half a minute to a minute
// early for one of 91 to 299 seconds). It fixes each refresh time with its
// own exported function nua_dialog_usage_set_refresh, which the library
// reaches through its symbol table; this program defines that function
// itself, so the library's subscriptions take their times from here while
// every other kind of usage (registrations) keeps the library's own rule.
namespace sip {

inline constexpr unsigned kSubscriptionRefreshLeadSeconds = 10;

// Seconds from now to the refresh of a subscription that has `left` seconds.
unsigned SubscriptionRefreshAfter(unsigned left);

// Whether the library takes subscription refresh times from here; false
// when it was built so that it calls its own function directly (they then
// follow the library's rule). Logged once by the user agent's start.
bool SubscriptionRefreshInPlace();

}  // namespace sip
