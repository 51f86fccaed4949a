#pragma once
// One row of the call history as the window adds it when a call ends.
#include <cstdint>
#include <string>

struct HistoryEntry {
    // duration in seconds; start in seconds since 1970 (shown in local time).
    HistoryEntry(std::string from, std::string to, int64_t duration, int64_t start, bool missed);

    std::string from;
    std::string to;
    std::string duration;  // "hh:mm:ss"
    std::string date;      // "dd/mm hh:mm:ss"
    bool missed = false;
    int64_t durationSeconds = 0;
    int64_t startTime = 0;
};
