#pragma once
// Keeps one state file up to date from a thread of its own, so that whoever
// asks for a write (a tunnel's reader, which carries the calls' media too)
// never waits on the disk. Asks coalesce: the thread takes a snapshot of what
// is to be kept when it gets to write, so a burst of changes costs a few
// writes, not one each. A change that must be kept at once is written at
// once after a quiet spell, and otherwise a gap after the write before it
// ends, so that a stream of such changes (phones registering by the
// hundred) writes the whole file a few times a second at most, not back to
// back; one that may wait is written at most once an interval. stop()
// writes what is still pending and ends the thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tunnel {

class StateFileWriter {
public:
    // How a text becomes the file (WriteStateFile, or a test's stand-in).
    using Write = std::function<bool(const std::string& path, const std::string& text, std::string* why)>;
    // The file's text as of now; nothing when it has not changed since the
    // last snapshot.
    using Snapshot = std::function<std::optional<std::string>()>;
    // Told why a write failed; the file keeps what it had.
    using Failed = std::function<void(const std::string& why)>;
    // The time the writer goes by (the steady clock, or a test's).
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    StateFileWriter(std::string path, Snapshot snapshot, Failed failed, Write write,
                    std::chrono::milliseconds interval = std::chrono::seconds(1),
                    std::chrono::milliseconds gap = std::chrono::milliseconds(250),
                    Clock clock = &std::chrono::steady_clock::now);
    ~StateFileWriter();
    StateFileWriter(const StateFileWriter&) = delete;
    StateFileWriter& operator=(const StateFileWriter&) = delete;

    // A change worth keeping at once.
    void writeSoon();
    // A change that can wait for the interval.
    void writeLater();
    // Writes what is pending and ends the thread; asks after it are ignored.
    void stop();

private:
    void run();
    // Whether there was anything to write.
    bool writeNow();

    const std::string path_;
    const Snapshot snapshot_;
    const Failed failed_;
    const Write write_;
    const std::chrono::milliseconds interval_;
    const std::chrono::milliseconds gap_;
    const Clock clock_;

    std::mutex lock_;
    std::condition_variable wake_;
    bool soon_ = false;
    bool later_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point lastWrite_;
    std::mutex stopLock_;  // one stop() joins the thread
    std::thread thread_;
};

}  // namespace tunnel
