#pragma once
// Local wall-clock time as log lines show it.
#include <cstdint>

namespace tunnel {

struct LogTime {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    static LogTime now();
};

}  // namespace tunnel
