#pragma once
// Standard output of the driver: one whole line per event or reply, flushed
// at once, so a test reading the pipe sees each as it happens.
#include <string>

namespace console {

void PrintLine(const std::string& line);

}  // namespace console
