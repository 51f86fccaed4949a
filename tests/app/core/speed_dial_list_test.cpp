// speeddials.ini: loading counted entries, saving over a longer list, key
// names, the bound on NumEntries, and reads while another thread reloads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/core/SpeedDialList.h"
#include "platform/IniFile.h"
#include "platform/Log.h"
#include "tests/ini/TempDir.h"

namespace {

using Entries = std::vector<SpeedDialList::Entry>;

class SpeedDialListTest : public ::testing::Test {
protected:
    // Log lines are caught under logLock, because Load can log on another thread in the reload
    // test.
    void SetUp() override {
        platform::SetLogSink([this](int, const std::string& line) {
            std::lock_guard guard(logLock);
            logged.push_back(line);
        });
    }
    void TearDown() override { platform::SetLogSink(nullptr); }
    // WriteFile returns the path of speeddials.ini inside the temporary folder.
    std::string WriteFile(const std::string& text) { return dir.Write(SpeedDialList::kFileName, text); }
    Entries LoadEntries() {
        list.Load(SpeedDialList::kFileName);
        return list.GetEntries();
    }

    TempDir dir;
    // dir is declared before list, so it is already built when dir.path() is read here.
    SpeedDialList list{dir.path()};
    std::mutex logLock;
    std::vector<std::string> logged;
};

TEST_F(SpeedDialListTest, CountedEntriesLoadEvenWhenTheirKeysAreMissing) {
    WriteFile("[SpeedDials]\nNumEntries=3\nName0000=Reception\nNumber0000=200\nName0003=beyond the count\n");
    // NumEntries decides how many entries load. Counted keys that are missing give empty entries,
    // and Name0003 lies past the count and is ignored.
    EXPECT_EQ(LoadEntries(), Entries({{"Reception", "200"}, {"", ""}, {"", ""}}));
    EXPECT_EQ(list.GetPath(), dir.File("speeddials.ini"));
}

TEST_F(SpeedDialListTest, ACountThatIsNotPositiveLoadsNothing) {
    // A zero, negative, non-numeric, empty or absent count loads nothing and replaces the old
    // entries with an empty list.
    for (const char* count : {"NumEntries=0\n", "NumEntries=-4\n", "NumEntries=many\n", "NumEntries=\n", ""}) {
        list.SetEntries({{"old", "1"}});
        WriteFile(std::string("[SpeedDials]\n") + count + "Name0000=A\nNumber0000=1\n");
        EXPECT_TRUE(LoadEntries().empty()) << count;
    }
    std::remove(dir.File(SpeedDialList::kFileName).c_str());
    list.SetEntries({{"old", "1"}});
    EXPECT_TRUE(LoadEntries().empty()) << "no file";
}

// Save writes NumEntries and the current keys only. Name0004 from the longer list stays in the
// file, and Load does not read it because the count is now 2.
TEST_F(SpeedDialListTest, SavingFewerEntriesKeepsTheOldKeysBehindTheCount) {
    list.SetEntries({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}});
    ASSERT_TRUE(list.Save(SpeedDialList::kFileName));
    list.SetEntries({{"x", "9"}, {"y", "8"}});
    ASSERT_TRUE(list.Save(SpeedDialList::kFileName));
    const std::string path = dir.File(SpeedDialList::kFileName);
    EXPECT_EQ(platform::IniReadString(path, "SpeedDials", "NumEntries", ""), "2");
    EXPECT_EQ(platform::IniReadString(path, "SpeedDials", "Name0004", ""), "e");
    EXPECT_EQ(LoadEntries(), Entries({{"x", "9"}, {"y", "8"}}));
}

TEST_F(SpeedDialListTest, KeysCarryAtLeastFourDigits) {
    // The index is zero-padded to four digits and grows wider past 9999, so 10000 gives
    // "Name10000".
    EXPECT_EQ(SpeedDialList::NameKey(0), "Name0000");
    EXPECT_EQ(SpeedDialList::NumberKey(10), "Number0010");
    EXPECT_EQ(SpeedDialList::NameKey(10000), "Name10000");

    Entries eleven;
    for (int i = 0; i <= 10; ++i) eleven.push_back({"n" + std::to_string(i), std::to_string(200 + i)});
    list.SetEntries(eleven);
    ASSERT_TRUE(list.Save(SpeedDialList::kFileName));
    const std::string text = TempDir::Read(dir.File(SpeedDialList::kFileName));
    EXPECT_NE(text.find("Name0010=n10\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Number0010=210\n"), std::string::npos) << text;
    list.Clear();
    EXPECT_EQ(LoadEntries(), eleven);

    // Name1000 and Name10000 are distinct keys, so entry 1000 and entry 10000 load separately.
    WriteFile("[SpeedDials]\nNumEntries=10001\nName10000=last\nNumber10000=999\nName1000=not the last\n");
    const Entries loaded = LoadEntries();
    ASSERT_EQ(loaded.size(), 10001u);
    EXPECT_EQ(loaded[10000], (SpeedDialList::Entry{"last", "999"}));
    EXPECT_EQ(loaded[1000].name, "not the last");
}

TEST_F(SpeedDialListTest, GetEntryRefusesIndicesOutsideTheList) {
    list.SetEntries({{"a", "1"}, {"b", "2"}});
    std::string name = "keep", number = "keep";
    // An index outside the list returns false and leaves both outputs as they were.
    EXPECT_FALSE(list.GetEntry(-1, name, number));
    EXPECT_FALSE(list.GetEntry(2, name, number));
    EXPECT_EQ(name + number, "keepkeep");
    EXPECT_TRUE(list.GetEntry(1, name, number));
    EXPECT_EQ(name + number, "b2");
}

TEST_F(SpeedDialListTest, AHugeCountIsCappedWithALogLineAndLongValuesAreCut) {
    // A count beyond int range is capped at kMaxEntries with exactly one log line, and a
    // 2500-character name is cut to kMaxValueChars.
    WriteFile("[SpeedDials]\nNumEntries=2147483647999\nName0000=" + std::string(2500, 'x') + "\n");
    const Entries entries = LoadEntries();
    ASSERT_EQ(entries.size(), static_cast<size_t>(SpeedDialList::kMaxEntries));
    EXPECT_EQ(entries[0].name.size(), SpeedDialList::kMaxValueChars);
    std::lock_guard guard(logLock);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("NumEntries"), std::string::npos) << logged[0];
}

TEST_F(SpeedDialListTest, ValuesThatCannotBeStoredDoNotLoseTheFile) {
    // Line breaks cannot be stored in an INI value, so newline and carriage return come back as
    // spaces.
    list.SetEntries({{"two\nlines", "1\r2"}, {"ok", "3"}});
    ASSERT_TRUE(list.Save(SpeedDialList::kFileName));
    EXPECT_EQ(LoadEntries(), Entries({{"two lines", "1 2"}, {"ok", "3"}}));

    // A list whose folder does not exist fails to save and logs why.
    SpeedDialList nowhere(dir.File("missing-folder"));
    EXPECT_FALSE(nowhere.Save(SpeedDialList::kFileName));
    std::lock_guard guard(logLock);
    EXPECT_FALSE(logged.empty());
}

TEST_F(SpeedDialListTest, ReadersSeeWholeListsWhileAnotherThreadReloads) {
    // One thread reloads 50 entries while this thread sets a single entry; each read should see
    // one whole list, either 1 or 50 entries.
    WriteFile("[SpeedDials]\nNumEntries=50\n");
    std::atomic<bool> stop{false};
    std::thread presence([&] {
        for (int i = 0; i < 200; ++i) list.Load(SpeedDialList::kFileName);
        stop = true;
    });
    while (!stop) {
        list.SetEntries({{"a", "1"}});
        const int count = list.GetCount();
        EXPECT_TRUE(count == 1 || count == 50) << count;
        std::string name, number;
        // The result is not checked here: the list may change between GetCount and GetEntry, and
        // an index past the end only returns false.
        list.GetEntry(count - 1, name, number);
    }
    presence.join();
}

}  // namespace
