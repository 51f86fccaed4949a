#pragma once
// Text that came from a peer, made safe to put into a log line: bytes outside
// printable ASCII (line breaks included) and the backslash are written as
// \xNN, so a peer cannot forge or split log lines.
#include <string>

namespace tunnel {

std::string EscapedForLog(const std::string& text);

}  // namespace tunnel
