/*
 * Holds one process-wide sink behind a mutex, formats printf-style text to exactly the length it
 * needs, and passes each line to the sink, or to stderr when no sink is set and an environment
 * variable asks for that.
 */
#include "platform/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

std::mutex& SinkLock() {
    static std::mutex lock;
    return lock;
}

LogSink& Sink() {
    static LogSink sink;
    return sink;
}

}  // namespace

std::string VFormat(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // The counting pass runs on a copy because vsnprintf consumes the va_list; a null buffer makes
    // it only count, and a result of 0 or an error gives an empty string.
    int needed = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (needed <= 0) return {};
    // The extra byte takes the terminator vsnprintf always writes; the resize below drops it
    // again.
    std::string out(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(needed));
    return out;
}

void SetLogSink(LogSink sink) {
    std::lock_guard guard(SinkLock());
    Sink() = std::move(sink);
}

void LogText(int level, const std::string& line) {
    LogSink sink;
    {
        std::lock_guard guard(SinkLock());
        // The sink is copied under the lock and called outside it, so a sink that logs or calls
        // SetLogSink itself does not deadlock.
        sink = Sink();
    }
    if (sink) {
        sink(level, line);
    } else {
        // Read once, at the first line logged without a sink; later changes to the environment are
        // not seen.
        static const bool toStderr = std::getenv("TEVRA_LOG_STDERR") != nullptr;
        if (toStderr) std::fputs(line.c_str(), stderr);
    }
}

void Log(int level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string line = VFormat(fmt, args);
    va_end(args);
    LogText(level, line);
}

std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = VFormat(fmt, args);
    va_end(args);
    return out;
}

}  // namespace platform
