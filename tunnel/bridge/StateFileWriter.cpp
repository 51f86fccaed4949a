#include "tunnel/bridge/StateFileWriter.h"

#include <algorithm>
#include <utility>

namespace tunnel {

StateFileWriter::StateFileWriter(std::string path, Snapshot snapshot, Failed failed, Write write,
                                 std::chrono::milliseconds interval, std::chrono::milliseconds gap, Clock clock)
    : path_(std::move(path)),
      snapshot_(std::move(snapshot)),
      failed_(std::move(failed)),
      write_(std::move(write)),
      interval_(interval),
      gap_(std::min(gap, interval)),
      clock_(std::move(clock)),
      lastWrite_(clock_() - interval),  // the first change need not wait
      thread_([this] { run(); }) {}

StateFileWriter::~StateFileWriter() { stop(); }

void StateFileWriter::writeSoon() {
    {
        std::lock_guard guard(lock_);
        if (stopping_) return;
        soon_ = true;
    }
    wake_.notify_one();
}

void StateFileWriter::writeLater() {
    {
        std::lock_guard guard(lock_);
        if (stopping_) return;
        later_ = true;
    }
    wake_.notify_one();
}

void StateFileWriter::stop() {
    std::lock_guard stopping(stopLock_);
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void StateFileWriter::run() {
    std::unique_lock lock(lock_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || soon_ || later_; });
        if (stopping_) break;
        // A change that must be kept may come while one that may wait
        // waits: it shortens the wait.
        const auto due = [&] { return lastWrite_ + (soon_ ? gap_ : interval_); };
        for (auto now = clock_(); !stopping_ && now < due(); now = clock_()) wake_.wait_for(lock, due() - now);
        if (stopping_) break;
        soon_ = later_ = false;
        lock.unlock();
        const bool wrote = writeNow();
        lock.lock();
        if (wrote) lastWrite_ = clock_();  // the gap runs from the end of a write, however long it took
    }
    lock.unlock();
    writeNow();  // what changed since the last write, whatever it was
}

bool StateFileWriter::writeNow() {
    std::optional<std::string> text = snapshot_();
    if (!text) return false;
    std::string why;
    if (!write_(path_, *text, &why) && failed_) failed_(why);
    return true;
}

}  // namespace tunnel
