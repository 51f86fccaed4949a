/*
 * Lists the sound server's sinks or sources through a private PulseAudio main loop run on the
 * calling thread. AskSoundServerDevices connects, waits for the context to become ready, and asks
 * once for the list. It then turns the loop in short slices until a callback marks the list
 * finished or a one-second deadline passes. OnSink and OnSource fill the shared Listing, whose
 * done flag is what separates an answer from no answer.
 */
#include "platform/SoundServerDevices.h"

#include <pulse/pulseaudio.h>

#include <chrono>

namespace platform {

namespace {

struct Listing {
    SoundDirection direction;
    std::vector<SoundServerDevice> devices;
    bool done = false;
};

void OnSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* listing = static_cast<Listing*>(user);
    // Any nonzero eol or a missing info ends the listing, so a list cut short still counts as
    // answered, with whatever entries arrived before it.
    if (eol != 0 || !info) {
        listing->done = true;
        return;
    }
    listing->devices.push_back({info->name ? info->name : "", info->description ? info->description : ""});
}

void OnSource(pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* listing = static_cast<Listing*>(user);
    if (eol != 0 || !info) {
        listing->done = true;
        return;
    }
    // A sink's monitor is what the sink plays, not a microphone.
    if (info->monitor_of_sink != PA_INVALID_INDEX) return;
    listing->devices.push_back({info->name ? info->name : "", info->description ? info->description : ""});
}

}  // namespace

std::vector<SoundServerDevice> ListSoundServerDevices(SoundDirection direction) {
    return AskSoundServerDevices(direction).value_or(std::vector<SoundServerDevice>{});
}

std::optional<std::vector<SoundServerDevice>> AskSoundServerDevices(SoundDirection direction) {
    Listing listing{direction, {}, false};
    pa_mainloop* loop = pa_mainloop_new();
    // Without a main loop the result is nullopt, the same as a server that never answered.
    if (!loop) return {};
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "tevra device list");
    // Never start a server of our own: no server, no list.
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        pa_operation* operation = nullptr;
        while (std::chrono::steady_clock::now() < until && !listing.done) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) break;
            // The list is requested only once, on the first pass that finds the context ready; a
            // failed request ends the wait and yields nullopt.
            if (state == PA_CONTEXT_READY && !operation) {
                operation = direction == SoundDirection::Playback
                                ? pa_context_get_sink_info_list(context, &OnSink, &listing)
                                : pa_context_get_source_info_list(context, &OnSource, &listing);
                if (!operation) break;
            }
            // Short waits, so the deadline holds even when the server is silent.
            pa_mainloop_prepare(loop, 50 * 1000);
            pa_mainloop_poll(loop);
            pa_mainloop_dispatch(loop);
        }
        // A request still pending when the deadline passes is cancelled, so no callback fires
        // after this point.
        if (operation) {
            pa_operation_cancel(operation);
            pa_operation_unref(operation);
        }
        pa_context_disconnect(context);
    }
    if (context) pa_context_unref(context);
    pa_mainloop_free(loop);
    if (!listing.done) return std::nullopt;
    return listing.devices;
}

}  // namespace platform
