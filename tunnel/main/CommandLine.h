#pragma once
// TevraTunnel takes one optional argument; any after it are ignored.
//   (none)                     run as the service, in the foreground
//   -Console or /Console       run in a console until SIGINT or SIGTERM
//                              (the word in any letter case)
//   anything else              "Invalid argument: %s\n"
namespace tunnel {

enum class RunMode { Service, Console, Invalid };

RunMode ParseCommandLine(int argc, const char* const* argv);

}  // namespace tunnel
