#pragma once
// One audio stream of a call as the SDP describes it: used for the local media
// a call announces and for what a remote offer or answer asks for. Copies are
// by value and copy the parameter lists.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sl/ParamList.h"

// Keys of a codec format's parameter list.
inline constexpr const char* kFormatName = "c_name";
inline constexpr const char* kFormatPayload = "c_payload_id";
inline constexpr const char* kFormatRate = "c_srate";
inline constexpr const char* kFormatFmtp = "c_fmtp";

inline constexpr const char* kCallSessionName = "tevraVCE Audio Call";

// A format list with the four keys; fmtp may be empty.
SL::ParamListHolder MakeCodecFormat(const std::string& name, int32_t payload, int32_t rate, const std::string& fmtp);

struct MediaDescription {
    // Origin session id and version. Both start below 2^31 so that the version,
    // raised by one for every SDP built, stays positive for the life of any call.
    uint32_t sessionId = 0;
    uint32_t sessionVersion = 0;
    std::string sessionName = kCallSessionName;
    int32_t rtpPort = 0;
    int32_t rtcpPort = 0;
    int32_t localPort = 0;  // first port of the pool pair; 0 = none
    std::string address;    // dotted IPv4
    std::vector<SL::ParamListHolder> codecs;
    // The RFC 2833 format; its payload is -1 when there is none.
    SL::ParamListHolder telephoneEvent = MakeCodecFormat("", -1, 8000, "");
    int32_t packetTime = 0;  // ms; 20 once a local offer is prepared

    // A call's local media at construction: random session id and version,
    // the session name, no codecs, no telephone event.
    static MediaDescription NewLocal();

    int32_t TelephoneEventPayload() const;
    // Raised after every SDP built; never wraps (it stops at the top instead).
    void NextVersion();
};

// The RFC 2833 format a line with RFC 2833 enabled announces.
SL::ParamListHolder MakeTelephoneEventFormat(int32_t payload);
