/*
 * Brings up the shared RTP readers and the media timer, then sizes the port pool from the call
 * factory's globals; Stop halts both and closes the media of every call still held.
 */
#include "engine/media/RTPEngine.h"

#include <algorithm>
#include <vector>

#include "engine/media/RTPPortPool.h"
#include "engine/media/RTPReceiver.h"
#include "engine/media/RTPSender.h"
#include "engine/mtobjects/IBizCallFactory.h"

namespace RTPEngine {

namespace {
constexpr int kDefaultFirstRtpPort = 42000;
constexpr int kDefaultLastRtpPort = 42019;
}  // namespace

bool Start() {
    bool readers = RTPReceiver::Instance().StartThreads();
    bool timer = RTPSender::Instance().StartThread();

    // Without globals the pool spans 20 ports; it is set even when a thread failed, and the result
    // reports only the threads.
    int first = kDefaultFirstRtpPort;
    int last = kDefaultLastRtpPort;
    auto factory = IBizCallFactory::Instance();
    if (!factory.IsEmpty()) {
        auto globals = factory->GetGlobals();
        if (!globals.IsEmpty()) {
            first = globals->getFirstRtpPort();
            last = globals->getLastRtpPort();
        }
    }
    RTPPortPool::Instance().SetRange(first, last - first + 1);
    return readers && timer;
}

bool Stop() {
    bool stopped = RTPReceiver::Instance().StopThreads();
    // Placed first so the sender is stopped even after the receiver's stop failed.
    stopped = RTPSender::Instance().StopThread() && stopped;
    // No call may keep its sockets and port pair past the engine, whatever
    // state its signalling was left in (a BYE never answered, say).
    std::vector<RTPReceiver::CallHolder> calls = RTPReceiver::Instance().TakeCalls();
    // A call held by both receiver and sender is added once, so CloseMedia runs once per holder.
    for (RTPSender::CallHolder& call : RTPSender::Instance().TakeCalls())
        if (std::find(calls.begin(), calls.end(), call) == calls.end()) calls.push_back(std::move(call));
    for (RTPReceiver::CallHolder& call : calls) call->CloseMedia();
    return stopped;
}

}  // namespace RTPEngine
