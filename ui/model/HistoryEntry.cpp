/*
 * Builds one history row from a call's duration and start time. Both are kept as numbers and also
 * turned into the texts the history list shows.
 */
#include "ui/model/HistoryEntry.h"

#include <ctime>

#include "platform/Log.h"

HistoryEntry::HistoryEntry(std::string fromText, std::string toText, int64_t seconds, int64_t start, bool wasMissed)
    : from(std::move(fromText)), to(std::move(toText)), missed(wasMissed), durationSeconds(seconds), startTime(start) {
    // A clock stepped back between the ring and the end must not give a
    // negative duration.
    const int64_t d = seconds < 0 ? 0 : seconds;
    // Hours are not wrapped: 3725 s gives 01:02:05, and 100000 s gives 27:46:40.
    duration = platform::Format("%02d:%02d:%02d", static_cast<int>(d / 3600), static_cast<int>((d / 60) % 60),
                                static_cast<int>(d % 60));
    std::tm local{};
    const std::time_t t = static_cast<std::time_t>(start);
    // When localtime_r fails, date stays empty.
    if (localtime_r(&t, &local)) {
        date = platform::Format("%02d/%02d %02d:%02d:%02d", local.tm_mday, local.tm_mon + 1, local.tm_hour,
                                local.tm_min, local.tm_sec);
    }
}
