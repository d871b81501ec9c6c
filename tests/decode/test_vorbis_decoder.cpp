#include "TestFrames.h"
#include "TestSupport.h"
#include "VorbisTestHarness.h"

#include "decode/VorbisPcm.h"
#include "framework/MediaFactories.h"

#include <QUORMemory.h>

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
    enum Damage { kNotVorbis, kBadMagic, kMissing, kSwapped };
    const struct { Damage damage; int header; int32_t stage; } cases[] = {
        {kNotVorbis, 0, 0}, {kBadMagic, 0, 1}, {kBadMagic, 1, 1}, {kBadMagic, 2, 1},
        {kMissing, 1, 1},   {kSwapped, 1, 1},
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
        }
        metadata.codecData[c.header].Assign(header.data(), uint32_t(header.size()), "test/codec data");

        EncodedFrameQueue input(kFrameQueueUnlimited);
        const uint64_t threadsBefore = OrvanTrackedAllocationsForTag("QuorThread::params");
        {
            VorbisDecoder decoder(&metadata, &input);
            EXPECT_EQ(decoder.GetError(), 1);
            EXPECT_EQ(decoder.GetStage(), c.stage);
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
// marker; each PcmFrame carries its packet's timestamp; decode-only frames
// give nothing; the end of the input closes the output.
TEST(VorbisDecoder, MarkersAndTimestamps) {
    TrackedMemoryCheck memory;
    const VorbisStream& stream = StereoStream();
    ASSERT_GE(stream.packets.size(), 12u);
    VorbisHarness h(stream);

    h.PushPackets(stream, 0, 5);
    auto first = h.Take(5);
    ASSERT_EQ(first.size(), 5u);
    EXPECT_TRUE(first[0].IsMarker());
    EXPECT_EQ(first[0].timestamp, 0u);
    for (size_t i = 1; i < first.size(); ++i) {
        EXPECT_EQ(first[i].timestamp, i * 10 * kMs) << "the first packet gives no sound";
        EXPECT_EQ(first[i].channels, 2);
        EXPECT_GT(first[i].sampleCount, 0);
    }

    h.input.Push(MakeFlushMarker(70 * kMs));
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
// channel count whatever the container declares.
TEST(VorbisDecoder, ChannelLayout) {
    {
        VorbisHarness h(StereoStream(), 6);
        EXPECT_EQ(h.decoder->GetChannels(), 2);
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
        VorbisHarness h(mono, 2);
        EXPECT_EQ(h.decoder->GetChannels(), 1);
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
