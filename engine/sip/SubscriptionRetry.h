#pragma once
// When a subscription's SUBSCRIBE failed with 408, or with a Retry-After,
// it is sent again: after the server's time, else after a default (60 s).
// Shared by the presence, message-waiting and tunnel-control handlers.
// A presence or message-waiting SUBSCRIBE refused otherwise is sent again
// after the default too, unless the refusal says that asking again cannot
// help (the server has no such event package, method or user, or forbids it).

namespace SubscriptionRetry {

// The seconds to wait before sending again.
int Seconds(int serverSeconds);
// Tests shorten the default; any thread.
void SetDefaultSeconds(int seconds);
int DefaultSeconds();
// True for a final status after which the same SUBSCRIBE would be refused
// the same way: 3xx (no redirect is followed), 4xx but those that tell of a
// passing state (480, 481, 486, 491, 429), 501, 505, 513 and 6xx.
bool RefusedForGood(int status);

}  // namespace SubscriptionRetry
