/*
 * Defines the library's exported refresh setter so the library's calls bind here. A subscribe
 * usage with a nonzero delta gets one fixed refresh time, and every other call goes on to the
 * library's own definition.
 */
#include "engine/sip/SubscriptionRefresh.h"

#include <dlfcn.h>

#include <cstring>

extern "C" {

struct nua_dialog_usage;
char const* nua_dialog_usage_name(struct nua_dialog_usage const* du);
void nua_dialog_usage_set_refresh_range(struct nua_dialog_usage* du, unsigned min, unsigned max);

// The library's own rule for every usage that is not a subscription of
// ours, and for a refresh taken away (delta 0).
__attribute__((visibility("default"), used)) void nua_dialog_usage_set_refresh(struct nua_dialog_usage* du,
                                                                              unsigned delta) {
    const char* kind = du ? nua_dialog_usage_name(du) : nullptr;
    if (delta != 0 && kind && std::strcmp(kind, "subscribe") == 0) {
        const unsigned after = sip::SubscriptionRefreshAfter(delta);
        // Equal minimum and maximum leave the library no random choice.
        nua_dialog_usage_set_refresh_range(du, after, after);
        return;
    }
    using Original = void (*)(struct nua_dialog_usage*, unsigned);
    // Looked up once. RTLD_NEXT skips this definition and finds the library's own.
    static const Original original = reinterpret_cast<Original>(::dlsym(RTLD_NEXT, "nua_dialog_usage_set_refresh"));
    if (original) original(du, delta);
}

}  // extern "C"

namespace sip {

// 3600 s left refreshes after 3590, 8 s after 4, and 1 s after 1, since the halving would give 0.
unsigned SubscriptionRefreshAfter(unsigned left) {
    if (left > kSubscriptionRefreshLeadSeconds) return left - kSubscriptionRefreshLeadSeconds;
    return left / 2 > 0 ? left / 2 : 1;
}

bool SubscriptionRefreshInPlace() {
    return ::dlsym(RTLD_DEFAULT, "nua_dialog_usage_set_refresh") ==
           reinterpret_cast<void*>(&nua_dialog_usage_set_refresh);
}

}  // namespace sip
