// The call history: reading history.txt, the rows the dialog shows, Redial
// and the double-click.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "platform/Log.h"
#include "support/Pictures.h"
#include "tests/ini/TempDir.h"
#include "ui/dialogs/HistoryDlg.h"
#include "ui/dialogs/HistoryFile.h"

namespace {

// ParseHistoryLine needs at least four tab-separated fields (from, to, duration, date); a fifth is
// the missed flag, and anything after it is ignored. Going by the cases, "1" and "2x" mark a
// missed call while "0", "yes" or no flag do not; three fields, or no tab at all, give no entry.
TEST(HistoryFile, LinesReadAsFourFieldsAndAFlag) {
    struct Case {
        const char* line;
        bool loads;
        const char* from;
        const char* to;
        const char* duration;
        const char* date;
        bool missed;
    };
    const Case cases[] = {
        {"201\t305\t00:01:02\t03/04 10:11:12", true, "201", "305", "00:01:02", "03/04 10:11:12", false},
        {"201\t305\t00:00:00\t03/04 10:11:12\t1", true, "201", "305", "00:00:00", "03/04 10:11:12", true},
        {"201\t305\td\tt\t0\textra\tmore", true, "201", "305", "d", "t", false},
        {"201\t305\td\tt\t2x", true, "201", "305", "d", "t", true},
        {"201\t305\td\tt\tyes", true, "201", "305", "d", "t", false},
        {"\t305\t\tt", true, "", "305", "", "t", false},  // empty fields stay in place
        {"201\t305\t00:01:02", false, "", "", "", "", false},
        {"no tabs at all", false, "", "", "", "", false},
    };
    for (const Case& c : cases) {
        const std::optional<HistoryEntry> entry = ParseHistoryLine(c.line);
        ASSERT_EQ(entry.has_value(), c.loads) << c.line;
        if (!entry) continue;
        EXPECT_EQ(entry->from, c.from);
        EXPECT_EQ(entry->to, c.to);
        EXPECT_EQ(entry->duration, c.duration);
        EXPECT_EQ(entry->date, c.date);
        EXPECT_EQ(entry->missed, c.missed) << c.line;
    }
}

class HistoryLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetLogSink([this](int, const std::string& line) { logged.push_back(line); });
    }
    // Resetting the sink keeps later tests from logging into this fixture's vector after the
    // fixture is destroyed.
    void TearDown() override { platform::SetLogSink(nullptr); }
    TempDir dir;
    std::vector<std::string> logged;
};

TEST_F(HistoryLoadTest, NewestIsTheLastLineAndMalformedLinesAreSkippedWithALogLine) {
    const std::string path = dir.Write("history.txt",
                                       "100\t201\t00:00:10\t01/02 08:00:00\t0\r\n"
                                       "\r\n"
                                       "broken line\r\n"
                                       "201\tM\xfcller\t00:02:00\t01/02 09:00:00\r\n"  // Windows-1252
                                       "201\t300\t\t01/02 10:00:00\t1\r\n");
    // Of the five lines, the empty second one is dropped silently and the third, with no tabs, is
    // dropped with a log line; the three calls left come back newest first, so the file's last
    // line becomes history[0].
    const std::vector<HistoryEntry> history = LoadHistoryFile(path);
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].to, "300");
    EXPECT_TRUE(history[0].missed);
    // The Windows-1252 byte 0xFC in the file is read back as the UTF-8 pair C3 BC.
    EXPECT_EQ(history[1].to, "M\xc3\xbcller");
    EXPECT_EQ(history[2].from, "100");
    EXPECT_EQ(history[2].date, "01/02 08:00:00");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("line 3"), std::string::npos) << logged[0];
}

TEST_F(HistoryLoadTest, AMissingFileIsCreatedEmptyAndAnUnreadableOneGivesNothing) {
    const std::string path = dir.File("history.txt");
    // A missing file reads as no calls and is created empty, with read and write for the owner
    // only.
    EXPECT_TRUE(LoadHistoryFile(path).empty());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A missing folder is not created; like a folder in the file's place, it just gives an empty
    // list.
    EXPECT_TRUE(LoadHistoryFile(dir.File("no-such-folder/history.txt")).empty());
    EXPECT_TRUE(LoadHistoryFile(dir.path()).empty()) << "a folder in the file's place";
    EXPECT_EQ(HistoryFilePath("/home/u/.config/tevra"), "/home/u/.config/tevra/history.txt");
}

// Builds each test entry through the parser itself, with a fixed duration and date; the line
// always has five fields, so the optional is never empty when it is dereferenced.
HistoryEntry Call(const std::string& from, const std::string& to, bool missed = false) {
    return *ParseHistoryLine(from + "\t" + to + "\t00:03:25\t13/12 09:41:07\t" + (missed ? "1" : "0"));
}

class HistoryDlgTest : public ::testing::Test {
protected:
    std::unique_ptr<CHistoryDlg> Open(const std::vector<HistoryEntry>& history) {
        // The dialog gets "201" as the user's number: a call from it shows as Out and a call to it
        // as In, and every number the dialog asks to call is recorded in called.
        return std::make_unique<CHistoryDlg>(nullptr, history, "201",
                                             [this](const std::string& number) { called.push_back(number); }, nullptr);
    }
    static QStringList Row(QTreeWidget* list, int row) {
        QStringList texts;
        for (int c = 0; c < 5; ++c) texts << list->topLevelItem(row)->text(c);
        return texts;
    }
    std::vector<std::string> called;
};

TEST_F(HistoryDlgTest, RowsShowDirectionIconAndNoDurationForUnconnectedCalls) {
    // Row 0 is missed, so its duration column stays empty although the entry holds 00:03:25;
    // Reception still shows as In because the callee is 201.
    auto dialog = Open({Call("305", "201", true), Call("201", "0049301234567"), Call("Reception", "201")});
    QTreeWidget* list = dialog->List();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(Row(list, 0), QStringList({"305", "201", "", "13/12 09:41:07", "In"}));
    EXPECT_EQ(Row(list, 1), QStringList({"201", "0049301234567", "00:03:25", "13/12 09:41:07", "Out"}));
    EXPECT_EQ(Row(list, 2).last(), "In");
    EXPECT_FALSE(list->topLevelItem(0)->icon(0).isNull());
    EXPECT_EQ(list->headerItem()->text(3), "Date and Time");
    EXPECT_TRUE(dialog->RedialButton()->isEnabled());
    dialog->show();
    tevra::test::SavePicture(*dialog, "history-dialog");
}

TEST_F(HistoryDlgTest, OnlyIncomingCallsLeaveRedialOff) {
    // With no call from 201, missed or not, or no calls at all, Redial has nothing to dial.
    EXPECT_FALSE(Open({Call("305", "201"), Call("306", "201", true)})->RedialButton()->isEnabled());
    EXPECT_FALSE(Open({})->RedialButton()->isEnabled());
}

TEST_F(HistoryDlgTest, RedialCallsTheLatestOutgoingCallAndCloses) {
    // Entries are listed newest first, so the first outgoing one, to 400, is the latest; 500 is
    // older and is not called.
    auto dialog = Open({Call("305", "201"), Call("201", "400"), Call("201", "500")});
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    QTest::mouseClick(dialog->RedialButton(), Qt::LeftButton);
    EXPECT_EQ(called, std::vector<std::string>({"400"}));
    EXPECT_EQ(accepted.count(), 1);
}

TEST_F(HistoryDlgTest, DoubleClickCallsTheOtherParty) {
    auto dialog = Open({Call("305", "201"), Call("201", "400")});
    // Each double-click calls the party that is not 201: the caller 305 for the incoming row and
    // the callee 400 for the outgoing one.
    for (int row : {0, 1}) dialog->OnDoubleClick(dialog->List()->topLevelItem(row));
    EXPECT_EQ(called, std::vector<std::string>({"305", "400"}));

    // Through the mouse as well.
    called.clear();
    dialog = Open({Call("305", "201"), Call("201", "400")});
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    QTreeWidget* list = dialog->List();
    // A click at the centre of row 1 comes before the double-click at the same point; only the
    // callee of row 1 is called.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(1)).center());
    const QPoint at = list->visualItemRect(list->topLevelItem(1)).center();
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(called, std::vector<std::string>({"400"}));
}

}  // namespace

namespace {

// Calls that end while the program runs go into the file as they end.
class HistoryAppendTest : public ::testing::Test {
protected:
    // dir is declared before path, so it already exists when path is built from it.
    TempDir dir;
    std::string path = dir.File("history.txt");

    static HistoryEntry Ended(const std::string& from, const std::string& to, int64_t seconds, bool missed) {
        // Every call ends at the same fixed timestamp, so all of them share one date text.
        return HistoryEntry(from, to, seconds, 1700000000, missed);
    }
    static mode_t Mode(const std::string& file) {
        struct stat info {};
        // Keeps the special bits as well as the permissions, so 0600 only matches when none of
        // them is set; a file that cannot be stat'ed gives 0.
        return ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }
    size_t FilesInDir() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++n;
        return n;
    }
};

TEST_F(HistoryAppendTest, EachCallIsALineTheReaderReadsBackNewestFirst) {
    ASSERT_TRUE(AppendHistoryFile(path, Ended("201", "305", 65, false)));
    ASSERT_TRUE(AppendHistoryFile(path, Ended("306", "201", 0, true)));
    // A name from the network cannot add fields or lines, nor make the file
    // something other than UTF-8 (which would garble the calls before it).
    ASSERT_TRUE(AppendHistoryFile(path, Ended("Evil\tName\r\n1\t2\t3\t4", "201", 3, false)));
    ASSERT_TRUE(AppendHistoryFile(path, Ended("J\xc3\xbcrgen", "201", 3, false)));
    // This name is Windows-1252, and it is written as UTF-8, as the read-back below shows.
    ASSERT_TRUE(AppendHistoryFile(path, Ended("M\xfcller", "201", 3, false)));
    EXPECT_EQ(Mode(path), 0600u);

    std::vector<HistoryEntry> history = LoadHistoryFile(path);
    ASSERT_EQ(history.size(), 5u);
    EXPECT_EQ(history[0].from, "M\xc3\xbcller");
    EXPECT_EQ(history[1].from, "J\xc3\xbcrgen");
    history.erase(history.begin(), history.begin() + 2);
    // Each tab, CR and LF became one space, so the "\r\n" gave the two spaces after Name, and the
    // name stayed one field on one line.
    EXPECT_EQ(history[0].from, "Evil Name  1 2 3 4");
    EXPECT_EQ(history[0].to, "201");
    EXPECT_EQ(history[1].from, "306");
    EXPECT_TRUE(history[1].missed);
    const HistoryEntry made = Ended("201", "305", 65, false);
    EXPECT_EQ(history[2].from, "201");
    EXPECT_EQ(history[2].to, "305");
    EXPECT_EQ(history[2].duration, "00:01:05");
    EXPECT_EQ(history[2].date, made.date);
    EXPECT_FALSE(history[2].missed);
    // The oldest call, whose 65 seconds became 00:01:05, is the file's first line, ended by a bare
    // line feed and with the missed flag written as 0.
    EXPECT_EQ(TempDir::Read(path).substr(0, TempDir::Read(path).find('\n') + 1),
              "201\t305\t00:01:05\t" + made.date + "\t0\n");
}

// Files written before, by hand, by a crash or by the other platform's
// program: the new call is added and every old one still reads.
TEST_F(HistoryAppendTest, OlderFilesKeepTheirCallsAndTheirForm) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* firstOld;  // the oldest call's callee as read back
        const char* starts;    // the file's first bytes afterwards
    };
    // Each case writes the file anew and appends one call; firstOld is read at the end of the
    // list, where the oldest call is. The UTF-16 case is a two-byte mark plus eleven two-byte
    // characters, 24 bytes, in a line of only four fields whose callee is "3". The Windows-1252
    // file comes back starting in UTF-8, and the UTF-16 one still starts with its mark.
    const Case cases[] = {
        {"cut by a crash", "201\t300\t00:00:01\t01/02 10:00:00\t0\n201\t30", "300", "201"},
        {"windows lines", "201\t300\t00:00:01\t01/02 10:00:00\t0\r\n", "300", "201"},
        {"utf-16", std::string("\xff\xfe" "2\0" "0\0" "1\0" "\t\0" "3\0" "\t\0" "d\0" "\t\0" "t\0" "\r\0" "\n\0", 24),
         "3", "\xff\xfe"},
        {"windows-1252", "201\tM\xfcller\t00:00:01\t01/02 10:00:00\t0\n", "M\xc3\xbcller", "201\tM\xc3\xbcller"},
    };
    for (const Case& c : cases) {
        dir.Write("history.txt", c.bytes);
        ASSERT_TRUE(AppendHistoryFile(path, Ended("201", "J\xc3\xbcrgen", 5, false))) << c.name;
        const std::vector<HistoryEntry> history = LoadHistoryFile(path);
        ASSERT_GE(history.size(), 2u) << c.name;
        EXPECT_EQ(history.front().to, "J\xc3\xbcrgen") << c.name;
        EXPECT_EQ(history.back().to, c.firstOld) << c.name;
        const std::string bytes = TempDir::Read(path);
        EXPECT_EQ(bytes.substr(0, std::strlen(c.starts)), c.starts) << c.name;
        // Searching from offset 2 finds a mark only if the append wrote a second one.
        EXPECT_EQ(bytes.find("\xff\xfe", 2), std::string::npos) << c.name << ": one byte-order mark at most";
    }
    // The cut line stays a line of its own (skipped by the reader), never
    // glued to the new call.
    dir.Write("history.txt", "201\t300\t00:00:01\t01/02 10:00:00\t0\n201\t30");
    ASSERT_TRUE(AppendHistoryFile(path, Ended("201", "400", 5, false)));
    // These are the first call and the new one, with the cut line skipped.
    EXPECT_EQ(LoadHistoryFile(path).size(), 2u);
}

TEST_F(HistoryAppendTest, TheFileIsBoundedAndCutToTheNewestCalls) {
    for (int i = 0; i < 12; ++i) {
        // With limits of 5 and 3, a read after every append sees at most five calls.
        ASSERT_TRUE(AppendHistoryFile(path, Ended("201", std::to_string(i), i, false), 5, 3));
        EXPECT_LE(LoadHistoryFile(path).size(), 5u) << i;
    }
    const std::vector<HistoryEntry> history = LoadHistoryFile(path);
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.front().to, "11");
    // What remains are the newest calls, counting down from 11 without a gap.
    for (size_t i = 0; i < history.size(); ++i) EXPECT_EQ(history[i].to, std::to_string(11 - i));
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(FilesInDir(), 1u) << "no file is left beside it";
}

// A program killed while it rewrites the file (each call here cuts it)
// leaves the file whole, and once it starts again, nothing beside it but
// the user's own copy. The kill comes the moment a new name shows beside the
// file, or after a while.
TEST_F(HistoryAppendTest, AKillDuringARewriteLeavesNoTemporaryFileOnceStartedAgain) {
    constexpr size_t kRows = 20000;  // a rewrite long enough for kills to land in
    std::string calls;
    // The file starts with exactly kRows calls, and the child's limits of kRows make every append
    // cut it, so a rewrite is nearly always running.
    for (size_t i = 0; i < kRows; ++i) calls += FormatHistoryLine(Ended("201", std::to_string(i), 5, false));
    dir.Write("history.txt", calls);
    dir.Write("history.txt.backup", "the user's own copy");
    const std::set<std::string> expected{"history.txt", "history.txt.backup"};
    // A fixed seed makes the kill times, 5 to 44 milliseconds, the same from run to run.
    std::mt19937 random(49);
    for (int round = 0; round < 12; ++round) {
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            // The child appends until it is killed and never returns into the test.
            for (int i = 0;; ++i) AppendHistoryFile(path, Ended("202", std::to_string(i), 1, false), kRows, kRows);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5 + random() % 40);
        // The parent watches the folder and stops waiting once a name outside expected appears, or
        // at the deadline.
        for (bool seen = false; !seen && std::chrono::steady_clock::now() < deadline;)
            for (const auto& e : std::filesystem::directory_iterator(dir.path()))
                seen = seen || !expected.count(e.path().filename().string());
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);

        // Killed before or after a rewrite finishes, the file must read as exactly kRows calls,
        // since a finished rewrite also leaves kRows.
        EXPECT_EQ(LoadHistoryFile(path).size(), kRows) << "round " << round << ": the file is whole";
        // The folder is listed only after the load above, which is the start again that clears
        // what the killed rewrite left.
        std::set<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.insert(e.path().filename().string());
        EXPECT_EQ(files, expected) << "round " << round;
    }
}

// Only what a rewrite leaves is removed, at start and before the next cut:
// files a user keeps beside the history stay whatever their names, even
// names an older build's temporary files had or names close to the
// rewrite's own.
TEST_F(HistoryAppendTest, OnlyARewritesOwnLeftoverIsRemovedAndAUsersFilesBesideTheHistoryStay) {
    // The form of a rewrite's own leftover: the history file's name, tevra-rewrite-, a decimal
    // number, sixteen lowercase hex digits and .tmp.
    const std::string leftover = "history.txt.tevra-rewrite-4242-0123456789abcdef.tmp";
    // Each name near the end breaks that form in one place: a suffix after .tmp, uppercase hex, an
    // empty or non-decimal number, fifteen digits, an eleven-digit number, or another file's name.
    const std::set<std::string> users{
        "history.txt.Backup", "history.txt.copy01", "history.txt.2024Q4", "history.txt.backup", "history.txt.bak",
        "history.txt.old", "history.txt.Qx3vZa", "history.txt.tmp.Qx3vZa", "history.txt.tmp.backup",
        // Near the rewrite's own form, but not it.
        "history.txt.tevra-rewrite-4242-0123456789abcdef.tmp.keep",
        "history.txt.tevra-rewrite-4242-0123456789ABCDEF.tmp", "history.txt.tevra-rewrite--0123456789abcdef.tmp",
        "history.txt.tevra-rewrite-4242-0123456789abcde.tmp", "history.txt.tevra-rewrite-4x42-0123456789abcdef.tmp",
        "history.txt.tevra-rewrite-12345678901-0123456789abcdef.tmp",
        "calls.txt.tevra-rewrite-4242-0123456789abcdef.tmp"};
    dir.Write("history.txt", FormatHistoryLine(Ended("201", "305", 5, false)));
    for (const std::string& name : users) dir.Write(name, "the user's own file");
    std::set<std::string> expected = users;
    expected.insert("history.txt");
    auto files = [&] {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename().string());
        return names;
    };

    dir.Write(leftover, "what a killed rewrite left");
    // Loading counts as a start, so it removes the leftover and nothing else.
    EXPECT_EQ(LoadHistoryFile(path).size(), 1u);
    EXPECT_EQ(files(), expected) << "at start";

    dir.Write(leftover, "what a killed rewrite left");
    // With limits of 2 and 1 these appends cut the file, and the leftover written just before is
    // gone once they are done; the users' files stay unchanged.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(AppendHistoryFile(path, Ended("201", std::to_string(i), 5, false), 2, 1));
    EXPECT_EQ(LoadHistoryFile(path).size(), 2u);
    EXPECT_EQ(files(), expected) << "after rewrites";
    for (const std::string& name : users)
        EXPECT_EQ(TempDir::Read(dir.File(name)), "the user's own file") << name;
}

TEST_F(HistoryAppendTest, AFileOthersCouldReadBecomesPrivateAndAFolderIsRefused) {
    dir.Write("history.txt", "");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(AppendHistoryFile(path, Ended("201", "305", 1, false)));
    EXPECT_EQ(Mode(path), 0600u);
    // A folder in the file's place and a missing folder both make the append report failure.
    EXPECT_FALSE(AppendHistoryFile(dir.path(), Ended("201", "305", 1, false)));
    EXPECT_FALSE(AppendHistoryFile(dir.File("no-such-folder/history.txt"), Ended("201", "305", 1, false)));
}

}  // namespace
