/*
 * Checks CLogFile with a fixed clock of 14:05:09. It covers the time prefix on each line, the 0600
 * file mode, levels, long messages, lines written with no path, routing of platform::Log into the
 * log set up by SetPath, the presence and line-settings dumps, lines from several threads, removal
 * of the sink when the log is destroyed, and the prefix format with the real clock.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <thread>

#include "app/LogFile.h"
#include "engine/mtobjects/LineSettings.h"
#include "platform/Log.h"
#include "tests/ini/TempDir.h"

namespace {

// The record the engine fills for each presence tuple, as far as the dump reads it.
struct TestPresence {
    std::string id = "Dn101", dn = "101", type = "extn", state = "Open", other = "", name = "Ann", contact = "c";
    uint64_t timestamp = 0;
    // An away value of 255 is dumped as "ff".
    uint8_t away = 255;
    int32_t registered = 1;
    int64_t sequence = 7;
    std::map<std::string, std::string> attributes{{"dn", "101"}, {"away", ""}};
};

class LogFileTest : public ::testing::Test {
protected:
    TempDir dir;
    CLogFile log;
    void SetUp() override {
        // SetPath also makes this log receive platform::Log lines, and the clock fixes every
        // prefix at "[14:05:09] ".
        log.SetPath("VoipClient.Log", dir.path());
        log.SetClock([] {
            std::tm t{};
            t.tm_hour = 14, t.tm_min = 5, t.tm_sec = 9;
            return t;
        });
    }
    std::string Contents() const { return TempDir::Read(dir.File("VoipClient.Log")); }
};

TEST_F(LogFileTest, LinesCarryTheTimeOfDayAndTextUnchanged) {
    log.Truncate();
    log.Write(1, "Tevra VoipClient Starting..\n");
    // The argument's own % signs are copied as text and not read as format directives.
    log.Write(1, "value %s\n", "100% sure %d %s");
    // WriteRaw adds no time prefix, so the two raw writes join into one "raw 5" line.
    log.WriteRaw(1, "raw ");
    log.WriteRaw(1, "%d\n", 5);
    EXPECT_EQ(Contents(), "[14:05:09] Tevra VoipClient Starting..\n[14:05:09] value 100% sure %d %s\nraw 5\n");
    struct stat info {};
    ASSERT_EQ(::stat(dir.File("VoipClient.Log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LogFileTest, LevelsDecideWhatIsWritten) {
    struct Case {
        int level;
        const char* expected;
    } cases[] = {{0, ""}, {1, "[14:05:09] one\n"}, {2, "[14:05:09] one\n[14:05:09] two\n"}};
    for (const Case& c : cases) {
        log.Truncate();
        log.SetLevel(c.level);
        log.Write(1, "one\n");
        log.Write(2, "two\n");
        EXPECT_EQ(Contents(), c.expected) << c.level;
    }
}

TEST_F(LogFileTest, LongMessageIsWrittenWhole) {
    // A 20 KiB message is written whole, not cut.
    std::string big(20 * 1024, 'q');
    log.Write(1, "%s\n", big.c_str());
    EXPECT_EQ(Contents(), "[14:05:09] " + big + "\n");
}

TEST_F(LogFileTest, TruncateCreatesAMissingFileAndLinesWithoutPathAreDropped) {
    log.Truncate();
    EXPECT_EQ(Contents(), "");
    CLogFile noPath;
    // A log with no path or an unwritable folder drops the line without failing.
    noPath.Write(1, "dropped\n");  // no file, no crash
    noPath.Truncate();
    CLogFile unwritable;
    unwritable.SetPath("x.log", dir.File("missing-folder"));
    unwritable.Write(1, "dropped too\n");
}

TEST_F(LogFileTest, EngineLinesReachTheInstalledLog) {
    platform::Log(1, "* registered()\n");
    platform::Log(2, "* too detailed()\n");
    // Without SetLevel only the level-1 line is kept, so the default acts as level 1.
    EXPECT_EQ(Contents(), "[14:05:09] * registered()\n");
}

TEST_F(LogFileTest, PresenceDumpAtLevelTwo) {
    TestPresence presence;
    log.DumpPresenceInfo(presence);
    // At the default level the presence dump writes nothing; it needs level 2.
    EXPECT_EQ(Contents(), "");
    log.SetLevel(2);
    log.DumpPresenceInfo(presence);
    EXPECT_EQ(Contents(),
              "[14:05:09] = PresenceInfo =  (id=Dn101, dn=101, type=extn, state=Open, other=, name=Ann, contact=c, "
              "away=ff, registered=1, sequence=7 )\n             = away=, dn=101, \n");
}

TEST_F(LogFileTest, LineSettingsDumpMasksThePassword) {
    LineSettings s;
    s.displayName_ = "Ann";
    s.user_ = "101";
    s.authUser_ = "101";
    s.authPassword_ = "hunter2";
    s.domain_ = "pbx";
    s.codecs = {"PCMU", "GSM"};
    log.DumpLineSettings(s);
    // An empty password is dumped empty rather than masked, and empty codecs give "codecs[]".
    s.authPassword_.clear();
    s.codecs.clear();
    log.DumpLineSettings(s);
    std::string text = Contents();
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_NE(text.find("[14:05:09] = Detailed Line Configuration =\n"
                        "[14:05:09]   - displayName_=Ann, user_=101, authUser_=101, authPassword_=********\n"
                        "[14:05:09]   - domain_=pbx, useLocalIP_=1, proxyAddr_=, stunAddr_=\n"
                        "[14:05:09]   - maxRegistrationTime_=3600, maxRegistrationRetryTime_=1800, authByPassword_=0, "
                        "dtmfType_=4, dtmfPayload_=101\n"
                        "[14:05:09]   - codecs[PCMU, GSM, ]\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("authPassword_=\n"), std::string::npos);
    EXPECT_NE(text.find("codecs[]\n"), std::string::npos);
}

TEST_F(LogFileTest, LinesFromManyThreadsNeverMix) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Odd threads write through the log and even threads through platform::Log; both
                // reach the same file.
                t % 2 ? log.Write(1, "thread %d line %d\n", t, i) : platform::Log(1, "thread %d line %d\n", t, i);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::string text = Contents();
    size_t lines = 0;
    // Each of the 4 × 200 = 800 lines must start with the prefix, so no line was split by another
    // thread's write.
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        ++lines;
        EXPECT_EQ(text.compare(at, 18, "[14:05:09] thread "), 0);
    }
    EXPECT_EQ(lines, 800u);
}

TEST(LogFileSink, IsRemovedWhenTheLogGoesAway) {
    TempDir dir;
    {
        CLogFile log;
        log.SetPath("a.log", dir.path());
    }
    // After the log is destroyed its sink is gone, so this line creates no file.
    platform::Log(1, "after\n");  // must not reach a destroyed log
    EXPECT_FALSE(std::filesystem::exists(dir.File("a.log")));
}

TEST(LogFileClock, RealClockGivesATimePrefix) {
    TempDir dir;
    CLogFile log;
    log.SetPath("a.log", dir.path());
    log.Write(1, "x\n");
    std::string text = TempDir::Read(dir.File("a.log"));
    // Thirteen characters: "[", eight for HH:MM:SS, "]", a space, "x" and the newline.
    ASSERT_EQ(text.size(), 13u);
    EXPECT_EQ(text[0], '[');
    EXPECT_EQ(text[3], ':');
    EXPECT_EQ(text[6], ':');
    EXPECT_EQ(text.substr(9), "] x\n");
}

}  // namespace
