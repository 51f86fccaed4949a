#include "tunnel/bridge/StateFileWriter.h"

#include <utility>

namespace tunnel {

StateFileWriter::StateFileWriter(std::string path, Snapshot snapshot, Failed failed, Write write,
                                 std::chrono::milliseconds interval)
    : path_(std::move(path)),
      snapshot_(std::move(snapshot)),
      failed_(std::move(failed)),
      write_(std::move(write)),
      interval_(interval),
      lastWrite_(std::chrono::steady_clock::now() - interval),  // the first change that may wait need not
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
        if (!soon_ && wake_.wait_until(lock, lastWrite_ + interval_, [&] { return stopping_ || soon_; }) &&
            stopping_)
            break;
        soon_ = later_ = false;
        lock.unlock();
        writeNow();
        lock.lock();
        lastWrite_ = std::chrono::steady_clock::now();
    }
    lock.unlock();
    writeNow();  // what changed since the last write, whatever it was
}

void StateFileWriter::writeNow() {
    std::optional<std::string> text = snapshot_();
    if (!text) return;
    std::string why;
    if (!write_(path_, *text, &why) && failed_) failed_(why);
}

}  // namespace tunnel
