#pragma once
// When a subscription's SUBSCRIBE failed with 408, or with a Retry-After,
// it is sent again: after the server's time, else after a default (60 s).
// Shared by the presence, message-waiting and tunnel-control handlers.

namespace SubscriptionRetry {

// The seconds to wait before sending again.
int Seconds(int serverSeconds);
// Tests shorten the default; any thread.
void SetDefaultSeconds(int seconds);
int DefaultSeconds();

}  // namespace SubscriptionRetry
