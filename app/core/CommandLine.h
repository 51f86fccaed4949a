#pragma once
// What the words of the command line ask this start of the program to do.
// Words are compared exactly, case included:
//   "multiple" P S E  run beside any other instance with SIP port P and RTP
//                     ports S-E (all three at least 1; else an ordinary start)
//   "call" N          dial N: hand it to the running instance, or dial it
//                     here once registered
//   "shutdown"        end the running instance
//   "maximized"       start with the window maximised
// Other words are skipped.
#include <cstdint>
#include <string>
#include <vector>

struct CommandLinePlan {
    enum class Action {
        Run,           // run an instance of its own
        HandOverCall,  // give handOverNumber to the running instance and end
        Shutdown,      // ask the running instance to end, then end
    };
    Action action = Action::Run;
    std::string handOverNumber;
    int32_t multiInstanceSipPort = 0;
    int32_t multiInstanceRtpFirstPort = 0;
    int32_t multiInstanceRtpLastPort = 0;
    bool multiInstance = false;
    bool startMaximized = false;
    std::string pendingCallNumber;
};

// otherInstanceRunning: an ordinary instance holds the single-instance lock.
// A "call" is handed over only when one does and "multiple" with valid ports
// has not come before it.
CommandLinePlan PlanCommandLine(const std::vector<std::string>& words, bool otherInstanceRunning);

// A word read as a decimal integer the way the command line always read
// them: optional blanks and sign, then digits up to the first other
// character; no digits give 0; values past the 32-bit range are clamped.
int32_t CommandLineNumber(const std::string& word);
