/*
 * Checks that a log template is parsed once and then rendered against a record and a time into one
 * line of text. Render builds a new LogFormat for each call, parses the template and renders a
 * record into a string. TestRecord builds that record the way LP_LOG does, with the severity,
 * level and message already bound. The cases cover which variables expand, how empty method and
 * file fields come out, when $ShortDT writes a date line, and how severity words are read into a
 * bit mask.
 */
#include <gtest/gtest.h>

#include <string>

#include "tunnel/log/LogFormat.h"
#include "tunnel/log/LogRecord.h"
#include "tunnel/log/LogSeverity.h"
#include "tunnel/log/LogSubsystem.h"

using tunnel::LogFormat;
using tunnel::LogRecord;
using tunnel::LogSeverity;
using tunnel::LogTime;

namespace {

constexpr tunnel::LogMethod kMethod{"RTPSessionImpl::endOfSession"};
const tunnel::LogSource kDefaultSource{"", "", nullptr};
// The seventh field is milliseconds, written as three digits: 89 renders as .089 in $FullDT and
// $ShortDT.
const LogTime kTime{2026, 3, 4, 5, 6, 7, 89};

// Each call makes a fresh LogFormat, yet the $ShortDT test expects the last day seen to carry over
// between calls, so that memory is kept outside the format object. The record's message is written
// after the expanded template, and a line end is added.
std::string Render(const std::string& templateText, LogRecord& record, const LogTime& time = kTime) {
    LogFormat format;
    format.parse(templateText);
    std::string out;
    format.render(record, time, out);
    return out;
}

// A record as LP_LOG builds it, with the severity and level already set.
struct TestRecord {
    // The file path is given with folders, but $FileLine shows only the base name and the line,
    // 42: "Session.cpp(42)".
    TestRecord(const tunnel::LogMethod* method, const char* file, uint32_t severity, uint32_t level)
        : record(method, file, 42) {
        static const tunnel::LogSubsystem none;
        record.bind(none, kDefaultSource);
        // isEnabled is called for what it stores in the record, the severity and the level that
        // $Severity and $Level print; its result is ignored.
        record.isEnabled(severity, level);
        record.stream() << "EndOfSession";
    }
    LogRecord record;
};

}  // namespace

TEST(TunnelLogFormat, TemplatesExpandTheirVariables) {
    struct Case {
        const char* templateText;
        std::string expected;
    } cases[] = {
        {tunnel::kDefaultLogTemplate, "Session.cpp(42) : Trace5: :RTPSessionImpl::endOfSession : EndOfSession\n"},
        {"$FullDT|", "2026/03/04-05:06:07.089|EndOfSession\n"},
        {"$fulldt $LEVEL ", "2026/03/04-05:06:07.089 5 EndOfSession\n"},
        {"[$Levelx] ", "[5x] EndOfSession\n"},             // names match by prefix
        {"$Foo: ", "Foo: EndOfSession\n"},                 // an unknown name loses its "$"
        {"cost $5 ", "cost 5 EndOfSession\n"},
        {"$Subsystem|$Class|$Method|", "||RTPSessionImpl::endOfSession|EndOfSession\n"},
        {"<$Term> $Level $Method", "<EndOfSession> $Level $Method\n"},  // the rest is written as it stands
        {"", "EndOfSession\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templateText);
        // A new record is built for each case because Render takes the record by non-const
        // reference.
        TestRecord t(&kMethod, "/src/tunnel/media/Session.cpp", LogSeverity::Trace, 5);
        EXPECT_EQ(Render(c.templateText, t.record), c.expected);
    }
}

TEST(TunnelLogFormat, EntriesWithoutMethodOrFileLeaveThoseVariablesEmpty) {
    // Two severity bits in one record are printed joined by "+" in the order Critical, then Trace.
    TestRecord t(nullptr, nullptr, LogSeverity::Critical | LogSeverity::Trace, 0);
    EXPECT_EQ(Render("[$FileLine][$Subsystem][$Class][$Method][$Severity] ", t.record),
              "[][][][][Critical+Trace] EndOfSession\n");
}

TEST(TunnelLogFormat, ShortTimeWritesTheDateWhenTheDayChanges) {
    TestRecord t(&kMethod, "x.cpp", LogSeverity::Log, 2);
    LogTime day4 = kTime;
    LogTime day5 = kTime;
    day5.day = 5;
    day5.hour = 0;
    // This call only primes the remembered day, so the next line's expectation does not depend on
    // earlier tests; its output is thrown away.
    Render("$ShortDT ", t.record, day4);  // whatever day an earlier entry saw
    EXPECT_EQ(Render("$ShortDT ", t.record, day4), "05:06:07.089 EndOfSession\n");
    // A change of day puts the date and " >>" on a line of their own before the entry; the next
    // call on the same day leaves them out.
    EXPECT_EQ(Render("$ShortDT ", t.record, day5), "2026/03/05 >>\n00:06:07.089 EndOfSession\n");
    EXPECT_EQ(Render("$ShortDT ", t.record, day5), "00:06:07.089 EndOfSession\n");
    LogTime nextMonthSameDay = day5;
    nextMonthSameDay.month = 4;  // only the day of the month is compared
    EXPECT_EQ(Render("$ShortDT ", t.record, nextMonthSameDay), "00:06:07.089 EndOfSession\n");
}

TEST(TunnelLogFormat, SeverityValuesCombineTheirWords) {
    struct Case {
        const char* text;
        uint32_t mask;
    } cases[] = {
        {"Error, Trace;critical", 11}, {"FLOW", 64}, {"Critical,,;Error", 3}, {"bogus Stats", 256}, {"", 0},
        {"Critical Error Log Trace Debug Message Flow Dump Stats", 511},
    };
    // Words may be split by commas, semicolons or spaces in any case, and unknown words add
    // nothing. 3 is Critical plus Error, so the 11 from "Error, Trace;critical" puts Trace at 8.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tunnel::SeverityMaskFromText(c.text), c.mask);
    }
    EXPECT_EQ(tunnel::SeverityNames(LogSeverity::All), "Critical+Error+Log+Trace+Debug+Message+Flow+Dump+Stats");
}
