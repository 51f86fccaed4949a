#pragma once
// The driver's sound: in-memory capture and playback devices that a
// thread drives from the monotonic clock. The microphone plays a sound file
// (looped) or a sine. The speaker's timeline runs from start-up; where
// recordings are kept, the mix of every playing call is recorded on it,
// silence included, so the moment of each event can be found in it, and
// each stream opened on the speaker (one per call) is also recorded on its
// own, from its opening on, until it is taken or closed. Without them
// nothing is kept, so a driver that runs for days or takes a flood of calls
// keeps its memory flat. The thread ticks only while a stream runs; in
// between, the timeline is brought up to date when it is read or a stream
// opens or starts, so an idle driver costs nothing.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/MemorySoundDevice.h"
#include "platform/SoundDevice.h"
#include "platform/Thread.h"

namespace console {

class RecordingPlaybackDevice;
class Timeline;
class WatchedDevice;

class ClockedAudio {
public:
    // input: 8 kHz mono samples to loop; when empty, a sine of toneHz
    // (silence when toneHz is 0). keepRecordings: the speaker's mix and
    // each stream's own track are kept for Recording and StreamRecording.
    ClockedAudio(std::vector<int16_t> input, double toneHz, bool keepRecordings = false);
    ~ClockedAudio();
    ClockedAudio(const ClockedAudio&) = delete;
    ClockedAudio& operator=(const ClockedAudio&) = delete;

    bool Start();
    void Stop();

    std::shared_ptr<platform::SoundDevice> CaptureDevice() const;
    std::shared_ptr<platform::SoundDevice> PlaybackDevice() const;
    // Milliseconds of speaker timeline so far; never waits for the clock.
    int64_t PositionMs() const;
    // The mix so far; empty unless recordings are kept.
    std::vector<int16_t> Recording();
    // The number of the speaker stream opened last (from 1; 0: none yet).
    int LastStream() const;
    // What stream `number` played so far (nothing unless recordings are
    // kept), and where on the timeline it began; false when that stream is
    // closed or unknown.
    bool StreamRecording(int number, std::vector<int16_t>& samples, int64_t& startMs);

private:
    void Run();

    std::vector<int16_t> input_;
    double toneHz_;
    std::shared_ptr<platform::MemorySoundDevice> capture_;
    std::shared_ptr<RecordingPlaybackDevice> playback_;
    std::shared_ptr<Timeline> timeline_;
    std::shared_ptr<WatchedDevice> watchedCapture_;
    std::shared_ptr<WatchedDevice> watchedPlayback_;
    platform::Thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> beginUs_{0};
};

}  // namespace console
