#pragma once
// The test double of IServiceControl: a service that exists or not, answers
// like a real one, and records every request in order. Start leaves it start
// pending; it reports running after a given number of further queries.
#include <mutex>
#include <string>
#include <vector>

#include "platform/ServiceControl.h"

namespace platform {

class FakeServiceControl : public IServiceControl {
public:
    // Stopped, installed, reaches running on the first query after a start.
    FakeServiceControl() = default;

    ServiceState Query(const std::string& service) override;
    ServiceState Stop(const std::string& service) override;
    bool Start(const std::string& service) override;

    // Set-up. SetState also serves for the error states (NotInstalled, ...).
    void SetState(ServiceState state);
    void SetQueriesUntilRunning(int count);  // a negative count: never runs
    void SetStopResult(ServiceState state);  // what Stop reports; Stopped by default
    void SetFailQueryAfter(int okQueries);   // later queries answer Unknown; -1 never

    ServiceState State() const;
    // "query NAME", "stop NAME", "start NAME" in call order.
    std::vector<std::string> Calls() const;

private:
    mutable std::mutex lock_;
    ServiceState state_ = ServiceState::Stopped;
    ServiceState stopResult_ = ServiceState::Stopped;
    int queriesUntilRunning_ = 1;
    int pendingQueries_ = 0;
    int failQueryAfter_ = -1;
    int queries_ = 0;
    std::vector<std::string> calls_;
};

}  // namespace platform
