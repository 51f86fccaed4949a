#pragma once
// An output's line template. "$" followed by a variable name (without regard
// to case, matched by prefix) expands per entry; other text is literal; a "$"
// before an unknown name disappears. "$Term" marks where the message goes and
// everything after it is written literally after the message.
#include <string>
#include <vector>

#include "tunnel/log/LogTime.h"

namespace tunnel {

class LogRecord;

enum class LogVariable { FullDT, ShortDT, FileLine, Severity, Level, Subsystem, Class, Method, ThreadID, Term };

struct LogToken {
    enum Kind { Literal, Variable, TermText } kind = Literal;
    LogVariable variable = LogVariable::FullDT;
    std::string text;  // the literal, or for TermText the raw rest of the template
};

inline constexpr const char* kDefaultLogTemplate = "$FileLine : $Severity$Level: $Subsystem:$Method : ";

class LogFormat {
public:
    // Appends the template's tokens.
    void parse(const std::string& templateText);
    bool empty() const { return tokens_.empty(); }
    const std::vector<LogToken>& tokens() const { return tokens_; }

    // The whole entry: tokens, message, line end.
    void render(const LogRecord& record, const LogTime& time, std::string& out) const;

private:
    std::vector<LogToken> tokens_;
};

}  // namespace tunnel
