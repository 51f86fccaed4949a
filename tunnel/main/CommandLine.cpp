/*
 * Maps argv[1] to a run mode: "-" or "/" followed by "console" in any case, or no argument for
 * service mode.
 */
#include "tunnel/main/CommandLine.h"

#include <strings.h>

namespace tunnel {

RunMode ParseCommandLine(int argc, const char* const* argv) {
    if (argc < 2) return RunMode::Service;
    const char* arg = argv[1];
    if ((arg[0] == '-' || arg[0] == '/') && ::strcasecmp(arg + 1, "Console") == 0) return RunMode::Console;
    return RunMode::Invalid;
}

}  // namespace tunnel
