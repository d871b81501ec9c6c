// Helpers for the wave output and sink tests: synthetic sound frames from a
// pool that counts what comes back, the virtual clock and device, and the
// recording of what the virtual device played.
#pragma once

#include "TestSupport.h"

#include "framework/FrameOwner.h"
#include "framework/FrameQueue.h"
#include "framework/Frames.h"

#include <QUORMemory.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vptest {

constexpr MediaTime kAudioMs = 1'000'000;
constexpr MediaTime kAudioSecond = 1000 * kAudioMs;

// Frees what comes back and counts it.
class CountingPcmOwner : public FrameOwner<PcmFrame> {
public:
    void ReturnFrame(PcmFrame* frame) override {
        QUORFreeWithTracking(frame);
        returned.fetch_add(1);
    }
    std::atomic<int> returned{0};
};

// Value of channel c of sample i of a synthetic frame.
using SampleValue = std::function<int16_t(int channel, int64_t index)>;

inline int16_t Ramp(int channel, int64_t index) { return int16_t((index * 7 + channel * 1000) % 30000); }

// A frame of `count` samples; `first` is the index of its first sample in
// the whole sound. Count 0 makes a timestamp marker.
inline PcmFrame* MakePcmFrame(MediaTime timestamp, int channels, int count, int64_t first = 0,
                              const SampleValue& value = Ramp) {
    if (count == 0) channels = 0;
    size_t bytes = sizeof(PcmFrame) + size_t(channels) * size_t(count) * 2;
    auto* frame = static_cast<PcmFrame*>(QUOR_MALLOC(bytes, "PcmFrame"));
    frame->timestamp = timestamp;
    frame->sampleCount = count;
    frame->channels = channels;
    frame->samples = reinterpret_cast<int16_t*>(frame + 1);
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c) frame->samples[size_t(i) * channels + c] = value(c, first + i);
    return frame;
}

// The interleaved samples MakePcmFrame puts into `count` samples from `first`.
inline std::vector<int16_t> ExpectedSamples(int channels, int64_t first, int64_t count,
                                            const SampleValue& value = Ramp) {
    std::vector<int16_t> out;
    for (int64_t i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c) out.push_back(value(c, first + i));
    return out;
}

// Runs the test on the virtual clock with the virtual device forced, puts
// the engine's wave output settings back afterwards, and checks that no
// device is left open and no tracked memory is left behind.
class VirtualAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_memory.emplace();
        OrvanUseVirtualClock(true);
        OrvanWaveOutUseBackend(OrvanWaveOutBackend::Virtual);
    }
    void TearDown() override {
        OrvanWaveOutStopRecording();
        OrvanWaveOutSetVirtualCounterStart(0);
        OrvanWaveOutUseBackend(OrvanWaveOutBackend::Mapper);
        OrvanUseVirtualClock(false);
        EXPECT_EQ(OrvanWaveOutOpenDevices(), 0u);
        m_memory.reset();
    }

private:
    std::optional<TrackedMemoryCheck> m_memory;
};

// Advances the virtual clock in steps until the condition holds; false when
// it still does not after `limit` of virtual time.
inline bool AdvanceUntil(const std::function<bool()>& condition, MediaTime step = kAudioMs,
                         MediaTime limit = 600 * kAudioSecond) {
    for (MediaTime advanced = 0; advanced <= limit; advanced += step) {
        if (condition()) return true;
        OrvanAdvanceClock(step);
        std::this_thread::yield();
    }
    return condition();
}

}  // namespace vptest
