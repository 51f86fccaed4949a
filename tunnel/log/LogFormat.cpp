/*
 * Turns a template into tokens once and renders each entry from them. Literals are copied,
 * variables expand from the record and a LogTime taken for that entry, and a TermText token places
 * the message and the text after it. kVariables is the lookup table for names after "$".
 * lastShortDay is a single value shared by every output and format in the process.
 */
#include "tunnel/log/LogFormat.h"

#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>

#include "tunnel/log/LogRecord.h"
#include "tunnel/log/LogSeverity.h"

namespace tunnel {
namespace {

struct VariableName {
    const char* name;
    LogVariable variable;
};

// Names are tried in this order and match by prefix. None is a prefix of another today, but a new
// name that extends an existing one would have to come before it.
constexpr std::array<VariableName, 10> kVariables{{
    {"FullDT", LogVariable::FullDT},
    {"ShortDT", LogVariable::ShortDT},
    {"FileLine", LogVariable::FileLine},
    {"Severity", LogVariable::Severity},
    {"Level", LogVariable::Level},
    {"Subsystem", LogVariable::Subsystem},
    {"Class", LogVariable::Class},
    {"Method", LogVariable::Method},
    {"ThreadID", LogVariable::ThreadID},
    {"Term", LogVariable::Term},
}};

// Each variable expands into at most this many characters.
constexpr size_t kMaxExpansion = 1023;

// The day of the month the last "ShortDT" saw, for the whole process.
std::atomic<unsigned> lastShortDay{0};

std::string optionalName(const std::optional<std::string>& name) { return name ? *name : std::string(":"); }

const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

std::string expand(LogVariable variable, const LogRecord& record, const LogTime& t) {
    char buffer[128];
    switch (variable) {
        case LogVariable::FullDT:
            std::snprintf(buffer, sizeof buffer, "%4u/%02u/%02u-%02u:%02u:%02u.%03u", t.year, t.month, t.day, t.hour,
                          t.minute, t.second, t.millisecond);
            return buffer;
        case LogVariable::ShortDT: {
            std::string text;
            // Days run from 1 to 31, so the first ShortDT of the process always writes the date
            // line. Only the render that sees the day change writes it, so when several outputs
            // use ShortDT only one of them gets the date line.
            if (lastShortDay.exchange(t.day, std::memory_order_relaxed) != t.day) {
                std::snprintf(buffer, sizeof buffer, "%4u/%02u/%02u >>\n", t.year, t.month, t.day);
                text = buffer;
            }
            std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u.%03u", t.hour, t.minute, t.second, t.millisecond);
            return text + buffer;
        }
        case LogVariable::FileLine:
            if (!record.file() || !*record.file()) return {};
            return std::string(baseName(record.file())) + "(" + std::to_string(record.line()) + ")";
        case LogVariable::Severity:
            return SeverityNames(record.severity());
        case LogVariable::Level:
            return std::to_string(record.level());
        case LogVariable::Subsystem:
            // Without a method the source fields print nothing; an absent subsystem name prints
            // ":".
            if (!record.method()) return {};
            return record.source() ? optionalName(record.source()->subsystem) : std::string();
        case LogVariable::Class:
            if (!record.method()) return {};
            return record.source() ? optionalName(record.source()->className) : std::string();
        case LogVariable::Method:
            if (!record.method()) return {};
            return record.method()->name ? record.method()->name : "<unknown>";
        case LogVariable::ThreadID:
            // At least four hex digits: thread 4660 prints "1234", and larger ids print all their
            // digits.
            std::snprintf(buffer, sizeof buffer, "%04x", static_cast<unsigned>(::gettid()));
            return buffer;
        // Term never reaches expand, because parse turns it into a TermText token.
        case LogVariable::Term:
            break;
    }
    return {};
}

}  // namespace

LogTime LogTime::now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    LogTime t;
    t.year = static_cast<unsigned>(local.tm_year + 1900);
    t.month = static_cast<unsigned>(local.tm_mon + 1);
    t.day = static_cast<unsigned>(local.tm_mday);
    t.hour = static_cast<unsigned>(local.tm_hour);
    t.minute = static_cast<unsigned>(local.tm_min);
    t.second = static_cast<unsigned>(local.tm_sec);
    // Nanoseconds are truncated to whole milliseconds, 0 to 999.
    t.millisecond = static_cast<unsigned>(now.tv_nsec / 1000000);
    return t;
}

void LogFormat::parse(const std::string& text) {
    std::string literal;
    auto flushLiteral = [&] {
        // Literal tokens carry FullDT only as a filler; render never reads it for them.
        if (!literal.empty()) tokens_.push_back({LogToken::Literal, LogVariable::FullDT, std::move(literal)});
        literal.clear();
    };
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '$') {
            literal += text[i++];
            continue;
        }
        ++i;
        const VariableName* match = nullptr;
        for (const VariableName& candidate : kVariables) {
            size_t length = std::strlen(candidate.name);
            // The length test comes first so the compare never reads past the end; "$levelX"
            // matches Level and leaves "X" as literal text.
            if (text.size() - i >= length && ::strncasecmp(text.c_str() + i, candidate.name, length) == 0) {
                match = &candidate;
                break;
            }
        }
        // For example "$Foo" renders as "Foo".
        if (!match) continue;  // the "$" is dropped, the name stays as text
        flushLiteral();
        i += std::strlen(match->name);
        if (match->variable == LogVariable::Term)
            tokens_.push_back({LogToken::TermText, LogVariable::Term, text.substr(i)});
        else
            tokens_.push_back({LogToken::Variable, match->variable, {}});
    }
    flushLiteral();
}

void LogFormat::render(const LogRecord& record, const LogTime& time, std::string& out) const {
    bool messageWritten = false;
    for (const LogToken& token : tokens_) {
        if (token.kind == LogToken::Literal) {
            out += token.text;
        } else if (token.kind == LogToken::Variable) {
            std::string value = expand(token.variable, record, time);
            // Each expansion is capped at 1023 characters.
            if (value.size() > kMaxExpansion) value.resize(kMaxExpansion);
            out += value;
        } else {
            out += record.message();
            out += token.text;
            messageWritten = true;
            break;
        }
    }
    // Without $Term the message follows the last token; every entry ends with exactly one line
    // break.
    if (!messageWritten) out += record.message();
    out += '\n';
}

}  // namespace tunnel
