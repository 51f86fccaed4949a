#pragma once
// The process-wide entry object of the call engine: it holds the default
// listeners and the settings provider, makes lines, and counts what lives.
#include <atomic>
#include <cstdint>

#include "engine/mtobjects/ICallListener.h"
#include "engine/mtobjects/IGlobals.h"
#include "engine/mtobjects/ILineListener.h"
#include "engine/mtobjects/THolder.h"

class ILine;

struct FactoryStatistics {
    int32_t callsCreated = 0;
    int32_t callsAlive = 0;
    int32_t linesCreated = 0;
    int32_t linesAlive = 0;
    int32_t registrationsAlive = 0;
    int32_t registrationsCreated = 0;
};

class IBizCallFactory : public MTObjects::MTReferencedTypeBase {
public:
    // The singleton, made on first use. Empty only when it cannot be made.
    static MTObjects::THolder<IBizCallFactory> Instance();

    bool IsValidImpl() const override { return true; }

    // A new line; an empty or invalid listener argument falls back to the default.
    // Defined with the line itself, in the SIP layer.
    MTObjects::THolder<ILine> CreateLine(MTObjects::THolder<ILineListener> lineListener,
                                         MTObjects::THolder<ICallListener> callListener);

    // The listener slots are set once at start-up, before any line exists.
    void SetLineListener(MTObjects::THolder<ILineListener> listener) { lineListener_ = listener; }
    void SetCallListener(MTObjects::THolder<ICallListener> listener) { callListener_ = listener; }
    MTObjects::THolder<ILineListener> GetLineListener() const { return lineListener_; }
    MTObjects::THolder<ICallListener> GetCallListener() const { return callListener_; }

    void SetGlobals(MTObjects::THolder<IGlobals> globals);
    MTObjects::THolder<IGlobals> GetGlobals() const;

    FactoryStatistics GetStatistics() const;

    void OnCallCreated();
    void OnCallDestroyed();
    void OnLineCreated();
    void OnLineDestroyed();
    void OnRegistrationCreated();
    void OnRegistrationDestroyed();

protected:
    ~IBizCallFactory() override;

private:
    IBizCallFactory() = default;

    MTObjects::THolder<ICallListener> callListener_;
    MTObjects::THolder<ILineListener> lineListener_;
    MTObjects::THolder<IGlobals> globals_;
    std::atomic<int32_t> callsCreated_{0};
    std::atomic<int32_t> callsAlive_{0};
    std::atomic<int32_t> linesCreated_{0};
    std::atomic<int32_t> linesAlive_{0};
    std::atomic<int32_t> registrationsAlive_{0};
    std::atomic<int32_t> registrationsCreated_{0};
};

// Number of codec formats the codec factory offers; defined with the codec factory.
int GetCodecCount();
