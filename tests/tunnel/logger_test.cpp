/*
 * Exercises LPLogger: its INI sections enable outputs, filter them by severity mask and level, and
 * tie subsystems and classes to outputs. A logger is built from the INI path and a state folder,
 * then installed, either through LoggerFixture or directly with LPLogger::install. The LP_SCOPE,
 * LP_METHOD, LP_LOG and LP_CATCH_ALL macros then write through the installed logger until it is
 * removed or closed, and closing writes a final "Closing logger" entry. The tests also cover
 * size-based restarts with dated backup folders, log paths that must stay inside the state folder,
 * whole lines from concurrent threads, and falling back to standard error. CapturedStderr
 * redirects descriptor 2 so these tests can read what reached standard error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "LoggerFixture.h"
#include "tunnel/log/Logging.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using tunnel::LogSeverity;

namespace {

// Standard error goes to a file while one of these lives.
class CapturedStderr {
public:
    // Buffered stderr text is flushed first so it does not land in the capture file. dup keeps the
    // real descriptor 2, the file is duplicated over 2, and the extra descriptor is closed. path_
    // is taken from dir_, which works only because dir_ is declared first.
    CapturedStderr() : path_(dir_.File("stderr")) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CapturedStderr() { Restore(); }
    std::string Text() {
        // The capture is ended before reading so that nothing written later reaches the file.
        // Restore runs only once, so the destructor after Text does nothing.
        Restore();
        return TempDir::Read(path_);
    }

private:
    void Restore() {
        // A negative saved_ means standard error is already back in place.
        if (saved_ < 0) return;
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    TempDir dir_;
    std::string path_;
    int saved_ = -1;
};

// What the service's methods look like.
void ServiceMethod() {
    // Besides naming the method, the scope writes Flow entries at level 10, "Enter..." and
    // "...Exit", as the Level=10 case shows.
    LP_SCOPE("Bridge::connect");
    // There are four entries at levels 0, 2, 5 and 0, so a filter's level decides how many get
    // through: level 2 passes three, level 5 all four.
    LP_LOG(LogSeverity::Critical, 0, "refused");
    LP_LOG(LogSeverity::Log, 2, "connected");
    LP_LOG(LogSeverity::Trace, 5, "detail " << 5);
    LP_LOG(LogSeverity::Debug, 0, "debugging");
}

std::string Today() {
    time_t now = ::time(nullptr);
    tm local{};
    ::localtime_r(&now, &local);
    // Eight digits and a terminator fit easily. The text matches the dated folder under Backup.
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

// This config has one output with no Level or Severity keys, so the defaults apply: every severity
// up to level 2.
const char* kOneFile =
    "[TevraTunnel\\Logger\\Outputs\\]\nMain=1\n"
    "[TevraTunnel\\Logger\\Outputs\\Main]\nFile=tunnel.log\nFormat=\"$Severity$Level $Method: \"\n";

}  // namespace

TEST(TunnelLogger, WithoutLoggerSectionsOnlyLevelZeroReachesStandardErrorAsBareMessages) {
    CapturedStderr captured;
    {
        LoggerFixture fixture("[Bridge]\nListenPort=1\n");
        ServiceMethod();
    }
    // Without output sections, only the two level-0 entries reach standard error, with their bare
    // messages. The fixture is destroyed in the inner scope before the text is read.
    EXPECT_EQ(captured.Text(), "refused\ndebugging\n");
}

TEST(TunnelLogger, OutputsFilterBySeverityAndLevel) {
    struct Case {
        const char* keys;
        std::string expected;
    } cases[] = {
        {"Level=5\n",  // no Severity: every severity up to level 5, not the Flow entries at 10
         "Critical0 Bridge::connect: refused\nLog2 Bridge::connect: connected\nTrace5 Bridge::connect: detail 5\n"
         "Debug0 Bridge::connect: debugging\n"},
        {"",  // Level defaults to 2
         "Critical0 Bridge::connect: refused\nLog2 Bridge::connect: connected\nDebug0 Bridge::connect: debugging\n"},
        {"Level=10\nSeverity=Flow Trace\n",
         "Flow10 Bridge::connect: Enter...\nTrace5 Bridge::connect: detail 5\nFlow10 Bridge::connect: ...Exit\n"},
        {"Level=100\nSeverity=nothing known\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // Each case gets its own fixture and file. Read runs while the fixture is alive, so the
        // "Closing logger" entry written at close is not in the expected text.
        LoggerFixture fixture(std::string(kOneFile) + c.keys);
        ServiceMethod();
        EXPECT_EQ(fixture.Read("tunnel.log"), c.expected);
    }
}

TEST(TunnelLogger, DisabledEntriesAreNotFormatted) {
    LoggerFixture fixture(kOneFile);
    LP_METHOD("Test::disabled");
    int formatted = 0;
    auto count = [&] { return ++formatted; };
    // Trace at level 5 is above the default level 2, so the stream expression is never evaluated
    // and count() does not run.
    LP_LOG(LogSeverity::Trace, 5, count());
    EXPECT_EQ(formatted, 0);
    LP_LOG(LogSeverity::Log, 2, count());
    EXPECT_EQ(formatted, 1);
    fixture.Close();
    // After Close no logger is installed, so even a Critical entry skips evaluating its text.
    LP_LOG(LogSeverity::Critical, 0, count());  // no logger installed
    EXPECT_EQ(formatted, 1);
}

TEST(TunnelLogger, CaughtExceptionsAreLoggedWithTextOrMethod) {
    LoggerFixture fixture(kOneFile);
    // A generic lambda throws both an exception object and a plain int. A std::exception is logged
    // with its what() text; anything else is logged with a fixed sentence that names the method.
    // Both come out at Debug level 0.
    auto fails = [](auto error) {
        LP_METHOD("ConnMgr::processConnection");
        try {
            throw error;
        }
        LP_CATCH_ALL
    };
    fails(std::runtime_error("no route"));
    fails(42);
    EXPECT_EQ(fixture.Read("tunnel.log"),
              "Debug0 ConnMgr::processConnection: no route\n"
              "Debug0 ConnMgr::processConnection: ** Catched unhandled exception in ConnMgr::processConnection\n");
    fixture.Close();
}

TEST(TunnelLogger, OutputsAreEnabledByTheirRootKeysAndClosingIsLogged) {
    // A root key with any nonzero value (C = 2, spaces allowed) enables that output. B=0 disables
    // it, and D has no section, so only A and C are built.
    LoggerFixture fixture(
        "[TevraTunnel\\Logger\\Outputs\\]\nA=1\nB=0\nC = 2\nD=1\n"
        "[TevraTunnel\\Logger\\Outputs\\A]\nFile=a.log\nSeverity=Debug\n"
        "[TevraTunnel\\Logger\\Outputs\\B]\nFile=b.log\n"
        "[TevraTunnel\\Logger\\Outputs\\C]\nFile=c.log\nFormat=\"<$Method> \"\n");
    // D has no section; B is switched off.
    EXPECT_NE(fixture.logger().output("A"), nullptr);
    EXPECT_EQ(fixture.logger().output("B"), nullptr);
    EXPECT_NE(fixture.logger().output("C"), nullptr);
    EXPECT_EQ(fixture.logger().output("D"), nullptr);
    EXPECT_EQ(fixture.logger().rootConfig().outputs.size(), 2u);
    fixture.Close();
    EXPECT_THAT(fixture.Read("a.log"), HasSubstr(" : Debug2: :?? : Closing logger\n"));
    // "?\?" stops the two question marks from being read as a trigraph start.
    EXPECT_EQ(fixture.Read("c.log"), "<?\?> Closing logger\n");
    // A disabled output never creates its file.
    EXPECT_FALSE(std::filesystem::exists(fixture.logBase() + "/b.log"));
}

TEST(TunnelLogger, SubsystemSectionsNameEveryListedOutput) {
    struct Case {
        const char* outputs;
        size_t count;
    } cases[] = {{"A", 1}, {"A,B", 2}, {"A; B ,,Missing", 2}, {"", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputs);
        LoggerFixture fixture(std::string("[TevraTunnel\\Logger\\Outputs\\]\nRoot=1\n"
                                          "[TevraTunnel\\Logger\\Outputs\\Root]\nFile=root.log\n"
                                          "[TevraTunnel\\Logger\\Outputs\\A]\nFile=a.log\n"
                                          "[TevraTunnel\\Logger\\Outputs\\B]\nFile=b.log\n"
                                          "[TevraTunnel\\Logger\\Subsystems\\Media]\nSeverity=Trace\nOutputs=") +
                              c.outputs + "\n");
        const tunnel::LogSubsystem& media = fixture.logger().subsystemConfig("Media");
        EXPECT_EQ(media.outputs.size(), c.count);
        // Without a Level key, a subsystem's level is 2.
        EXPECT_EQ(media.level, 2u);
        EXPECT_EQ(media.severityMask, uint32_t(LogSeverity::Trace));
        // Outputs made for a subsystem do not join the root configuration.
        EXPECT_EQ(fixture.logger().rootConfig().outputs.size(), 1u);
        // A class without a section of its own takes its subsystem's filter.
        EXPECT_EQ(fixture.logger().classConfig("RTPSessionImpl", "Media").outputs, media.outputs);
    }
}

TEST(TunnelLogger, OversizeFilesStartAgainWithOrWithoutBackups) {
    for (bool keepBackup : {false, true}) {
        SCOPED_TRACE(keepBackup ? "with backups" : "without backups");
        LoggerFixture fixture(std::string("[TevraTunnel\\Logger\\Outputs\\]\nMain=1\n"
                                          "[TevraTunnel\\Logger\\Outputs\\Main]\nFile=big.log\nMaxFileSizeKB=1\n"
                                          "Format=\"$Level \"\nKeepBackup=") +
                              (keepBackup ? "1" : "0") + "\n");
        LP_METHOD("Test::fill");
        // With 25 entries of 102 bytes, 2550 bytes are written: more than twice the 1 KB limit.
        std::string line(99, 'x');  // 102 bytes an entry with "2 " and the line end
        for (int i = 0; i < 25; ++i) LP_LOG(LogSeverity::Log, 2, line);

        auto size = std::filesystem::file_size(fixture.logBase() + "/big.log");
        // The file restarts only after an entry takes it past 1024 bytes, so it can never hold
        // more than 1024 bytes plus one entry.
        EXPECT_LE(size, 1024u + 102u);  // restarted once it went past 1 KB
        EXPECT_GT(size, 0u);
        std::string backupDir = fixture.logBase() + "/Backup/" + Today();
        if (!keepBackup) {
            // With backups off, no Backup folder is created at all.
            EXPECT_FALSE(std::filesystem::exists(fixture.logBase() + "/Backup"));
            continue;
        }
        ASSERT_TRUE(std::filesystem::is_directory(backupDir));
        // Each backup is named with six digits between the base name and ".log". Each is over 1 KB
        // because a file is only set aside after it passes the limit.
        for (const auto& entry : std::filesystem::directory_iterator(backupDir)) {
            EXPECT_TRUE(std::regex_match(entry.path().filename().string(), std::regex(R"(big\.\d{6}\.log)")))
                << entry.path();
            EXPECT_GT(entry.file_size(), 1024u);
        }
    }
}

TEST(TunnelLogger, AKeptFileFoundAtStartMovesIntoTheDatedBackupFolder) {
    TempDir outer;
    std::string ini = "[TevraTunnel\\Logger\\Outputs\\]\nMain=1\n"
                      "[TevraTunnel\\Logger\\Outputs\\Main]\nFile=tunnel.log\nKeepBackup=1\nFormat=\"$Level \"\n";
    std::string previous;
    {
        LoggerFixture first(ini);
        LP_METHOD("Test::first");
        LP_LOG(LogSeverity::Log, 2, "from the first run");
        first.Close();
        previous = first.Read("tunnel.log");
        // The second logger finds the first one's file in its folder.
        std::filesystem::copy(first.dir().path(), outer.path(), std::filesystem::copy_options::recursive);
    }
    // Construction alone, without install, moves the old file into the dated backup folder and
    // starts a new tunnel.log.
    tunnel::LPLogger second(outer.File("TevraTunnel.ini"), outer.File("state/tevra"));
    std::string backupDir = outer.File("state/tevra/Backup/" + Today());
    ASSERT_TRUE(std::filesystem::is_directory(backupDir));
    std::vector<std::string> backups;
    for (const auto& entry : std::filesystem::directory_iterator(backupDir)) backups.push_back(entry.path());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(std::regex_match(std::filesystem::path(backups[0]).filename().string(),
                                 std::regex(R"(tunnel\.\d{6}\.log)")));
    EXPECT_EQ(TempDir::Read(backups[0]), previous);
    EXPECT_THAT(previous, HasSubstr("from the first run"));
    // The new file is empty: nothing was logged to it, and the close entry is written only when
    // second is destroyed.
    EXPECT_EQ(TempDir::Read(outer.File("state/tevra/tunnel.log")), "");
}

// A service that crashed and was restarted (twice within a second, as a
// restart from the softphone does) keeps the logs of its earlier runs
// without being told to.
TEST(TunnelLogger, EachRunsFileIsKeptInTheBackupFolderUnlessBackupsAreTurnedOff) {
    // An empty string means the INI has no KeepBackup key, and backups are kept by default.
    for (const char* keep : {"", "KeepBackup=0\n"}) {
        SCOPED_TRACE(*keep ? keep : "no KeepBackup key");
        TempDir home;
        std::ofstream(home.File("TevraTunnel.ini"))
            << "[TevraTunnel\\Logger\\Outputs\\]\nMain=1\n[TevraTunnel\\Logger\\Outputs\\Main]\nFile=tunnel.log\n"
            << keep << "Format=\"$Level \"\n";
        for (const char* run : {"run one", "run two", "run three"}) {
            // A new logger over the same folder on each pass acts as a restart. It is installed
            // only around its one entry.
            tunnel::LPLogger logger(home.File("TevraTunnel.ini"), home.File("state/tevra"));
            tunnel::LPLogger::install(&logger);
            LP_METHOD("Test::run");
            LP_LOG(LogSeverity::Log, 2, run);
            tunnel::LPLogger::install(nullptr);
        }
        std::string kept;
        const std::string backupDir = home.File("state/tevra/Backup/" + Today());
        if (std::filesystem::is_directory(backupDir))
            for (const auto& entry : std::filesystem::directory_iterator(backupDir))
                kept += TempDir::Read(entry.path().string());
        const std::string current = TempDir::Read(home.File("state/tevra/tunnel.log"));
        EXPECT_THAT(current, HasSubstr("run three"));
        if (*keep) {
            EXPECT_EQ(kept, "");
            // Without backups, an earlier run's text is gone from the current file, so each start
            // replaces the file rather than appending to it.
            EXPECT_THAT(current, Not(HasSubstr("run two")));
        } else {
            EXPECT_THAT(kept, HasSubstr("run one"));
            EXPECT_THAT(kept, HasSubstr("run two"));
        }
    }
}

TEST(TunnelLogger, ConfiguredNamesStayInsideTheLogFolder) {
    struct Case {
        const char* path;  // nullptr: no Path key
        const char* file;
        std::vector<std::string> files;  // every file made, relative to the temporary folder
        const char* refusal;
    } cases[] = {
        {nullptr, "t.log", {"state/tevra/t.log"}, nullptr},
        {"logs/tunnel", "t.log", {"state/tevra/logs/tunnel/t.log"}, nullptr},
        {".\\logs", "t.log", {"state/tevra/logs/t.log"}, nullptr},
        {"..\\Data\\Logs", "t.log", {"state/tevra/t.log"}, "refused log folder '..\\Data\\Logs'"},
        {"logs/../..", "t.log", {"state/tevra/t.log"}, "refused log folder"},
        {"/tmp", "t.log", {"state/tevra/t.log"}, "refused log folder '/tmp'"},
        {nullptr, "../t.log", {}, "refused log file name '../t.log'"},
        {nullptr, "sub/t.log", {}, "refused log file name"},
        {nullptr, "..", {}, "refused log file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path ? c.path : "(no Path)") + " " + c.file);
        std::string ini = "[TevraTunnel\\Logger\\Outputs\\]\nMain=1\nErr=1\n";
        if (c.path) ini += std::string("Path=") + c.path + "\n";
        ini += std::string("[TevraTunnel\\Logger\\Outputs\\Main]\nFile=") + c.file + "\nLevel=0\n";
        // The Err output's "dbg:" file writes to standard error, so each refusal is read back as a
        // Critical entry.
        ini += "[TevraTunnel\\Logger\\Outputs\\Err]\nFile=dbg:\nLevel=0\nFormat=\"$Severity: \"\n";
        CapturedStderr captured;
        LoggerFixture fixture(ini);
        // Closing before listing means every file the logger would make exists by then.
        fixture.Close();
        std::vector<std::string> files = fixture.Files();
        std::erase(files, "TevraTunnel.ini");
        EXPECT_EQ(files, c.files);
        std::string errors = captured.Text();
        if (c.refusal) {
            EXPECT_THAT(errors, ::testing::StartsWith("Critical: "));
            EXPECT_THAT(errors, HasSubstr(c.refusal));
        } else
            EXPECT_EQ(errors, "");
    }
}

TEST(TunnelLogger, EntriesFromManyThreadsNeverInterleave) {
    LoggerFixture fixture(
        "[TevraTunnel\\Logger\\Outputs\\]\nMain=1\n"
        "[TevraTunnel\\Logger\\Outputs\\Main]\nFile=t.log\nFormat=[$ThreadID] $Method $Term|end\nMaxFileSizeKB=64\n");
    constexpr int kThreads = 4, kEntries = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            LP_METHOD("Test::thread");
            for (int i = 0; i < kEntries; ++i) LP_LOG(LogSeverity::Log, 2, "thread " << t << " entry " << i);
        });
    for (auto& thread : threads) thread.join();
    fixture.Close();
    std::istringstream lines(fixture.Read("t.log"));
    std::string line;
    int count = 0;
    // A line matches only if it is a whole thread entry with a hex thread id of four or more
    // digits, or the close entry.
    std::regex pattern(R"(\[[0-9a-f]{4,}\] Test::thread thread \d entry \d+\|end|\[[0-9a-f]{4,}\] \?\? Closing logger\|end)");
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, pattern)) << line;
        ++count;
    }
    // The 64 KB limit may have started the file again; what is there is whole.
    EXPECT_GT(count, 0);
}

// A log folder that cannot be made (the service's state folder is not one it
// can use) leaves the service a log all the same: standard error, which the
// journal keeps, takes the file's entries and says why, unless an output
// writes there already.
TEST(TunnelLogger, AFileThatCannotBeMadeHasItsEntriesGoToStandardError) {
    // With only a file output, standard error takes that file's entries in its own format. When an
    // Err output already writes there, only Err's entries appear, and the check at the end proves
    // they are not written twice.
    struct Case {
        const char* name;
        std::string ini;
        const char* entries;  // what standard error holds of ServiceMethod's entries
    } cases[] = {
        {"one file", kOneFile, "Critical0 Bridge::connect: refused\nLog2 Bridge::connect: connected\n"},
        {"a file and standard error",
         "[TevraTunnel\\Logger\\Outputs\\]\nMain=1\nErr=1\n"
         "[TevraTunnel\\Logger\\Outputs\\Main]\nFile=tunnel.log\nFormat=\"$Severity$Level $Method: \"\n"
         "[TevraTunnel\\Logger\\Outputs\\Err]\nFile=dbg:\nLevel=0\nFormat=\"E $Severity \"\n",
         "E Critical refused\nE Debug debugging\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string ini = dir.Write("TevraTunnel.ini", c.ini);
        // A plain file named state makes state/tevra impossible to create.
        dir.Write("state", "a file where the state folder should be");
        CapturedStderr captured;
        {
            tunnel::LPLogger logger(ini, dir.File("state/tevra"));
            tunnel::LPLogger::install(&logger);
            ServiceMethod();
            tunnel::LPLogger::install(nullptr);
        }
        const std::string errors = captured.Text();
        EXPECT_THAT(errors, HasSubstr("cannot create the log folder " + dir.File("state/tevra")));
        EXPECT_THAT(errors, HasSubstr(c.entries));
        // find and rfind agree only when the entries appear exactly once.
        EXPECT_EQ(errors.find(c.entries), errors.rfind(c.entries)) << "written twice:\n" << errors;
    }
}
