#pragma once
// The process-wide log line sink. Engine code writes through Log(); the
// application installs its log file as the sink at start-up. Without a sink
// lines are dropped (set TEVRA_LOG_STDERR=1 to see them on stderr instead).
#include <cstdarg>
#include <functional>
#include <string>

namespace platform {

// level: the line is written when level <= the sink's configured level; the
// sink decides. line: the formatted text, as given (no prefix, no newline added).
using LogSink = std::function<void(int level, const std::string& line)>;

void SetLogSink(LogSink sink);
// printf-style; any length, '%' in arguments is safe (it is only a format in fmt).
void Log(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void LogText(int level, const std::string& line);
// Formats into a string of whatever length the result needs.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string VFormat(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace platform
