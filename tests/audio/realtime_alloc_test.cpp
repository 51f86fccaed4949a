// Read and Write run on the media threads every 20 ms: they must never
// allocate. The global allocator is replaced here to count allocations made
// by the armed thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "engine/media/ISoundCaptureImpl.h"
#include "engine/media/ISoundPlayerImpl.h"
#include "platform/MemorySoundDevice.h"

namespace {
thread_local bool armed = false;
thread_local long allocations = 0;
}  // namespace

// Our operator new hands out malloc'ed memory, so free is the matching release.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (armed) ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using platform::MemorySoundDevice;
using platform::SoundDirection;

// Read and Write, and the device callbacks behind them, here on a device that
// only runs at 48 kHz so the resampling adapter is on the path too.
TEST(RealTimePaths, ReadWriteAndTheDeviceCallbacksAllocateNothing) {
    const MemorySoundDevice::Options card{48000, false, 0};
    auto playDevice = std::make_shared<MemorySoundDevice>(SoundDirection::Playback, "card", card);
    auto captureDevice = std::make_shared<MemorySoundDevice>(SoundDirection::Capture, "mic", card);
    playDevice->SetRecording(false);
    auto player = ISoundPlayerImpl::CreateOn(playDevice);
    auto capture = ISoundCaptureImpl::Create(captureDevice);
    ASSERT_FALSE(player.IsEmpty());
    ASSERT_FALSE(capture.IsEmpty());
    ASSERT_TRUE(player->Start(0) && capture->Start(0));
    int16_t block[160] = {};
    // The test device sizes its own scratch buffer on first use.
    playDevice->AdvanceMs(100);
    captureDevice->AdvanceMs(100);
    long counted = 0;
    for (int k = 0; k < 2000; ++k) {
        // Device time moves unevenly so every drift rule gets its turn.
        const int step = (k / 100) % 3 == 0 ? 10 : ((k / 100) % 3 == 1 ? 20 : 40);
        if (k == 500) capture->StartTone(k % 16);
        if (k == 900) capture->StopTone();
        armed = true;
        allocations = 0;
        playDevice->AdvanceMs(step);
        captureDevice->AdvanceMs(step);
        player->Write(block, 20, 20LL * k);
        capture->Read(block, 20, 20LL * k);
        armed = false;
        counted += allocations;
    }
    EXPECT_EQ(counted, 0);
}

}  // namespace
