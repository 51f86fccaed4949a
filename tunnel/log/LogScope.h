#pragma once
#include "tunnel/log/LogMethod.h"

namespace tunnel {

// Writes "Enter..." when made and "...Exit" when it goes, at (Flow, 10).
class LogScope {
public:
    LogScope(const LogMethod& method, const char* file, unsigned line);
    ~LogScope();
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;

private:
    const LogMethod& method_;
    const char* file_;
    unsigned line_;
};

}  // namespace tunnel
