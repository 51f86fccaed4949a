#pragma once
// Command-line options of the console driver.
#include <string>
#include <vector>

namespace console {

struct ConsoleOptions {
    std::string user;
    std::string authUser;     // empty: the user
    std::string password;
    std::string domain;       // "host" or "host:port"
    std::string proxy;        // outbound proxy, "host" or "host:port"
    std::string displayName;
    std::string bindAddress = "127.0.0.1";
    int sipPort = 5060;
    int firstRtpPort = 42000;
    int lastRtpPort = 42019;
    int expires = 3600;
    int ringLimitSeconds = 0;  // 0: the engine's own
    int tcpIdleSeconds = 0;    // 0: the engine's own
    std::vector<std::string> codecs{"PCMU", "PCMA", "GSM"};
    int dtmfMethods = 4;      // bits of DtmfMethod
    int dtmfDurationMs = 200;
    std::string inputWav;     // played as the microphone, looped
    double toneHz = 0;        // a sine as the microphone when no input file is given
    std::string outputWav;    // what the speaker played: FILE.N per call as it ends, FILE on quit
    bool levels = false;      // print the per-tick level events too
    bool sipLog = false;
};

// Parses argv; false with a message in error on bad or missing values.
// helpRequested is set for -h/--help (then the result is false, error empty).
bool ParseOptions(int argc, char** argv, ConsoleOptions& out, std::string& error, bool& helpRequested);
std::string Usage(const char* program);

// "rfc2833,info,inband" -> method bits; -1 on an unknown name.
int ParseDtmfMethods(const std::string& text);
// "PCMU,GSM" -> names; false on an unknown or repeated codec.
bool ParseCodecs(const std::string& text, std::vector<std::string>& out);
// A DTMF digit 0-9 * # A-D -> event 0-15; -1 for anything else.
int DtmfEvent(char digit);

}  // namespace console
