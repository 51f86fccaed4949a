/*
 * Simulates a service controller for tests: every call is logged under one mutex and then moves a
 * single state through Stopped, StartPending and Running. Start arms a countdown from the
 * configured query count, Query spends it and flips the state to Running at zero, and Stop
 * replaces a running or pending state with the configured stop result. Error states set through
 * SetState block both Start and Stop, and SetFailQueryAfter makes later queries answer Unknown
 * without touching the countdown.
 */
#include "platform/FakeServiceControl.h"

namespace platform {
namespace {

bool IsErrorState(ServiceState state) {
    return state == ServiceState::NotInstalled || state == ServiceState::AccessDenied ||
           state == ServiceState::InvalidName || state == ServiceState::Unknown;
}

}  // namespace

ServiceState FakeServiceControl::Query(const std::string& service) {
    std::lock_guard guard(lock_);
    calls_.push_back("query " + service);
    ++queries_;
    // The count rises before this check, so with okQueries 2 the first two queries answer normally
    // and the third answers Unknown.
    if (failQueryAfter_ >= 0 && queries_ > failQueryAfter_) return ServiceState::Unknown;
    if (state_ == ServiceState::StartPending && pendingQueries_ >= 0) {
        if (pendingQueries_ > 0) --pendingQueries_;
        if (pendingQueries_ == 0) state_ = ServiceState::Running;
    }
    return state_;
}

ServiceState FakeServiceControl::Stop(const std::string& service) {
    std::lock_guard guard(lock_);
    calls_.push_back("stop " + service);
    if (IsErrorState(state_)) return state_;
    if (state_ == ServiceState::Running || state_ == ServiceState::StartPending) state_ = stopResult_;
    return state_;
}

bool FakeServiceControl::Start(const std::string& service) {
    std::lock_guard guard(lock_);
    calls_.push_back("start " + service);
    if (IsErrorState(state_)) return false;
    if (state_ == ServiceState::Stopped) {
        state_ = ServiceState::StartPending;
        // With a count of 2, the first query after Start still answers StartPending and the second
        // answers Running.
        pendingQueries_ = queriesUntilRunning_ < 0 ? -1 : queriesUntilRunning_;
        if (pendingQueries_ == 0) state_ = ServiceState::Running;
    }
    return true;
}

void FakeServiceControl::SetState(ServiceState state) {
    std::lock_guard guard(lock_);
    state_ = state;
    pendingQueries_ = -1;  // a start pending set here stays pending
}

void FakeServiceControl::SetQueriesUntilRunning(int count) {
    std::lock_guard guard(lock_);
    queriesUntilRunning_ = count;
}

void FakeServiceControl::SetStopResult(ServiceState state) {
    std::lock_guard guard(lock_);
    stopResult_ = state;
}

void FakeServiceControl::SetFailQueryAfter(int okQueries) {
    std::lock_guard guard(lock_);
    failQueryAfter_ = okQueries;
    queries_ = 0;
}

ServiceState FakeServiceControl::State() const {
    std::lock_guard guard(lock_);
    return state_;
}

std::vector<std::string> FakeServiceControl::Calls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

}  // namespace platform
