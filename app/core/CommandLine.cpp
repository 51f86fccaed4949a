/*
 * Turns the program's command-line words into a CommandLinePlan in one left-to-right pass, reading
 * the port values of "multiple" with CommandLineNumber.
 */
#include "app/core/CommandLine.h"

#include <limits>

int32_t CommandLineNumber(const std::string& word) {
    size_t i = 0;
    while (i < word.size() && (word[i] == ' ' || word[i] == '\t')) ++i;
    bool negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
    int64_t value = 0;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
        value = value * 10 + (word[i] - '0');
        // Checked after every digit, so the int64 never holds more than one digit past the int32
        // limit, and the digits after the clamp are ignored. Example: "-3000000000" passes the
        // limit at 3000000000, becomes 2147483648 and returns -2147483648, the int32 minimum.
        if (value > std::numeric_limits<int32_t>::max()) {
            value = std::numeric_limits<int32_t>::max() + int64_t{negative ? 1 : 0};
            break;
        }
    }
    return static_cast<int32_t>(negative ? -value : value);
}

CommandLinePlan PlanCommandLine(const std::vector<std::string>& words, bool otherInstanceRunning) {
    CommandLinePlan plan;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "multiple") {
            // Takes up to three following words, whatever they are, so a keyword after too few
            // ports is read as a port of value 0. Fields not reached keep the values from an
            // earlier "multiple".
            int32_t* ports[] = {&plan.multiInstanceSipPort, &plan.multiInstanceRtpFirstPort,
                                &plan.multiInstanceRtpLastPort};
            for (int32_t* port : ports) {
                if (i + 1 >= words.size()) break;
                *port = CommandLineNumber(words[++i]);
            }
            plan.multiInstance = plan.multiInstanceSipPort >= 1 && plan.multiInstanceRtpFirstPort >= 1 &&
                                 plan.multiInstanceRtpLastPort >= 1;
        } else if (word == "call") {
            if (i + 1 >= words.size()) continue;
            const std::string& number = words[++i];
            // Only a "multiple" with valid ports before this word keeps the call local. A
            // hand-over returns at once, so later words, "shutdown" included, are not read.
            if (otherInstanceRunning && !plan.multiInstance) {
                plan.action = CommandLinePlan::Action::HandOverCall;
                plan.handOverNumber = number;
                return plan;
            }
            // When several calls stay local, the last "call" replaces the earlier numbers.
            plan.pendingCallNumber = number;
        } else if (word == "shutdown") {
            plan.action = CommandLinePlan::Action::Shutdown;
            return plan;
        } else if (word == "maximized") {
            plan.startMaximized = true;
        }
    }
    return plan;
}
