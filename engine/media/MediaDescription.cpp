/*
 * Builds the parameter lists that describe codec formats and gives a call's local media its random
 * origin id and version, which afterwards only rise and stop at UINT32_MAX.
 */
#include "engine/media/MediaDescription.h"

#include "engine/media/MediaRandom.h"

SL::ParamListHolder MakeCodecFormat(const std::string& name, int32_t payload, int32_t rate, const std::string& fmtp) {
    SL::ParamListHolder format = SL::ParamListHolder::NewList();
    format.SetString(kFormatName, name.c_str());
    format.SetInt32(kFormatPayload, payload);
    format.SetInt32(kFormatRate, rate);
    format.SetString(kFormatFmtp, fmtp.c_str());
    return format;
}

SL::ParamListHolder MakeTelephoneEventFormat(int32_t payload) {
    // Telephone events use an 8000 Hz clock, and the format offers events 0 to 15.
    return MakeCodecFormat("telephone-event", payload, 8000, "0-15");
}

MediaDescription MediaDescription::NewLocal() {
    MediaDescription media;
    media.sessionId = media::RandomPositive31();
    media.sessionVersion = media::RandomPositive31();
    return media;
}

int32_t MediaDescription::TelephoneEventPayload() const {
    // A missing list, or one without a payload, reads as -1, the same value the default format
    // holds.
    if (!telephoneEvent.IsValid() || !telephoneEvent.Exists(kFormatPayload)) return -1;
    return telephoneEvent.GetInt32(kFormatPayload);
}

void MediaDescription::NextVersion() {
    if (sessionVersion < UINT32_MAX) ++sessionVersion;
}
