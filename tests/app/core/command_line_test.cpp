/*
 * Tests for the command-line and instance-request text parsing, each driven by a table of inputs
 * and expected results. The command line is split into words on spaces, turned into a
 * CommandLinePlan by PlanCommandLine, and the test checks every field of the plan. Smaller tables
 * pin down how a word reads as a number, how SplitString splits, which dial-string characters
 * survive, and how host names resolve. The last two tests check that a request line sent to a
 * running instance parses back to the same request, and that a number of any length is cut down to
 * fit the line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/AppHelpers.h"
#include "app/core/CommandLine.h"
#include "app/core/InstanceRequest.h"

namespace {

using Action = CommandLinePlan::Action;

// SplitString drops empty words (see the SplitString test below), so runs of spaces such as "
// call   123  " still give just {"call", "123"}.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    SplitString(line, words, " ");
    return words;
}

// One table row: the command line, whether another instance is already running, and the value
// expected in each field of the resulting plan.
struct PlanCase {
    const char* line;
    bool otherRunning;
    Action action;
    const char* handOver;
    const char* pending;
    bool multiInstance;
    int32_t sip, first, last;
    bool maximized;
};

TEST(CommandLine, WordsBecomeAPlan) {
    // The rows expect multi-instance mode only when all three port words read as numbers above
    // zero. A number after "call" is handed over when another instance runs and kept as pending
    // otherwise. "shutdown" sets its action in either order, and the call number is still kept
    // when "call" comes before it. Words are matched case-sensitively, so "CALL" is ignored.
    // Unknown words are skipped, and for "call 1 call 2" the last number wins.
    const PlanCase cases[] = {
        {"", false, Action::Run, "", "", false, 0, 0, 0, false},
        {"maximized", false, Action::Run, "", "", false, 0, 0, 0, true},
        {"multiple 5072 42100 42119", false, Action::Run, "", "", true, 5072, 42100, 42119, false},
        // Two ports only, or a port of 0: an ordinary instance; what was read stays.
        {"multiple 5072 42100", false, Action::Run, "", "", false, 5072, 42100, 0, false},
        {"multiple 0 42100 42119", false, Action::Run, "", "", false, 0, 42100, 42119, false},
        {"multiple -5 42100 42119", false, Action::Run, "", "", false, -5, 42100, 42119, false},
        // A word that is no number reads as 0, and is used up all the same.
        {"multiple 5072 call 42119 maximized", false, Action::Run, "", "", false, 5072, 0, 42119, true},
        {"multiple 5072x 42100 42119", false, Action::Run, "", "", true, 5072, 42100, 42119, false},
        {"call 123", false, Action::Run, "", "123", false, 0, 0, 0, false},
        {"call 123", true, Action::HandOverCall, "123", "", false, 0, 0, 0, false},
        {"call", true, Action::Run, "", "", false, 0, 0, 0, false},
        {"CALL 123", true, Action::Run, "", "", false, 0, 0, 0, false},
        {"  call   123  ", true, Action::HandOverCall, "123", "", false, 0, 0, 0, false},
        // "multiple" before "call" keeps the number here; after it, too late.
        {"multiple 5072 42100 42119 call 123", true, Action::Run, "", "123", true, 5072, 42100, 42119, false},
        {"call 123 multiple 5072 42100 42119", true, Action::HandOverCall, "123", "", false, 0, 0, 0, false},
        {"call 1 call 2", false, Action::Run, "", "2", false, 0, 0, 0, false},
        {"maximized shutdown call 123", false, Action::Shutdown, "", "", false, 0, 0, 0, true},
        {"call 123 shutdown", false, Action::Shutdown, "", "123", false, 0, 0, 0, false},
        {"bogus -x maximized", false, Action::Run, "", "", false, 0, 0, 0, true},
    };
    for (const auto& c : cases) {
        // Each failure message names the row's line and its running flag, because all rows run
        // inside the same test.
        SCOPED_TRACE(std::string("\"") + c.line + "\" other running " + (c.otherRunning ? "yes" : "no"));
        CommandLinePlan plan = PlanCommandLine(Words(c.line), c.otherRunning);
        EXPECT_EQ(plan.action, c.action);
        EXPECT_EQ(plan.handOverNumber, c.handOver);
        EXPECT_EQ(plan.pendingCallNumber, c.pending);
        EXPECT_EQ(plan.multiInstance, c.multiInstance);
        EXPECT_EQ(plan.multiInstanceSipPort, c.sip);
        EXPECT_EQ(plan.multiInstanceRtpFirstPort, c.first);
        EXPECT_EQ(plan.multiInstanceRtpLastPort, c.last);
        EXPECT_EQ(plan.startMaximized, c.maximized);
    }
}

TEST(CommandLine, NumbersReadLikeTheOldConversion) {
    // Numbers are read from their leading digits with an optional sign, and overflow is clamped to
    // the int32 range. For example, "12ab" gives 12, "ab" and "" give 0, and eleven nines give
    // 2147483647.
    const std::pair<const char*, int32_t> table[] = {
        {"5060", 5060}, {"+7", 7}, {"-7", -7}, {"12ab", 12}, {"ab", 0}, {"", 0},
        {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1},
    };
    // The word is streamed into the failure message so that a failing row can be told apart.
    for (const auto& [word, value] : table) EXPECT_EQ(CommandLineNumber(word), value) << word;
}

// Every character in the separator string counts as a separator, so ";," splits on both. The
// return value is the number of words kept.
TEST(AppHelpers, SplitStringKeepsOnlyNonEmptyWordsInOrder) {
    const std::pair<const char*, std::vector<std::string>> table[] = {
        {"a;;b;", {"a", "b"}},
        {";a;b", {"a", "b"}},
        {"alone", {"alone"}},
        {"", {}},
        {";;;", {}},
        {"a,b;c", {"a", "b", "c"}},
    };
    for (const auto& [text, expected] : table) {
        // The output starts with a stale entry, which checks that SplitString replaces the
        // vector's contents instead of appending to them.
        std::vector<std::string> words{"stale"};
        EXPECT_EQ(SplitString(text, words, ";,"), static_cast<int>(expected.size())) << text;
        EXPECT_EQ(words, expected) << text;
    }
}

TEST(AppHelpers, DialStringsNumbersAndHosts) {
    // The expected values show that spaces, brackets, '-', '+' and non-ASCII bytes are dropped,
    // while digits, '*', '#' and ASCII letters are kept. The first expected value is written as
    // two adjacent literals, which the compiler joins into one.
    EXPECT_EQ(FilterDialString("+44 (0)20 7946-0958"), "440207946" "0958");
    EXPECT_EQ(FilterDialString("*62"), "*62");
    EXPECT_EQ(FilterDialString("#7ab\xC3\xA9Z"), "#7abZ");
    EXPECT_EQ(IntToWString(-42), "-42");
    EXPECT_EQ(GetVersionString(), "7.0.4526.0");
    // An empty host gives an empty result, an address written as digits comes back unchanged, and
    // "localhost" resolves to the loopback address.
    EXPECT_EQ(ResolveHostToIp(""), "");
    EXPECT_EQ(ResolveHostToIp("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(ResolveHostToIp("localhost"), "127.0.0.1");
    // A label past 63 characters cannot be put in a query, so nothing leaves the machine.
    std::string unusable = std::string(64, 'x') + ".invalid";
    EXPECT_EQ(ResolveHostToIp(unusable), "Unresolved:" + unusable);
}

// Only the exact words "restore", "shutdown" and "call <number>" parse. A number longer than 254
// characters is cut to 254. A cut never splits a multi-byte sequence: 253 nines plus two two-byte
// sequences keep only the first of the two sequences. Control bytes, a carriage return and broken
// byte sequences make the whole line unparsed.
TEST(InstanceRequest, OnlyTheThreeRequestsWithACleanNumberAreUnderstood) {
    struct Case {
        std::string line;
        bool understood;
        InstanceRequest::Kind kind;
        std::string number;
    };
    const std::vector<Case> cases = {
        {"restore", true, InstanceRequest::Kind::Restore, ""},
        {"shutdown", true, InstanceRequest::Kind::Shutdown, ""},
        {"call 123", true, InstanceRequest::Kind::Call, "123"},
        {"call sip:bob@example.com", true, InstanceRequest::Kind::Call, "sip:bob@example.com"},
        {"call " + std::string(300, '9'), true, InstanceRequest::Kind::Call, std::string(254, '9')},
        {"call " + std::string(253, '9') + "\xC3\xA9\xC3\xA9", true, InstanceRequest::Kind::Call,
         std::string(253, '9') + "\xC3\xA9"},
        {"call ", false, {}, ""},
        {"call", false, {}, ""},
        {"call 12\x1b[2J", false, {}, ""},
        {"call 12\r", false, {}, ""},
        {"call 12\xC3", false, {}, ""},
        {"call \xC0\xAF", false, {}, ""},
        {"Restore", false, {}, ""},
        {"shutdown now", false, {}, ""},
        {"", false, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 40));
        auto request = ParseInstanceRequest(c.line);
        ASSERT_EQ(request.has_value(), c.understood);
        if (!request) continue;
        EXPECT_EQ(request->kind, c.kind);
        EXPECT_EQ(request->number, c.number);
        // Round trip: formatting the parsed request and parsing that text again must give back the
        // same number.
        EXPECT_EQ(ParseInstanceRequest(FormatInstanceRequest(*request))->number, c.number);
    }
}

// A number handed over from the command line may be of any length: the
// running instance dials its first 254 characters, and the request carrying
// them always fits its line.
TEST(InstanceRequestText, ALongNumberIsHandedOverAsItsFirstCharacters) {
    // A two-byte sequence. 600 copies make 1200 bytes, and after parsing 254 copies (508 bytes)
    // remain, so the limit counts characters, not bytes.
    const std::string accented = "\xC3\xA9";
    for (const std::string& number : {std::string(5000, '7'), std::string(1020, '7'), [&] {
                                          std::string text;
                                          for (int i = 0; i < 600; ++i) text += accented;
                                          return text;
                                      }()}) {
        SCOPED_TRACE(number.size());
        const std::string line = FormatInstanceRequest({InstanceRequest::Kind::Call, number});
        // Whatever the input length (5000, 1020 or 1200 bytes), the formatted line must fit within
        // kMaxInstanceRequestLine.
        EXPECT_LE(line.size(), kMaxInstanceRequestLine);
        auto request = ParseInstanceRequest(line);
        ASSERT_TRUE(request.has_value());
        const std::string expected = number[0] == '7' ? std::string(254, '7') : [&] {
            std::string text;
            for (int i = 0; i < 254; ++i) text += accented;
            return text;
        }();
        EXPECT_EQ(request->number, expected);
    }
}

}  // namespace
