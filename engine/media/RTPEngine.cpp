#include "engine/media/RTPEngine.h"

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
    if (!RTPReceiver::Instance().StopThreads()) return false;
    return RTPSender::Instance().StopThread();
}

}  // namespace RTPEngine
