/*
 * Brackets a scope with two separate Flow entries at level 10. Each entry is checked on its own,
 * so a logger installed or removed in between affects only one of them.
 */
#include "tunnel/log/LogScope.h"

#include "tunnel/log/LogRecord.h"
#include "tunnel/log/LogSeverity.h"

namespace tunnel {

LogScope::LogScope(const LogMethod& method, const char* file, unsigned line)
    : method_(method), file_(file), line_(line) {
    LogRecord record(&method_, file_, line_);
    if (record.isEnabled(LogSeverity::Flow, 10)) {
        record.stream() << "Enter...";
        record.commit();
    }
}

LogScope::~LogScope() {
    LogRecord record(&method_, file_, line_);
    if (record.isEnabled(LogSeverity::Flow, 10)) {
        record.stream() << "...Exit";
        record.commit();
    }
}

}  // namespace tunnel
