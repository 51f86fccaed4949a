#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SipTestPeers.h"
#include "tunnel/bridge/StateFile.h"
#include "tunnel/bridge/StateFileWriter.h"

using namespace tunnel;

namespace {

// The writer's snapshot of what the tests keep: "v" and the number of
// changes so far, taken under `lock`; nothing when there was no change since
// the last one taken.
StateFileWriter::Snapshot VersionSnapshot(std::mutex& lock, const int& version, int& snapped) {
    return [&lock, &version, &snapped]() -> std::optional<std::string> {
        std::lock_guard guard(lock);
        if (snapped == version) return std::nullopt;
        snapped = version;
        return "v" + std::to_string(version);
    };
}

}  // namespace

// Written whole over the last version, read back; a copy left by a write
// that was cut short goes, and what is no small regular file is refused
// with a reason rather than read.
TEST(StateFile, IsWrittenWholeAndReadOnlyWhenItIsASmallRegularFile) {
    const std::string dir = siptest::MakeTempDir();
    const std::string path = dir + "/kept";
    std::string why;
    EXPECT_FALSE(ReadStateFile(path, 100, why));
    EXPECT_EQ(why, "");  // no file yet: nothing to say

    ASSERT_TRUE(WriteStateFile(path, "first\n", &why)) << why;
    ASSERT_TRUE(WriteStateFile(path, "second\n", &why)) << why;
    EXPECT_EQ(ReadStateFile(path, 100, why).value_or("?"), "second\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));

    std::ofstream(path + ".new") << "half a write";  // the service was killed while writing
    EXPECT_EQ(ReadStateFile(path, 100, why).value_or("?"), "second\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));

    struct Case {
        const char* name;
        std::string path;
    };
    std::ofstream(dir + "/large") << std::string(101, 'x');
    std::filesystem::create_directory(dir + "/folder");
    std::filesystem::create_symlink(path, dir + "/link");
    ::mkfifo((dir + "/fifo").c_str(), 0600);
    for (const Case& c : {Case{"larger than allowed", dir + "/large"}, Case{"a folder", dir + "/folder"},
                          Case{"a symbolic link", dir + "/link"}, Case{"a pipe", dir + "/fifo"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ReadStateFile(c.path, 100, why));
        EXPECT_NE(why, "");
    }
    // A folder that cannot take the file: the old one stays, and why is told.
    ::chmod(dir.c_str(), 0500);
    if (::geteuid() != 0) {
        EXPECT_FALSE(WriteStateFile(path, "third\n", &why));
        EXPECT_NE(why, "");
        EXPECT_EQ(ReadStateFile(path, 100, why).value_or("?"), "second\n");
    }
    ::chmod(dir.c_str(), 0700);
    EXPECT_FALSE(WriteStateFile(dir + "/missing/kept", "x", &why));
    EXPECT_NE(why, "");
    std::filesystem::remove_all(dir);
}

TEST(StateFile, NamesOfBridgesAreSafeFileNames) {
    EXPECT_EQ(BridgeStateFileName(6090, "TevraVoipClient", "instance"), "bridge-6090-TevraVoipClient.instance");
    EXPECT_EQ(BridgeStateFileName(7000, "../a b/c", "contacts"), "bridge-7000-%2E%2E%2Fa%20b%2Fc.contacts");
}

// Whatever a write cut short, or someone, left under the copy's name, later
// writes still succeed; the copies of cut writes go with the next read.
TEST(StateFile, WhatIsLeftBesideTheFileNeverStopsALaterWrite) {
    struct Case {
        const char* name;
        std::function<void(const std::string& copy)> leave;
    } cases[] = {
        {"a file", [](const std::string& copy) { std::ofstream(copy) << "half a write"; }},
        {"an empty folder", [](const std::string& copy) { std::filesystem::create_directory(copy); }},
        {"a folder with a file in it",
         [](const std::string& copy) {
             std::filesystem::create_directory(copy);
             std::ofstream(copy + "/x") << "x";
         }},
        {"a link to nowhere", [](const std::string& copy) { std::filesystem::create_symlink("/nonexistent/x", copy); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = siptest::MakeTempDir();
        const std::string path = dir + "/kept";
        c.leave(path + ".new");
        std::string why;
        for (const char* text : {"first\n", "second\n"}) EXPECT_TRUE(WriteStateFile(path, text, &why)) << why;
        EXPECT_EQ(ReadStateFile(path, 100, why).value_or("?"), "second\n") << why;
        std::filesystem::remove_all(dir);
    }
    const std::string dir = siptest::MakeTempDir();
    const std::string path = dir + "/kept";
    std::string why;
    ASSERT_TRUE(WriteStateFile(path, "kept\n", &why)) << why;
    std::ofstream(path + ".new-Ab12Cd") << "half a write";
    std::ofstream(dir + "/other.new-Ab12Cd") << "another file's";
    EXPECT_EQ(ReadStateFile(path, 100, why).value_or("?"), "kept\n");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "other.new-Ab12Cd"}));
    std::filesystem::remove_all(dir);
}

// The writer's thread takes what is to be kept when it gets to write: what
// changes while a write hangs goes in one write after it; a change that may
// wait is written at most once an interval, one that may not a gap after the
// last write, and stop() writes what is still pending.
TEST(StateFileWriter, ChangesComeTogetherAndWhatIsPendingIsWrittenAtTheEnd) {
    std::mutex lock;
    std::condition_variable changed;
    int version = 0, snapped = 0;
    bool held = false;
    std::vector<std::string> written;
    auto change = [&] {
        std::lock_guard guard(lock);
        ++version;
    };
    auto waitForWrites = [&](size_t count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return written.size() >= count; });
    };
    StateFileWriter writer(
        "kept", VersionSnapshot(lock, version, snapped), nullptr,
        [&](const std::string&, const std::string& text, std::string*) {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return !held; });
            written.push_back(text);
            changed.notify_all();
            return true;
        },
        std::chrono::hours(1));

    change();
    writer.writeLater();  // nothing written yet: at once
    ASSERT_TRUE(waitForWrites(1));
    change();
    writer.writeLater();  // within the interval: waits for it, or for the end
    change();
    {
        std::lock_guard guard(lock);
        held = true;
    }
    writer.writeSoon();
    for (int i = 0; i < 20; ++i) {
        change();
        writer.writeSoon();
    }
    {
        std::lock_guard guard(lock);
        held = false;
    }
    changed.notify_all();
    ASSERT_TRUE(waitForWrites(2));
    change();
    writer.writeLater();
    writer.stop();
    writer.writeSoon();  // after the end: nothing
    std::lock_guard guard(lock);
    ASSERT_GE(written.size(), 3u);
    EXPECT_LE(written.size(), 4u) << "one write for each change";
    EXPECT_EQ(written.front(), "v1");
    EXPECT_EQ(written.back(), "v24");
}

// A stream of changes that must be kept (500 new phones a second for two
// seconds, on a clock the test moves) writes the file at most once a gap
// whatever the rate, not once each; once the stream has stopped for longer
// than the gap, the next change is written at once, with the clock standing
// still.
TEST(StateFileWriter, AStreamOfChangesIsWrittenAtMostOnceAGapAndTheFirstAfterAQuietSpellAtOnce) {
    using namespace std::chrono_literals;
    using Time = std::chrono::steady_clock::time_point;
    constexpr auto kGap = 250ms;
    std::mutex lock;
    std::condition_variable changed;
    int version = 0, snapped = 0;
    Time now{};
    std::vector<std::pair<Time, std::string>> writes;
    int readsSinceWrite = 0;  // the writer reads the clock once a write is done
    auto change = [&](std::chrono::milliseconds later) {
        {
            std::lock_guard guard(lock);
            now += later;
            ++version;
        }
    };
    // Until one more write than when called, read under the writer's lock.
    auto waitForAnotherWrite = [&](std::chrono::milliseconds patience) {
        std::unique_lock guard(lock);
        const size_t count = writes.size() + 1;
        return changed.wait_for(guard, patience, [&] { return writes.size() >= count; });
    };
    // Until the latest change is written and the writer done with it.
    auto waitForLatest = [&](std::chrono::milliseconds patience) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, patience, [&] {
            return !writes.empty() && writes.back().second == "v" + std::to_string(version) && readsSinceWrite > 0;
        });
    };
    StateFileWriter writer(
        "kept", VersionSnapshot(lock, version, snapped), nullptr,
        [&](const std::string&, const std::string& text, std::string*) {
            std::lock_guard guard(lock);
            writes.emplace_back(now, text);
            readsSinceWrite = 0;
            return true;
        },
        1s, kGap,
        [&] {
            std::lock_guard guard(lock);
            ++readsSinceWrite;
            changed.notify_all();
            return now;
        });

    change(0ms);
    writer.writeSoon();
    ASSERT_TRUE(waitForLatest(10s)) << "the first change was not written at once";
    // Each change is given a moment to be written, as a writer that keeps
    // no gap would write it.
    for (int i = 0; i < 1000; ++i) {
        change(2ms);
        writer.writeSoon();
        waitForAnotherWrite(1ms);
    }
    {
        std::lock_guard guard(lock);
        EXPECT_LE(writes.size(), 1u + 2000ms / kGap) << "written " << writes.size() << " times in 2 s";
        auto closest = std::chrono::steady_clock::duration::max();
        for (size_t i = 1; i < writes.size(); ++i) closest = std::min(closest, writes[i].first - writes[i - 1].first);
        EXPECT_GE(closest, kGap);
    }
    // Time goes on (a write under way when it moves ends later) until what
    // the stream left is written.
    bool settled = false;
    for (int i = 0; i < 100 && !settled; ++i) {
        change(kGap);
        writer.writeSoon();
        settled = waitForLatest(100ms);
    }
    ASSERT_TRUE(settled);
    // A quiet spell, then one change: the clock stands still until it is written.
    change(kGap + 1ms);
    writer.writeSoon();
    ASSERT_TRUE(waitForLatest(10s)) << "the first change after a quiet spell waited";
    std::lock_guard guard(lock);
    EXPECT_EQ(writes.back().first, now);
}
