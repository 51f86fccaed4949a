#pragma once
// The phone model on the fake engine, with an engine that answers the way a
// real one does: later, on its own schedule. What the model asks for (hold,
// call, transfer, hang up, accept) queues the line state the engine would
// report; Deliver hands the queued reports to the model, as the SIP stack
// thread would while the window waits.
#include <deque>
#include <string>
#include <utility>

#include "app/core/ICallItem.h"
#include "tests/ui/model/PhoneGuiFixture.h"

class LineEngineTest : public PhoneGuiTest {
protected:
    std::deque<std::pair<int, int>> reports;  // line, state

    void SetUp() override {
        PhoneGuiTest::SetUp();
        handler.onCall = [this] { React(); };
        StartAs("100");
    }

    void Deliver() {
        while (!reports.empty()) {
            const auto [line, state] = reports.front();
            reports.pop_front();
            Call(line, state, remotes[line], state == kWindowCallRingingIn);
        }
    }
    // The engine's actions so far, without the tones.
    std::vector<std::string> Actions() const {
        std::vector<std::string> out;
        for (const std::string& line : trace.With("h:"))
            if (line.rfind("DoPlay", 0) != 0 && line.rfind("DoStop", 0) != 0) out.push_back(line);
        return out;
    }

    std::string remotes[3] = {"201", "", ""};

private:
    // Reads the handler call just written to the trace.
    void React() {
        const auto lines = trace.With("h:");
        if (lines.empty()) return;
        std::string verb;
        int line = -1;
        std::string rest;
        {
            const std::string& last = lines.back();
            const size_t a = last.find(' ');
            verb = last.substr(0, a);
            if (a == std::string::npos) return;
            const size_t b = last.find(' ', a + 1);
            line = std::stoi(last.substr(a + 1, b - a - 1));
            if (b != std::string::npos) rest = last.substr(b + 1);
        }
        if (line < 0 || line > 2) return;
        if (verb == "HoldCall") reports.emplace_back(line, rest == "1" ? kWindowCallOnHold : kWindowCallConnected);
        else if (verb == "MakeCall") {
            remotes[line] = rest;
            reports.emplace_back(line, kWindowCallRingingOut);
        } else if (verb == "AcceptCall") reports.emplace_back(line, kWindowCallConnected);
        else if (verb == "BlindTransfer") reports.emplace_back(line, kWindowCallEndedLocally);
        else if (verb == "AttendedTransfer") {
            reports.emplace_back(line, kWindowCallEndedLocally);
            reports.emplace_back(std::stoi(rest), kWindowCallEndedLocally);
        } else if (verb == "HangUp") reports.emplace_back(line, kWindowCallEndedLocally);
    }
};
