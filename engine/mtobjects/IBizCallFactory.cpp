/*
 * Implements the call factory's singleton and its shared state. Instance builds the object on
 * first use under a process-wide recursive section, which also guards the settings provider slot.
 * The lifecycle counters are atomics updated without that lock. The singleton's own holder keeps
 * one reference until process exit, so every holder Instance returns shares that one object.
 */
#include "engine/mtobjects/IBizCallFactory.h"

#include <new>

#include "engine/mtobjects/CriticalSection.h"

namespace {

// The global section guards the creation of the singleton and the settings
// provider slot. Function-local statics: constructed on first use, safely.
MTObjects::CriticalSection& GlobalSection() {
    static MTObjects::CriticalSection section;
    return section;
}

// The singleton's own reference; released at process exit.
MTObjects::THolder<IBizCallFactory>& Singleton() {
    static MTObjects::THolder<IBizCallFactory> instance;
    return instance;
}

}  // namespace

MTObjects::THolder<IBizCallFactory> IBizCallFactory::Instance() {
    MTObjects::CriticalSectionLock guard(GlobalSection());
    auto& singleton = Singleton();
    // IsEmpty is true for an empty holder or an object that reports itself unusable; this
    // factory's IsValidImpl always returns true, so only a failed allocation leaves the slot
    // empty.
    if (singleton.IsEmpty()) {
        IBizCallFactory* created = new (std::nothrow) IBizCallFactory();
        singleton = created;  // null when the allocation failed; the next call tries again
    }
    return singleton;
}

IBizCallFactory::~IBizCallFactory() {
    globals_.Reset();
    lineListener_.Reset();
    callListener_.Reset();
}

void IBizCallFactory::SetGlobals(MTObjects::THolder<IGlobals> globals) {
    // old takes the previous provider so that its reference, and any destructor that reference
    // ends up running, is released only after the section is left, when old goes out of scope.
    MTObjects::THolder<IGlobals> old;
    {
        MTObjects::CriticalSectionLock guard(GlobalSection());
        old = globals_;
        globals_ = globals;
    }
}

MTObjects::THolder<IGlobals> IBizCallFactory::GetGlobals() const {
    MTObjects::CriticalSectionLock guard(GlobalSection());
    return globals_;
}

// Each counter is loaded on its own, so a snapshot taken while calls or lines come and go may mix
// moments, for example a callsAlive read after a destroy and a callsCreated read before it.
FactoryStatistics IBizCallFactory::GetStatistics() const {
    FactoryStatistics s;
    s.callsCreated = callsCreated_.load();
    s.callsAlive = callsAlive_.load();
    s.linesCreated = linesCreated_.load();
    s.linesAlive = linesAlive_.load();
    s.registrationsAlive = registrationsAlive_.load();
    s.registrationsCreated = registrationsCreated_.load();
    return s;
}

// Created counts only grow; alive counts rise here and fall in the matching destroyed call.
void IBizCallFactory::OnCallCreated() { ++callsCreated_; ++callsAlive_; }
void IBizCallFactory::OnCallDestroyed() { --callsAlive_; }
void IBizCallFactory::OnLineCreated() { ++linesCreated_; ++linesAlive_; }
void IBizCallFactory::OnLineDestroyed() { --linesAlive_; }
void IBizCallFactory::OnRegistrationCreated() { ++registrationsCreated_; ++registrationsAlive_; }
void IBizCallFactory::OnRegistrationDestroyed() { --registrationsAlive_; }
