/*
 * Starts the user's incoming-call program. The setting's path is trimmed and unquoted, and the
 * parameter text is split into words by a quote-aware scanner. "%callid%" is then substituted
 * inside each word before the launcher gets the vector.
 */
#include "ui/services/ExternalProgram.h"

#include "app/PhoneSettings.h"
#include "platform/Log.h"
#include "platform/ProgramLauncher.h"

namespace extprog {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Trims blanks at both ends, then removes one pair of enclosing double quotes.
std::string ProgramPath(const std::string& setting) {
    size_t start = 0;
    size_t end = setting.size();
    while (start < end && IsBlank(setting[start])) ++start;
    while (end > start && IsBlank(setting[end - 1])) --end;
    std::string path = setting.substr(start, end - start);
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
    return path;
}

}  // namespace

// Quotes can join text into one word: ab"c d" gives abc d. A pair of empty quotes alone yields one
// empty argument, because the opening quote marks the word as started. An unclosed quote runs to
// the end of the text.
std::vector<std::string> SplitArguments(const std::string& parameters) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (char c : parameters) {
        if (quote) {
            if (c == quote) quote = 0;
            else word.push_back(c);
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (IsBlank(c)) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

std::string ReplaceCallId(const std::string& text, const std::string& callerId) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        // Only the all-lower and all-upper spellings match. Replaced text is not scanned again, so
        // a caller id that contains "%callid%" stays literal.
        if (text.compare(pos, 8, "%callid%") == 0 || text.compare(pos, 8, "%CALLID%") == 0) {
            out += callerId;
            pos += 8;
        } else {
            out.push_back(text[pos++]);
        }
    }
    return out;
}

std::vector<std::string> ArgumentsFor(const std::string& parameters, const std::string& callerId) {
    std::vector<std::string> arguments = SplitArguments(parameters);
    for (std::string& argument : arguments) argument = ReplaceCallId(argument, callerId);
    return arguments;
}

bool RunForIncomingCall(const CPhoneSettings& settings, const std::string& callerId,
                        platform::IProgramLauncher& launcher) {
    std::string program = ProgramPath(settings.ExecCmdStr);
    bool started = launcher.Launch(program, ArgumentsFor(settings.ExecCmdParams, callerId));
    // The log shows the settings' own parameter text for the caller, not the argument vector
    // passed to the launcher.
    platform::Log(1, "Executing [%s][%s] %s\n", program.c_str(), settings.GetExecCmdParams(callerId).c_str(),
                  started ? "" : "failed");
    return started;
}

}  // namespace extprog
