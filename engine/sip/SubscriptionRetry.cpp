/*
 * Holds the default retry delay in an atomic and classifies final SUBSCRIBE statuses.
 */
#include "engine/sip/SubscriptionRetry.h"

#include <atomic>

namespace SubscriptionRetry {

namespace {
std::atomic<int> gDefaultSeconds{60};
}

// Any nonzero server value is used as given; 0 means none.
int Seconds(int serverSeconds) { return serverSeconds != 0 ? serverSeconds : gDefaultSeconds.load(); }
void SetDefaultSeconds(int seconds) { gDefaultSeconds = seconds; }
int DefaultSeconds() { return gDefaultSeconds.load(); }

bool RefusedForGood(int status) {
    if (status < 300) return false;
    if (status < 500) {
        switch (status) {
            case 408:
            case 429:
            case 480:
            case 481:
            case 486:
            case 491: return false;
            default: return true;
        }
    }
    // In 5xx only these three count as final; 6xx always does.
    if (status < 600) return status == 501 || status == 505 || status == 513;
    return true;
}

}  // namespace SubscriptionRetry
