#include "engine/media/FilePlayerRegistry.h"

#include <vector>

#include "engine/media/FilePlayerImpl.h"
#include "platform/Log.h"
#include "platform/MonotonicClock.h"

FilePlayerRegistry& FilePlayerRegistry::Instance() {
    static FilePlayerRegistry registry;
    return registry;
}

FilePlayerRegistry::~FilePlayerRegistry() { ShutdownAll(); }

bool FilePlayerRegistry::Add(FilePlayerImpl* player) {
    MTObjects::CriticalSectionLock guard(section_);
    MTObjects::THolder<FilePlayerImpl> holder(player);
    map_.Set(&player->EventA(), holder);
    map_.Set(&player->EventB(), holder);
    if (handles_.Add(&player->EventA()) && handles_.Add(&player->EventB())) {
        wake_.Set();  // the thread sleeps until told: it must watch the new events
        return true;
    }
    // A player whose events are not watched would never be refilled nor
    // stopped by the thread: refuse it rather than report it playing.
    handles_.Remove(&player->EventA());
    handles_.Remove(&player->EventB());
    map_.Erase(&player->EventA());
    map_.Erase(&player->EventB());
    return false;
}

void FilePlayerRegistry::Remove(FilePlayerImpl* player) {
    MTObjects::CriticalSectionLock guard(section_);
    handles_.Remove(&player->EventA());
    handles_.Remove(&player->EventB());
    map_.Erase(&player->EventA());
    map_.Erase(&player->EventB());
    // The thread lets go of the player it holds for its wait.
    wake_.Set();
}

bool FilePlayerRegistry::IsRegistered(const FilePlayerImpl* player) const {
    auto* self = const_cast<FilePlayerImpl*>(player);
    return !map_.Find(&self->EventA()).IsNull();
}

int FilePlayerRegistry::PlayerCount() const { return map_.Count() / 2; }

void FilePlayerRegistry::StopAll() {
    // Each player needs at most two Stops to leave; the bound only guards
    // against a player that never does.
    for (int round = 0; round < 4 * static_cast<int>(platform::HandleList::kMaxHandles) + 4; ++round) {
        MTObjects::THolder<FilePlayerImpl> player = map_.At(0);
        if (player.IsEmpty()) return;
        player->Stop();
    }
    platform::Log(1, "* stopAllPlayers() - players still registered\n");
}

bool FilePlayerRegistry::SetDevices(std::shared_ptr<platform::SoundDevice> playback,
                                    std::shared_ptr<platform::SoundDevice> ring) {
    std::lock_guard life(lifeLock_);
    StopAll();
    StopThread();
    {
        std::lock_guard guard(deviceLock_);
        playback_ = std::move(playback);
        ring_ = std::move(ring);
    }
    StartThread();
    return true;
}

void FilePlayerRegistry::ShutdownAll() {
    std::lock_guard life(lifeLock_);
    StopAll();
    StopThread();
    std::shared_ptr<platform::SoundDevice> playback, ring;
    {
        std::lock_guard guard(deviceLock_);
        playback.swap(playback_);
        ring.swap(ring_);
    }
}

std::shared_ptr<platform::SoundDevice> FilePlayerRegistry::PlaybackDevice() const {
    std::lock_guard guard(deviceLock_);
    return playback_;
}

std::shared_ptr<platform::SoundDevice> FilePlayerRegistry::RingDevice() const {
    std::lock_guard guard(deviceLock_);
    return ring_;
}

void FilePlayerRegistry::StartThread() {
    stop_.store(false);
    thread_.Start("FilePlayer", [this] { NotifyThread(); });
}

void FilePlayerRegistry::StopThread() {
    if (!thread_.Running()) return;
    stop_.store(true);
    wake_.Set();
    thread_.Join();
    stop_.store(false);
}

void FilePlayerRegistry::NotifyThread() {
    std::vector<platform::Waitable*> handles;
    std::vector<platform::Waitable*> waitables;
    std::vector<MTObjects::THolder<FilePlayerImpl>> players;
    handles.reserve(platform::HandleList::kMaxHandles);
    waitables.reserve(platform::HandleList::kMaxHandles + 1);
    players.reserve(platform::HandleList::kMaxHandles + 1);
    while (!stop_.load()) {
        handles_.CopyTo(handles);
        waitables.clear();
        players.clear();
        waitables.push_back(&wake_);
        players.emplace_back();
        // Each watched event is waited on only while its player is held, so a
        // player that is stopped and released meanwhile cannot free the
        // event under the wait.
        for (platform::Waitable* handle : handles) {
            MTObjects::THolder<FilePlayerImpl> player = map_.Find(handle);
            if (player.IsNull()) continue;
            waitables.push_back(handle);
            players.push_back(std::move(player));
        }
        // No time-out: with nothing playing the thread sleeps until a player
        // registers, one leaves, or the thread is stopped.
        const int index = platform::WaitForAny(waitables, -1);
        if (index == -2) platform::SleepMs(10);
        if (index < 1) continue;
        for (size_t i = static_cast<size_t>(index); i < waitables.size(); ++i) {
            if (static_cast<int>(i) != index && !waitables[i]->TryConsume()) continue;
            if (!players[i].IsEmpty()) players[i]->FillHalf(waitables[i]);
        }
    }
    players.clear();
}
