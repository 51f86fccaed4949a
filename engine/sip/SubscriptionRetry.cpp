#include "engine/sip/SubscriptionRetry.h"

#include <atomic>

namespace SubscriptionRetry {

namespace {
std::atomic<int> gDefaultSeconds{60};
}

int Seconds(int serverSeconds) { return serverSeconds != 0 ? serverSeconds : gDefaultSeconds.load(); }
void SetDefaultSeconds(int seconds) { gDefaultSeconds = seconds; }
int DefaultSeconds() { return gDefaultSeconds.load(); }

}  // namespace SubscriptionRetry
