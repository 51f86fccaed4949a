#pragma once
// The program the user chose to run on an incoming call (settings ExecCmdStr
// and ExecCmdParams). The parameter text is split into arguments first and
// the caller's number put into each argument afterwards, so whatever the
// caller id holds stays inside the one argument that named "%callid%"; the
// program is started directly, never through a shell.
#include <string>
#include <vector>

class CPhoneSettings;
namespace platform {
class IProgramLauncher;
}

namespace extprog {

// Words separated by blanks; a pair of double or single quotes keeps blanks
// inside one word and is removed.
std::vector<std::string> SplitArguments(const std::string& parameters);
// "%callid%" and "%CALLID%" replaced by the caller id.
std::string ReplaceCallId(const std::string& text, const std::string& callerId);
// The arguments to start the program with for this caller.
std::vector<std::string> ArgumentsFor(const std::string& parameters, const std::string& callerId);

// Starts ExecCmdStr for the caller and logs "Executing [program][parameters] failed?".
bool RunForIncomingCall(const CPhoneSettings& settings, const std::string& callerId,
                        platform::IProgramLauncher& launcher);

}  // namespace extprog
