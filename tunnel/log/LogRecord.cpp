/*
 * Carries one entry from the caller's check to its outputs. isEnabled stores severity and level,
 * binds the record to the installed logger's root configuration when nothing has bound it yet, and
 * filters; commit then writes to each output that accepts the entry.
 */
#include "tunnel/log/LogRecord.h"

#include "tunnel/log/LPLogger.h"
#include "tunnel/log/LogOutput.h"
#include "tunnel/log/LogSeverity.h"
#include "tunnel/log/LogSubsystem.h"

namespace tunnel {

void WriteLogMethod(std::ostream& out, const LogMethod& method, const LogSource& source) {
    out << (source.subsystem ? *source.subsystem : ":") << (source.className ? *source.className : ":")
        << (method.name ? method.name : "<unknown>");
}

LogRecord::LogRecord(const LogMethod* method, const char* file, unsigned line)
    : method_(method), file_(file), line_(line) {}

void LogRecord::bind(const LogSubsystem& config, const LogSource& source) {
    config_ = &config;
    source_ = &source;
}

bool LogRecord::isEnabled(uint32_t severity, uint32_t level) {
    // These are stored before any test so that accepts and commit see them.
    severity_ = severity;
    level_ = level;
    if (!config_) {
        LPLogger* logger = LPLogger::current();
        if (!logger) return false;
        bind(logger->rootConfig(), logger->defaultSource());
    }
    // The configuration's own filter comes first; after that, one accepting output is enough.
    if (level > config_->level || !(severity & config_->severityMask)) return false;
    for (const LogOutput* output : config_->outputs)
        if (output->accepts(*this)) return true;
    return false;
}

std::ostream& LogRecord::stream() {
    if (!stream_) stream_.emplace();
    return *stream_;
}

void LogRecord::commit() {
    if (!config_) return;  // isEnabled said no logger
    if (!method_) method_ = &kFallbackLogMethod;
    for (LogOutput* output : config_->outputs)
        if (output->accepts(*this)) output->writeEntry(*this);
}

}  // namespace tunnel
