#include "TestFrames.h"
#include "TestSupport.h"
#include "VorbisTestHarness.h"

#include "decode/VorbisPcm.h"
#include "framework/MediaFactories.h"

#include <QUORMemory.h>

#include <cmath>

using namespace vptest;

namespace {

const VorbisStream& StereoStream() {
    static const VorbisStream stream = EncodeVorbis(2, 44100, 44100, LeftTone);
    return stream;
}

double Energy(const std::vector<PcmOut>& frames, int channel) {
    double sum = 0;
    for (const PcmOut& f : frames)
        for (int32_t i = 0; i < f.sampleCount; ++i) {
            const double v = f.samples[size_t(i) * f.channels + channel];
            sum += v * v;
        }
    return sum;
}

}  // namespace

TEST(VorbisDecoder, FloatToInt16) {
    const struct { float in; int16_t out; } cases[] = {
        {1.0f, 32767}, {-1.0f, -32766}, {0.0f, 0},       {1.5f, 32767},  {-2.0f, -32768},
        {0.5f, 16384}, {-0.5f, -16383}, {1e30f, 32767}, {-1e30f, -32768}, {std::nanf(""), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(VorbisSampleToInt16(c.in), c.out) << c.in;

    const float left[] = {1.0f, 0.0f, -1.0f};
    const float right[] = {-2.0f, 0.5f, 1.5f};
    const float* channels[] = {left, right};
    int16_t out[6];
    InterleaveVorbisPcm(channels, 2, 3, out);
    EXPECT_EQ(std::vector<int16_t>(out, out + 6), (std::vector<int16_t>{32767, -32768, 0, 16384, -32766, 32767}));
}

// Every failure before decoding can start leaves error 1, no thread and an
// output that never delivers; destruction clears only what was set up.
TEST(VorbisDecoder, InitialisationFailures) {
    const VorbisStream& stream = StereoStream();
    enum Damage { kNotVorbis, kBadMagic, kMissing, kSwapped, kZeroRate };
    const struct { Damage damage; int header; int32_t stage; } cases[] = {
        {kNotVorbis, 0, 0}, {kBadMagic, 0, 1}, {kBadMagic, 1, 1}, {kBadMagic, 2, 1},
        {kMissing, 1, 1},   {kSwapped, 1, 1},  {kZeroRate, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "damage " << c.damage << " header " << c.header);
        TrackedMemoryCheck memory;
        AudioMetadata metadata;
        FillVorbisMetadata(stream, metadata);
        Bytes header = stream.headers[c.header];
        switch (c.damage) {
            case kNotVorbis: metadata.codec = AudioCodec_Unsupported; break;
            case kBadMagic: header[3] ^= 0x20; break;
            case kMissing: header.clear(); break;
            case kSwapped: header = stream.headers[2]; break;
            // The identification header's rate, bytes 12 to 15.
            case kZeroRate: std::fill(header.begin() + 12, header.begin() + 16, 0); break;
        }
        metadata.codecData[c.header].Assign(header.data(), uint32_t(header.size()), "test/codec data");

        EncodedFrameQueue input(kFrameQueueUnlimited);
        const uint64_t threadsBefore = OrvanTrackedAllocationsForTag("QuorThread::params");
        {
            VorbisDecoder decoder(&metadata, &input);
            EXPECT_EQ(decoder.GetError(), 1);
            EXPECT_EQ(decoder.GetStage(), c.stage);
            EXPECT_EQ(decoder.GetOutputMetadata()->sampleRate, 0u);
            EXPECT_EQ(decoder.GetOutputMetadata()->channels, 0u);
            input.Push(MakeFrame(0, stream.packets[0]));
            EXPECT_EQ(decoder.GetOutputQueue()->Count(), 0u);
            EXPECT_FALSE(decoder.GetOutputQueue()->IsClosed());
        }
        EXPECT_EQ(OrvanTrackedAllocationsForTag("QuorThread::params"), threadsBefore);
        EXPECT_EQ(input.Count(), 1u);
        input.Flush();
    }
}

TEST(VorbisDecoder, Factory) {
    TrackedMemoryCheck memory;
    EncodedFrameQueue input(kFrameQueueUnlimited);
    AudioMetadata metadata;
    EXPECT_EQ(CreateAudioDecoder(&metadata, &input), nullptr);
    EXPECT_EQ(CreateAudioDecoder(nullptr, &input), nullptr);
    FillVorbisMetadata(StereoStream(), metadata);
    IAudioDecoder* decoder = CreateAudioDecoder(&metadata, &input);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(OrvanTrackedMemoryForTag("CreateAudioDecoder/VorbisDecoder").blocks, 1u);
    EXPECT_EQ(decoder->GetError(), 0);
    input.Close();
    QuorDelete(decoder);
}

// A timestamp marker leads the sound at the start and after every flush
// marker, at the time of the first sample that plays; each PcmFrame carries
// its packet's timestamp; decode-only frames give no sound but are decoded,
// so the first frame after them sounds at once; the end of the input closes
// the output.
TEST(VorbisDecoder, MarkersAndTimestamps) {
    TrackedMemoryCheck memory;
    const VorbisStream& stream = StereoStream();
    ASSERT_GE(stream.packets.size(), 12u);
    VorbisHarness h(stream);

    h.PushPackets(stream, 0, 5);
    auto first = h.Take(5);
    ASSERT_EQ(first.size(), 5u);
    EXPECT_TRUE(first[0].IsMarker());
    EXPECT_EQ(first[0].timestamp, 10 * kMs) << "the first packet gives no sound";
    for (size_t i = 1; i < first.size(); ++i) {
        EXPECT_EQ(first[i].timestamp, i * 10 * kMs);
        EXPECT_EQ(first[i].channels, 2);
        EXPECT_GT(first[i].sampleCount, 0);
    }

    h.input.Push(MakeFlushMarker(50 * kMs));
    h.PushPackets(stream, 5, 7, true);
    h.PushPackets(stream, 7, 10);
    const auto second = h.Drain();
    EXPECT_TRUE(h.Output().IsClosed());
    EXPECT_FALSE(h.Output().Pop());
    ASSERT_EQ(second.size(), 4u);
    EXPECT_TRUE(second[0].IsMarker());
    EXPECT_EQ(second[0].timestamp, 70 * kMs);
    for (size_t i = 1; i < second.size(); ++i) {
        EXPECT_FALSE(second[i].IsMarker());
        EXPECT_EQ(second[i].timestamp, (6 + i) * 10 * kMs);
    }
}

// Samples alternate left, right; the identification header decides the
// channel count and the rate the decoder reports for the sound, whatever
// the container declares.
TEST(VorbisDecoder, ChannelLayout) {
    {
        VorbisHarness h(StereoStream(), 6, 0);
        EXPECT_EQ(h.decoder->GetChannels(), 2);
        const AudioMetadata* format = h.decoder->GetOutputMetadata();
        EXPECT_EQ(format->codec, AudioCodec_Vorbis);
        EXPECT_EQ(format->channels, 2u);
        EXPECT_EQ(format->sampleRate, 44100u);
        EXPECT_EQ(format->bitsPerSample, 16u);
        h.PushPackets(StereoStream(), 0, StereoStream().packets.size());
        const auto out = h.Drain();
        ASSERT_GT(out.size(), 10u);
        for (const PcmOut& f : out) {
            if (!f.IsMarker()) {
                EXPECT_EQ(f.channels, 2);
            }
        }
        const double left = Energy(out, 0), right = Energy(out, 1);
        EXPECT_GT(left, 1e6 * (right + 1.0)) << "left " << left << " right " << right;
    }
    {
        const VorbisStream mono = EncodeVorbis(1, 22050, 22050, LeftTone);
        VorbisHarness h(mono, 2, 44100);
        EXPECT_EQ(h.decoder->GetChannels(), 1);
        EXPECT_EQ(h.decoder->GetOutputMetadata()->channels, 1u);
        EXPECT_EQ(h.decoder->GetOutputMetadata()->sampleRate, 22050u);
        h.PushPackets(mono, 0, mono.packets.size());
        size_t samples = 0;
        for (const PcmOut& f : h.Drain()) {
            if (f.IsMarker()) continue;
            EXPECT_EQ(f.channels, 1);
            samples += f.samples.size();
        }
        EXPECT_GT(samples, 20000u);
    }
}

// More than two channels leave the decoder in WAV order: 5.1 is coded as
// FL C FR RL RR LFE and comes out as FL FR C LFE RL RR. Each channel here
// carries a tone of its own loudness, told apart by its energy.
TEST(VorbisDecoder, SurroundComesOutInWavOrder) {
    struct Case { int channels; std::vector<int> wavFromVorbis; } cases[] = {
        {3, {0, 2, 1}},
        {6, {0, 2, 1, 5, 3, 4}},
        {8, {0, 2, 1, 7, 5, 6, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        TrackedMemoryCheck memory;
        // Vorbis channel k: a 40 Hz tone (the LFE channel is coded
        // band-limited) of amplitude 0.05 * (k + 1).
        const VorbisStream stream = EncodeVorbis(c.channels, 48000, 24000, [](int channel, int i) {
            return 0.05f * float(channel + 1) * std::sin(float(i) * 0.0052f);
        });
        VorbisHarness h(stream);
        h.PushPackets(stream, 0, stream.packets.size());
        const std::vector<PcmOut> out = h.Drain();
        std::vector<double> energy;
        for (int k = 0; k < c.channels; ++k) energy.push_back(Energy(out, k));
        for (int k = 0; k < c.channels; ++k) {
            // WAV channel k holds Vorbis channel wavFromVorbis[k]: ranks by loudness.
            for (int j = 0; j < c.channels; ++j) {
                if (c.wavFromVorbis[k] < c.wavFromVorbis[j]) {
                    EXPECT_LT(energy[k], energy[j]) << "wav channels " << k << " and " << j;
                }
            }
        }
    }
}

// Frames are recycled: once the pool holds what is in flight, decoding
// allocates nothing more.
TEST(VorbisDecoder, PoolAllocatesNothingPerFrame) {
    const VorbisStream stream = EncodeVorbis(2, 44100, 44100 * 5, LeftTone);
    const size_t batch = 10;
    const size_t batches = stream.packets.size() / batch;
    ASSERT_GE(batches, 16u);
    TrackedMemoryCheck memory;
    VorbisHarness h(stream);
    uint64_t warm = 0;
    size_t frames = 0;
    for (size_t b = 0; b < batches; ++b) {
        if (b == batches / 2) warm = OrvanTrackedAllocationsForTag("PcmFrame");
        h.PushPackets(stream, b * batch, (b + 1) * batch);
        // One frame per packet (the marker stands in for the first one's
        // sound), all in the queue at once.
        ASSERT_TRUE(WaitUntil([&] { return h.Output().Count() == batch; }));
        frames += h.Take(batch).size();
    }
    EXPECT_EQ(frames, batches * batch);
    EXPECT_EQ(OrvanTrackedAllocationsForTag("PcmFrame"), warm);
}

// Without frames, sound (and its marker) is dropped but still consumed:
// decoding goes on in step once frames can be had again.
TEST(VorbisDecoder, AllocationFailureDropsSound) {
    TrackedMemoryCheck memory;
    const VorbisStream& stream = StereoStream();
    VorbisHarness h(stream);
    OrvanFailAllocationsForTag("PcmFrame");
    h.PushPackets(stream, 0, 4);
    // A frame without chunks: once it has been taken, the others are done.
    h.input.Push(Stamp(0));
    ASSERT_TRUE(WaitUntil([&] { return h.input.Count() == 0; }));
    OrvanFailAllocationsForTag("");
    EXPECT_EQ(h.Output().Count(), 0u);
    h.PushPackets(stream, 4, 6);
    const auto out = h.Drain();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].timestamp, 40 * kMs);
    EXPECT_EQ(out[1].timestamp, 50 * kMs);
    EXPECT_FALSE(out[0].IsMarker());
}

// After a flush marker the sound is what a fresh decoder makes of the same
// packets: nothing of the blocks before the marker is overlapped into it.
TEST(VorbisDecoder, FlushRestartsTheSynthesis) {
    TrackedMemoryCheck memory;
    const VorbisStream& stream = StereoStream();
    const size_t seek = 20, last = 40;
    ASSERT_GE(stream.packets.size(), last);
    std::vector<PcmOut> afterFlush;
    {
        VorbisHarness h(stream);
        h.PushPackets(stream, 0, seek);
        ASSERT_EQ(h.Take(seek).size(), seek);
        h.input.Push(MakeFlushMarker(seek * 10 * kMs));
        h.PushPackets(stream, seek, last);
        afterFlush = h.Drain();
    }
    VorbisHarness fresh(stream);
    fresh.PushPackets(stream, seek, last);
    const auto expected = fresh.Drain();
    ASSERT_EQ(afterFlush.size(), expected.size());
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(afterFlush[0].IsMarker());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(afterFlush[i].timestamp, expected[i].timestamp) << "frame " << i;
        EXPECT_EQ(afterFlush[i].sampleCount, expected[i].sampleCount) << "frame " << i;
    }
    EXPECT_TRUE(JoinSamples(afterFlush) == JoinSamples(expected));
}

namespace {

// Timestamps that follow the decoded sound exactly: packet i at the start
// of its sound (the first packet, which gives none, at 0), and where that
// sound starts in samples per channel.
struct SoundTimeline {
    std::vector<MediaTime> timestamps;
    std::vector<uint64_t> starts;
};

SoundTimeline FollowTheSound(const VorbisStream& stream) {
    VorbisHarness h(stream);
    h.PushPackets(stream, 0, stream.packets.size());
    SoundTimeline out{std::vector<MediaTime>(stream.packets.size(), 0), std::vector<uint64_t>(stream.packets.size(), 0)};
    uint64_t samples = 0;
    for (const PcmOut& f : h.Drain()) {
        if (f.IsMarker()) continue;
        const size_t packet = size_t(f.timestamp / (10 * kMs));
        out.timestamps[packet] = MediaTime(samples * 1'000'000'000 / uint64_t(stream.rate));
        out.starts[packet] = samples;
        samples += uint64_t(f.sampleCount);
    }
    return out;
}

}  // namespace

// A jump in the timestamps beyond the tolerance is filled with silence, so
// that the sound after it starts at its own timestamp; a smaller one is
// left alone. The sound itself is unchanged.
TEST(VorbisDecoder, TimestampGapIsFilledWithSilence) {
    const VorbisStream& stream = StereoStream();
    const SoundTimeline timeline = FollowTheSound(stream);
    std::vector<int16_t> reference;
    {
        VorbisHarness h(stream);
        h.PushTimed(stream, 0, stream.packets.size(), timeline.timestamps);
        reference = JoinSamples(h.Drain());
    }
    const size_t gapAt = 10;
    const ptrdiff_t before = ptrdiff_t(timeline.starts[gapAt] * 2);  // both channels
    ASSERT_GT(before, 0);
    const struct { MediaTime gap; size_t silence; } cases[] = {
        {30 * kMs, 0},  // within the tolerance
        {45 * kMs, 1985},
        {1500 * kMs, 66150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gap);
        TrackedMemoryCheck memory;
        std::vector<MediaTime> shifted = timeline.timestamps;
        for (size_t i = gapAt; i < shifted.size(); ++i) shifted[i] += c.gap;
        VorbisHarness h(stream);
        h.PushTimed(stream, 0, stream.packets.size(), shifted);
        const auto out = h.Drain();
        const std::vector<int16_t> samples = JoinSamples(out);
        ASSERT_GE(samples.size(), reference.size());
        const size_t silence = (samples.size() - reference.size()) / 2;
        EXPECT_NEAR(double(silence), double(c.silence), 1.0);
        // Before the gap, the sound; then silence; then the rest of the sound.
        std::vector<int16_t> expected(reference.begin(), reference.begin() + before);
        expected.insert(expected.end(), silence * 2, 0);
        expected.insert(expected.end(), reference.begin() + before, reference.end());
        EXPECT_TRUE(samples == expected);
        if (c.silence == 0) continue;
        // Once the gap is filled, every frame starts where its timestamp
        // says, to the sample.
        uint64_t position = 0;
        for (const PcmOut& f : out) {
            if (f.IsMarker()) continue;
            if (f.timestamp >= shifted[gapAt]) {
                EXPECT_NEAR(double(position) / 44100.0, double(f.timestamp) * 1e-9, 1.5 / 44100.0);
            }
            position += uint64_t(f.sampleCount);
        }
    }
}

namespace {

// A frame of one packet with a DiscardPadding.
class PaddedVorbisFrame final : public FakeEncodedFrame {
public:
    PaddedVorbisFrame(MediaTime timestamp, const Bytes& packet, int64_t padding)
        : FakeEncodedFrame(timestamp, {packet}, std::nullopt, false, false), m_padding(padding) {}
    int64_t GetDiscardPadding() const override { return m_padding; }

private:
    int64_t m_padding;
};

}  // namespace

// A block's DiscardPadding is cut from the end of its sound, as the
// encoder asks: the sound is the unpadded decode less that many samples.
TEST(VorbisDecoder, DiscardPaddingIsCutFromTheEnd) {
    TrackedMemoryCheck memory;
    const VorbisStream& stream = StereoStream();
    const size_t last = 12;
    ASSERT_GT(stream.packets.size(), last);
    std::vector<int16_t> whole;
    {
        VorbisHarness h(stream);
        h.PushPackets(stream, 0, last + 1);
        whole = JoinSamples(h.Drain());
    }
    VorbisHarness h(stream);
    h.PushPackets(stream, 0, last);
    const int64_t padding = 5 * int64_t(kMs);  // 220.5 samples at 44.1 kHz: 221 (rounded)
    h.input.Push(QUOR_NEW(PaddedVorbisFrame, "test/encoded frame", last * 10 * kMs, stream.packets[last], padding));
    const std::vector<int16_t> cut = JoinSamples(h.Drain());
    ASSERT_EQ(cut.size() + 2 * 221, whole.size());
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), whole.begin()));
}
