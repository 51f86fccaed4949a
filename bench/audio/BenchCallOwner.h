/*
 * Stands in for the call that owns a bench's media: it builds a one-interface network view and
 * line settings, then creates the CallMedia with itself as owner.
 */
#pragma once
// The call that owns a bench's media, reduced to what the media path asks:
// PCMU on loopback, connected, every report dropped.
#include <string>

#include "bench/support/LoopbackCallBench.h"
#include "engine/media/CallMedia.h"
#include "platform/NetworkInfo.h"

class BenchCallOwner : public ICallMediaOwner {
public:
    BenchCallOwner() {
        network.rows = {{1, benchsupport::kLoopback, 0xFF000000u, "lo"}};
        network.route = {1, benchsupport::kLoopback, 0};
        settings.codecs = {"PCMU"};
        // Created last, in the body, so that the network view and the codec list are filled in
        // before CallMedia is handed this owner and the network.
        media = MTObjects::THolder<CallMedia>(new CallMedia(*this, network));
    }
    MTObjects::THolder<IRTPCall> GetRTPCallFace() override { return MTObjects::THolder<IRTPCall>(media.Get()); }
    LineSettings GetLineSettings() override { return settings; }
    std::string GetStunServer() override { return {}; }
    int GetCallState() override { return 3; }
    bool SendDtmfByInfo(int, int) override { return true; }
    void ReportDtmfReceived(int, int, int) override {}
    void ReportSendLevel(int) override {}
    void ReportReceiveLevel(int) override {}

    platform::FakeNetworkInfo network;
    LineSettings settings;
    MTObjects::THolder<CallMedia> media;
};
