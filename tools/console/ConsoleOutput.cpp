#include "tools/console/ConsoleOutput.h"

#include <cstdio>
#include <mutex>

namespace console {

void PrintLine(const std::string& line) {
    // Events come from the stack, media and main threads; lines never interleave.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace console
