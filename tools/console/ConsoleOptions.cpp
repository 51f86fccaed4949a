/*
 * Turns the console driver's argv into a ConsoleOptions and checks each value as it is read.
 * Numbers go through ParseInt with a range per option, strings bound for SIP headers go through
 * PlainToken, and comma lists go through SplitList to become codec names or DTMF method bits.
 * ParseOptions walks the arguments once and stops at the first bad or unknown one, leaving a
 * message in error. Only after the loop does it require user and domain and fill authUser from
 * user. DtmfEvent maps dialled characters for the command loop, and Usage builds the help text.
 */
#include "tools/console/ConsoleOptions.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "engine/mtobjects/LineSettings.h"

namespace console {

namespace {

// Splits on every comma and keeps empty pieces between commas, so "a,,b" gives three parts. An
// empty text gives none, because getline fails at once, and a trailing comma adds no part.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) parts.push_back(part);
    return parts;
}

// Accepts only a whole base-10 number with nothing after it, within [min, max] inclusive, and
// errno catches overflow of long. Leading spaces and a sign pass, as strtol allows: " 42" reads
// 42, while "12x" fails on the x.
bool ParseInt(const std::string& text, long min, long max, int& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    out = static_cast<int>(v);
    return true;
}

// Splits at the first dash: "42000-42019" gives first 42000 and last 42019. "-5-10" fails on the
// empty text before the dash. A reversed range such as "5-3" fails, but by then first and last
// have already been written.
bool ParsePortRange(const std::string& text, int& first, int& last) {
    size_t dash = text.find('-');
    if (dash == std::string::npos) return false;
    if (!ParseInt(text.substr(0, dash), 1, 65535, first) || !ParseInt(text.substr(dash + 1), 1, 65535, last)) return false;
    return first <= last;
}

// Values go into SIP headers and URIs: no controls, no spaces.
bool PlainToken(const std::string& text) {
    // Rejects every byte up to and including space, and DEL. Bytes above 0x7F pass, and so does an
    // empty text.
    for (unsigned char c : text)
        if (c <= ' ' || c == 0x7F) return false;
    return true;
}

}  // namespace

// ORs one bit per listed name, so repeats are harmless. Matching is case-sensitive, and any other
// name, an empty piece included, gives -1. An empty text gives 0, which ParseOptions accepts.
int ParseDtmfMethods(const std::string& text) {
    int bits = 0;
    for (const std::string& name : SplitList(text)) {
        if (name == "rfc2833") bits |= kDtmfRfc2833;
        else if (name == "info") bits |= kDtmfSipInfo;
        else if (name == "inband") bits |= kDtmfInBand;
        else return -1;
    }
    return bits;
}

// Upper-cases each name before matching, so "pcmu,gsm" gives PCMU then GSM in that order. out
// changes only on success, and an empty list fails.
bool ParseCodecs(const std::string& text, std::vector<std::string>& out) {
    std::vector<std::string> names;
    for (std::string name : SplitList(text)) {
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (name != "PCMU" && name != "PCMA" && name != "GSM") return false;
        for (const std::string& seen : names)
            if (seen == name) return false;
        names.push_back(name);
    }
    if (names.empty()) return false;
    out = names;
    return true;
}

// Returns telephone-event numbers: digits as themselves, * as 10, # as 11, and A-D in either case
// as 12-15, so 'c' gives 14.
int DtmfEvent(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit == '*') return 10;
    if (digit == '#') return 11;
    char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(digit)));
    if (upper >= 'A' && upper <= 'D') return 12 + (upper - 'A');
    return -1;
}

std::string Usage(const char* program) {
    return std::string("usage: ") + program +
           " --user U --domain HOST[:PORT] [options]\n"
           "  --password P         digest password\n"
           "  --auth-user A        digest user (default: the user)\n"
           "  --display NAME       display name\n"
           "  --proxy HOST[:PORT]  outbound proxy\n"
           "  --bind ADDR          SIP address to bind (default 127.0.0.1)\n"
           "  --sip-port N         SIP port (default 5060)\n"
           "  --rtp-ports A-B      RTP port range (default 42000-42019)\n"
           "  --expires S          registration time (default 3600)\n"
           "  --ring-limit S       how long an unanswered incoming call may ring\n"
           "  --tcp-idle S         how long a silent TCP connection stays open\n"
           "  --codecs LIST        PCMU,PCMA,GSM in order of preference\n"
           "  --dtmf LIST          rfc2833,info,inband (default rfc2833)\n"
           "  --dtmf-duration MS   length of each sent digit (default 200)\n"
           "  --input FILE.wav     microphone from a sound file, looped\n"
           "  --tone HZ            microphone from a sine of that frequency\n"
           "  --output FILE.wav    record the speaker: each call's own to FILE.wav.N as it\n"
           "                       ends (N numbers the calls), the whole mix on quit\n"
           "  --levels             print send/receive level events too\n"
           "  --sip-log            SIP library log to the engine log\n"
           "commands on standard input: register, unregister, call URI, accept, hangup,\n"
           "  hold, unhold, dtmf DIGITS, transfer URI, quit,\n"
           "  tunnel query|connect|disconnect SERVICE_HOST SERVICE_PORT BRIDGE PASSWORD\n"
           "    [REMOTE_BRIDGE REMOTE_HOST REMOTE_PORT]\n"
           "the engine log goes to standard error with TEVRA_LOG_STDERR=1\n";
}

// The two flags are tested before the missing-value check, so they need no argument after them.
// Every other option takes the next argument, even one that starts with dashes. A repeated option
// overwrites the earlier value, and out keeps whatever was set before a failure.
bool ParseOptions(int argc, char** argv, ConsoleOptions& out, std::string& error, bool& helpRequested) {
    helpRequested = false;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "-h" || name == "--help") {
            helpRequested = true;
            return false;
        }
        if (name == "--levels") {
            out.levels = true;
            continue;
        }
        if (name == "--sip-log") {
            out.sipLog = true;
            continue;
        }
        if (i + 1 >= argc) {
            error = "missing value of " + name;
            return false;
        }
        std::string value = argv[++i];
        bool ok = true;
        // Each setter assigns first and checks after, so a rejected value is already stored in out
        // when false is returned.
        if (name == "--user") ok = PlainToken(out.user = value);
        else if (name == "--auth-user") ok = PlainToken(out.authUser = value);
        else if (name == "--password") out.password = value;
        else if (name == "--domain") ok = PlainToken(out.domain = value);
        else if (name == "--proxy") ok = PlainToken(out.proxy = value);
        else if (name == "--display") ok = value.find_first_of("\r\n\"") == std::string::npos, out.displayName = value;
        else if (name == "--bind") ok = PlainToken(out.bindAddress = value);
        else if (name == "--sip-port") ok = ParseInt(value, 1, 65535, out.sipPort);
        else if (name == "--rtp-ports") ok = ParsePortRange(value, out.firstRtpPort, out.lastRtpPort);
        else if (name == "--expires") ok = ParseInt(value, 1, 86400, out.expires);
        else if (name == "--ring-limit") ok = ParseInt(value, 1, 86400, out.ringLimitSeconds);
        else if (name == "--tcp-idle") ok = ParseInt(value, 1, 86400, out.tcpIdleSeconds);
        else if (name == "--codecs") ok = ParseCodecs(value, out.codecs);
        else if (name == "--dtmf") ok = (out.dtmfMethods = ParseDtmfMethods(value)) >= 0;
        else if (name == "--dtmf-duration") ok = ParseInt(value, 40, 5000, out.dtmfDurationMs);
        else if (name == "--input") out.inputWav = value;
        else if (name == "--output") out.outputWav = value;
        else if (name == "--tone") {
            char* end = nullptr;
            // strtod also takes forms such as "600.5" or "6e2". The bounds are exclusive, so 0 and
            // 4000 both fail.
            out.toneHz = std::strtod(value.c_str(), &end);
            ok = !value.empty() && *end == '\0' && out.toneHz > 0 && out.toneHz < 4000;
        } else {
            error = "unknown option " + name;
            return false;
        }
        if (!ok) {
            error = "bad value of " + name + ": " + value;
            return false;
        }
    }
    if (out.user.empty() || out.domain.empty()) {
        error = "--user and --domain are required";
        return false;
    }
    // Defaulting after the loop makes authUser follow the final --user, whatever order the
    // arguments came in.
    if (out.authUser.empty()) out.authUser = out.user;
    return true;
}

}  // namespace console
