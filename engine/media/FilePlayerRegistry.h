#pragma once
// The players that are playing, and the one notification thread that refills
// their buffers when a half has been played; with nothing playing it sleeps
// until a player registers. Also keeps the process-wide playback and ring devices.
#include <atomic>
#include <memory>
#include <mutex>

#include "engine/mtobjects/CriticalSection.h"
#include "engine/mtobjects/LockedMap.h"
#include "platform/HandleList.h"
#include "platform/SoundDevice.h"
#include "platform/Thread.h"
#include "platform/Waitable.h"

class FilePlayerImpl;

class FilePlayerRegistry {
public:
    static FilePlayerRegistry& Instance();
    ~FilePlayerRegistry();

    // Registers both half events of a playing player. False when the events
    // cannot be watched (the handle list is full); nothing stays registered then.
    bool Add(FilePlayerImpl* player);
    void Remove(FilePlayerImpl* player);
    bool IsRegistered(const FilePlayerImpl* player) const;
    int PlayerCount() const;

    // Stops every player until none is left registered.
    void StopAll();
    // Stops every player, restarts the notification thread and keeps the new
    // devices (either may be null).
    bool SetDevices(std::shared_ptr<platform::SoundDevice> playback, std::shared_ptr<platform::SoundDevice> ring);
    // Stops every player and the thread and lets go of both devices.
    void ShutdownAll();

    // Copies taken under the lock: whoever holds one keeps that device alive
    // even when it is replaced meanwhile.
    std::shared_ptr<platform::SoundDevice> PlaybackDevice() const;
    std::shared_ptr<platform::SoundDevice> RingDevice() const;

    // Wakes the thread so it takes up the registered players again.
    void Wake() { wake_.Set(); }

private:
    FilePlayerRegistry() = default;
    void StopThread();
    void StartThread();
    void NotifyThread();

    MTObjects::LockedMap<platform::Waitable*, FilePlayerImpl> map_;
    MTObjects::CriticalSection section_;
    platform::HandleList handles_;
    platform::Thread thread_;
    std::atomic<bool> stop_{false};
    platform::Event wake_;
    // The thread is stopped and started by one caller at a time: the window's
    // thread and the SIP thread (a device lost in a call) both set devices,
    // and two at once left the thread waiting with no stop to see and its
    // joiner waiting for it.
    std::mutex lifeLock_;
    mutable std::mutex deviceLock_;
    std::shared_ptr<platform::SoundDevice> playback_;
    std::shared_ptr<platform::SoundDevice> ring_;
};
