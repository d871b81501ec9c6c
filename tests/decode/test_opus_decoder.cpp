// The Opus decoder: against libopus reference decodes of the fixtures (made
// by ffmpeg with -c:a libopus), after seeks, over damaged and missing
// packets, at flush markers, and with headers it must refuse.
#include "OpusTestHarness.h"

#include "decode/OpusHead.h"
#include "framework/MediaFactories.h"

#include <OrvanTesting.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace vptest;

namespace {

constexpr int64_t kRate = OpusDecoder::kSampleRate;

struct Comparison {
    size_t differing = 0;
    int maxDifference = 0;
};

// Compares `count` values of `ours` with the reference from value `offset` on.
Comparison Compare(const std::vector<int16_t>& ours, size_t from, const std::vector<int16_t>& reference,
                   size_t offset, size_t count) {
    Comparison c;
    for (size_t i = 0; i < count && from + i < ours.size() && offset + i < reference.size(); ++i) {
        const int d = std::abs(int(ours[from + i]) - int(reference[offset + i]));
        c.maxDifference = std::max(c.maxDifference, d);
        if (d) ++c.differing;
    }
    return c;
}

struct DecodedFile {
    decoderun::Result result = decoderun::kFailed;
    std::vector<SoundRun> runs;
};

DecodedFile DecodeFile(const std::string& path) {
    DecodedFile out;
    std::vector<PcmOut> frames;
    std::string message;
    out.result = decoderun::DecodeAudioFile(path, 0, [&](const PcmFrame& f) { frames.push_back(CopyPcm(f)); },
                                            message);
    EXPECT_NE(out.result, decoderun::kFailed) << message;
    out.runs = SplitRuns(frames);
    return out;
}

double Rms(const SoundRun& run, int channel) {
    double sum = 0;
    const size_t n = run.SampleCount();
    for (size_t i = 0; i < n; ++i) {
        const double v = run.samples[i * size_t(run.channels) + size_t(channel)];
        sum += v * v;
    }
    return n ? std::sqrt(sum / double(n)) : 0;
}

}  // namespace

// The whole track equals libopus's own decode, sample for sample, from the
// first sample of the media (pre-skip dropped) to the last (DiscardPadding
// cut), in one run that starts at 0.
TEST(OpusDecoder, SoundEqualsTheLibopusReference) {
    const struct { const char* name; int channels; } cases[] = {
        {"opus_mono", 1},   // no DiscardPadding anywhere
        {"opus_audio", 2},  // with VP8 video
        {"opus_51", 6},     // mapping family 1: 4 streams, 2 coupled
        {"opus_44k", 2},    // resampled from 44.1 kHz by the encoder
        {"opus_short", 2},  // 0.25 s, the last block cut by its DiscardPadding
        {"opus_seek", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackedMemoryCheck memory;
        const DecodedFile decoded = DecodeFile(FixturePath(std::string(c.name) + ".webm"));
        EXPECT_EQ(decoded.result, decoderun::kDecoded);
        const std::vector<int16_t> reference = ReadS16(FixturePath(std::string("ref/") + c.name + ".s16le"));
        ASSERT_EQ(decoded.runs.size(), 1u);
        const SoundRun& run = decoded.runs[0];
        EXPECT_EQ(run.marker, 0u);
        EXPECT_EQ(run.channels, c.channels);
        ASSERT_EQ(run.samples.size(), reference.size()) << "sample count";
        const Comparison cmp = Compare(run.samples, 0, reference, 0, reference.size());
        std::printf("  %s: %zu samples per channel, max difference %d\n", c.name, run.SampleCount(),
                    cmp.maxDifference);
        EXPECT_LE(cmp.maxDifference, 1);
    }
}

// The 5.1 source has one tone per channel with its own level; the decoded
// channels carry those levels in WAV order (L R C LFE BL BR), although the
// stream codes them in Vorbis order (L C R BL BR LFE).
TEST(OpusDecoder, SurroundChannelsComeOutInWavOrder) {
    const DecodedFile decoded = DecodeFile(FixturePath("opus_51.webm"));
    ASSERT_EQ(decoded.runs.size(), 1u);
    ASSERT_EQ(decoded.runs[0].channels, 6);
    const double levels[] = {0.5, 0.4, 0.3, 0.45, 0.2, 0.1};
    for (int c = 0; c < 6; ++c) {
        const double expected = levels[c] * 32768.0 / std::sqrt(2.0);
        EXPECT_NEAR(Rms(decoded.runs[0], c), expected, expected * 0.15) << "channel " << c;
    }
}

// The sound's format is the OpusHead's, whatever the container says.
TEST(OpusDecoder, OutputFormatComesFromTheOpusHead) {
    TrackedMemoryCheck memory;
    AudioMetadata metadata;
    const std::vector<OpusPacket> packets = ReadOpusPackets("opus_51.webm", metadata);
    metadata.channels = 2;
    metadata.sampleRate = 44100;
    EncodedFrameQueue input(kFrameQueueUnlimited);
    OpusDecoder decoder(&metadata, &input);
    ASSERT_EQ(decoder.GetError(), 0);
    EXPECT_EQ(decoder.GetOutputMetadata()->channels, 6u);
    EXPECT_EQ(decoder.GetOutputMetadata()->sampleRate, 48000u);
    input.Push(QUOR_NEW(PaddedFrame, "test/encoded frame", packets[0], packets[0].timestamp, false));
    input.Push(QUOR_NEW(PaddedFrame, "test/encoded frame", packets[1], packets[1].timestamp, false));
    input.Close();
    size_t sound = 0;
    while (FramePtr<PcmFrame> frame = decoder.GetOutputQueue()->Pop()) {
        if (frame->IsTimestampMarker()) continue;
        EXPECT_EQ(frame->channels, 6);
        sound += size_t(frame->sampleCount);
    }
    EXPECT_EQ(sound, 2u * 960 - 312);
}

// After a seek to t the run starts within one packet (20 ms) of t with the
// reference's sound at that time: the parser's pre-roll (from at least 80
// ms before t) is decoded but not put out, and the decoder has converged by
// t.
TEST(OpusDecoder, SeekStartsAtTheTargetWithTheReferenceSound) {
    const std::vector<int16_t> reference = ReadS16(FixturePath("ref/opus_seek.s16le"));
    for (MediaTime target : {840 * kMs, 1234 * kMs, 30 * kMs}) {
        SCOPED_TRACE(target);
        TrackedMemoryCheck memory;
        decoderun::ParsedFile file;
        std::string message;
        ASSERT_TRUE(file.Open(FixturePath("opus_seek.webm"), kStreamMaskAudio, 0, message)) << message;
        file.Parser()->Seek(target);
        IAudioDecoder* decoder =
            CreateAudioDecoder(file.Parser()->GetAudioMetadata(), file.Parser()->GetAudioQueue());
        ASSERT_NE(decoder, nullptr);
        file.OnRelease([decoder] { QuorDelete(decoder); });
        std::vector<PcmOut> frames;
        while (FramePtr<PcmFrame> frame = decoder->GetOutputQueue()->Pop()) frames.push_back(CopyPcm(*frame));
        const std::vector<SoundRun> runs = SplitRuns(frames);
        ASSERT_FALSE(runs.empty());
        const SoundRun& run = runs.back();  // the run the seek's flush marker began
        ASSERT_EQ(run.channels, 2);
        EXPECT_LE(std::abs(int64_t(run.marker) - int64_t(target)), 20 * int64_t(kMs));
        // The run ends where the reference ends (DiscardPadding applied), so
        // its start in the reference is its length from the end; the marker
        // agrees with it up to the container's millisecond rounding.
        ASSERT_LE(run.SampleCount(), reference.size() / 2);
        const size_t start = reference.size() / 2 - run.SampleCount();
        EXPECT_LE(std::abs(int64_t(start) * 1'000'000'000 / kRate - int64_t(run.marker)), int64_t(kMs));
        const size_t firstPacket = 2 * 960;
        const Comparison head = Compare(run.samples, 0, reference, 2 * start, firstPacket);
        const Comparison all = Compare(run.samples, 0, reference, 2 * start, run.samples.size());
        std::printf("  seek to %llu ms: run from %llu ns, first packet max difference %d (%zu differ), "
                    "whole run %d (%zu of %zu differ)\n",
                    (unsigned long long)(target / kMs), (unsigned long long)run.marker, head.maxDifference,
                    head.differing, all.maxDifference, all.differing, run.samples.size());
        EXPECT_LE(all.maxDifference, 1);
    }
}

// A packet libopus rejects, inside a good file: its 20 ms are concealed
// sound, counted once, and everything else keeps its place: the same
// sample count as the reference, the sound before the damage identical and
// the sound some packets after it close again.
TEST(OpusDecoder, DamagedPacketIsConcealedAndTheRestStaysInStep) {
    TrackedMemoryCheck memory;
    AudioMetadata metadata;
    const std::vector<OpusPacket> packets = ReadOpusPackets("opus_audio.webm", metadata);
    ASSERT_GT(packets.size(), 30u);
    const size_t damaged = 20;
    std::ifstream in(FixturePath("opus_audio.webm"), std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(file.empty());
    const Bytes& payload = packets[damaged].data;
    auto at = std::search(file.begin(), file.end(), payload.begin(), payload.end());
    ASSERT_NE(at, file.end());
    // TOC code 3 (a frame count follows) with a frame count of 0: invalid.
    at[0] = uint8_t((at[0] & 0xFC) | 3);
    at[1] = 0;
    const std::string path = (std::filesystem::temp_directory_path() / "opus_damaged_packet.webm").string();
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    const size_t before = OrvanStatisticsValues("VideoPlayer/concealedAudioPackets").size();
    const DecodedFile decoded = DecodeFile(path);
    std::filesystem::remove(path);
    EXPECT_EQ(OrvanStatisticsValues("VideoPlayer/concealedAudioPackets").size(), before + 1);

    const std::vector<int16_t> reference = ReadS16(FixturePath("ref/opus_audio.s16le"));
    ASSERT_EQ(decoded.runs.size(), 1u);
    const SoundRun& run = decoded.runs[0];
    EXPECT_EQ(run.marker, 0u);
    ASSERT_EQ(run.samples.size(), reference.size());
    const size_t damageStart = 2 * (damaged * 960 - 312);  // values, after the pre-skip
    EXPECT_EQ(Compare(run.samples, 0, reference, 0, damageStart).differing, 0u);
    const Comparison concealed = Compare(run.samples, damageStart, reference, damageStart, 2 * 960);
    EXPECT_GT(concealed.differing, 0u) << "the damaged packet's sound is not the reference's";
    // Five packets later the decoder has found its way back.
    const size_t later = damageStart + 2 * 6 * 960;
    const Comparison after = Compare(run.samples, later, reference, later, reference.size() - later);
    std::printf("  concealed packet: max difference %d; from 100 ms later: %d\n", concealed.maxDifference,
                after.maxDifference);
    EXPECT_LE(after.maxDifference, 200);
}

// A flush marker resets the codec: the run after it is what a fresh decoder
// makes of the same packets (with its pre-skip dropped again).
TEST(OpusDecoder, RunAfterAFlushMarkerEqualsAFreshDecoder) {
    TrackedMemoryCheck memory;
    OpusHarness continued("opus_audio.webm");
    OpusHarness fresh("opus_audio.webm");
    const size_t resume = 25;
    continued.Push(0, 40);
    continued.PushFlushMarker(continued.packets[resume].timestamp);
    continued.Push(resume, continued.packets.size());
    fresh.Push(resume, fresh.packets.size());
    // The marker's flush may have taken some of the first run's sound, or
    // all of it: the last run is the one after the marker.
    const std::vector<SoundRun> a = continued.DrainRuns(), b = fresh.DrainRuns();
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(a.back().marker, b[0].marker);
    EXPECT_EQ(a.back().samples, b[0].samples);
}

// Decode-only frames make no sound and no marker; the run begins with the
// first frame to be played, with the sound of an uninterrupted decode.
TEST(OpusDecoder, DecodeOnlyFramesAreDecodedButNotPutOut) {
    TrackedMemoryCheck memory;
    OpusHarness h("opus_audio.webm");
    const std::vector<int16_t> reference = ReadS16(FixturePath("ref/opus_audio.s16le"));
    const size_t target = 20;
    h.Push(0, target, true);
    h.Push(target, h.packets.size());
    const std::vector<SoundRun> runs = h.DrainRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].marker, h.packets[target].timestamp - h.metadata.codecDelay);
    const size_t offset = 2 * (target * 960 - 312);
    ASSERT_EQ(runs[0].samples.size() + offset, reference.size());
    EXPECT_EQ(Compare(runs[0].samples, 0, reference, offset, runs[0].samples.size()).differing, 0u);
}

// A pre-skip longer than a packet (some encoders use 80 ms) takes whole
// packets: the run starts with the first sample kept, at its own time,
// with no silence for the packets that were dropped.
TEST(OpusDecoder, PreSkipLongerThanAPacket) {
    for (int32_t preSkip : {3840, 2000}) {
        SCOPED_TRACE(preSkip);
        TrackedMemoryCheck memory;
        OpusHarness plain("opus_mono.webm");
        AudioMetadata metadata = plain.metadata;
        Bytes head(metadata.codecData[0].data, metadata.codecData[0].data + metadata.codecData[0].size);
        head[10] = uint8_t(preSkip);
        head[11] = uint8_t(preSkip >> 8);
        metadata.codecData[0].Assign(head.data(), uint32_t(head.size()), "test/header");
        EncodedFrameQueue input(kFrameQueueUnlimited);
        OpusDecoder decoder(&metadata, &input);
        for (const OpusPacket& p : plain.packets)
            input.Push(QUOR_NEW(PaddedFrame, "test/encoded frame", p, p.timestamp, false));
        input.Close();
        std::vector<PcmOut> out;
        while (FramePtr<PcmFrame> frame = decoder.GetOutputQueue()->Pop()) out.push_back(CopyPcm(*frame));
        const std::vector<SoundRun> runs = SplitRuns(out);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].SampleCount(), plain.packets.size() * 960 - size_t(preSkip));
        // Packet k starts at its timestamp minus the CodecDelay.
        const size_t packet = size_t(preSkip) / 960;
        const MediaTime expected = plain.packets[packet].timestamp - metadata.codecDelay +
                                   MediaTime(preSkip % 960) * 1'000'000'000 / MediaTime(kRate);
        EXPECT_EQ(runs[0].marker, expected);
    }
}

// Timestamps that jump ahead by more than 40 ms are filled with silence up
// to the new time; smaller jitter is not; a jump beyond 10 s is a break in
// the timestamps, and the sound after it starts a run of its own. The
// sound of the packets is 1 ms ahead of the timestamps here (the container
// rounds them to whole milliseconds), so a jump of j ms leaves a gap of
// j + 1 ms.
TEST(OpusDecoder, GapsInTheTimestampsAreFilledWithSilence) {
    enum Outcome { kSilence, kNothing, kNewRun };
    const struct { int64_t jump; Outcome outcome; } cases[] = {
        {100 * int64_t(kMs), kSilence}, {40 * int64_t(kMs), kSilence}, {38 * int64_t(kMs), kNothing},
        {3 * int64_t(kMs), kNothing},   {9000 * int64_t(kMs), kSilence}, {60'000 * int64_t(kMs), kNewRun},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jump);
        TrackedMemoryCheck memory;
        OpusHarness h("opus_mono.webm");
        const size_t split = 20;
        const size_t before = split * 960 - 312;  // samples before the jump
        const int64_t gap = int64_t(h.packets[split].timestamp) + c.jump - int64_t(h.metadata.codecDelay) -
                            int64_t(before) * 1'000'000'000 / kRate;
        ASSERT_EQ(gap, c.jump + int64_t(kMs));
        const size_t silence = c.outcome == kSilence ? size_t(gap * kRate / 1'000'000'000) : 0;
        h.Push(0, split);
        h.Push(split, h.packets.size(), false, c.jump);
        std::vector<SoundRun> runs = h.DrainRuns();
        if (c.outcome == kNewRun) {
            ASSERT_EQ(runs.size(), 2u);
            EXPECT_EQ(runs[0].SampleCount(), before);
            EXPECT_EQ(runs[1].marker, h.packets[split].timestamp + MediaTime(c.jump) - h.metadata.codecDelay);
            EXPECT_EQ(runs[1].SampleCount(), (h.packets.size() - split) * 960);
            continue;
        }
        ASSERT_EQ(runs.size(), 1u);
        ASSERT_EQ(runs[0].SampleCount(), h.packets.size() * 960 - 312 + silence);
        const std::vector<int16_t>& s = runs[0].samples;
        for (size_t i = 0; i < silence; ++i) ASSERT_EQ(s[before + i], 0) << "sample " << i;
        // The sound after the gap is the packets' own (sounding, not silent).
        EXPECT_NE(s[before + silence + 100], 0);
    }
}

// Headers the decoder cannot use leave error 1 and no sound; the factory
// makes an OpusDecoder for Opus tracks only.
TEST(OpusDecoder, RefusesHeadersItCannotUse) {
    AudioMetadata good;
    ReadOpusPackets("opus_51.webm", good);
    ASSERT_GE(good.codecData[0].size, 27u);
    const Bytes head(good.codecData[0].data, good.codecData[0].data + good.codecData[0].size);
    auto with = [&](size_t index, uint8_t value) {
        Bytes b = head;
        b[index] = value;
        return b;
    };
    const struct { const char* what; Bytes header; } cases[] = {
        {"magic", with(0, 'X')},
        {"major version 1", with(8, 0x10)},
        {"no channels", with(9, 0)},
        {"family 2", with(18, 2)},
        {"family 0 with 6 channels", with(18, 0)},
        {"a channel of no stream", with(21 + 5, 6)},
        {"more coupled than streams", with(20, 5)},
        {"cut in the channel table", Bytes(head.begin(), head.begin() + 24)},
        {"cut before the family", Bytes(head.begin(), head.begin() + 18)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TrackedMemoryCheck memory;
        OpusHead parsed;
        EXPECT_FALSE(ParseOpusHead(c.header.data(), uint32_t(c.header.size()), parsed));
        AudioMetadata metadata = good;
        metadata.codecData[0].Assign(c.header.data(), uint32_t(c.header.size()), "test/header");
        EncodedFrameQueue input(kFrameQueueUnlimited);
        IAudioDecoder* decoder = CreateAudioDecoder(&metadata, &input);
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(decoder->GetError(), 1);
        input.Close();
        QuorDelete(decoder);
    }
    OpusHead parsed;
    ASSERT_TRUE(ParseOpusHead(head.data(), uint32_t(head.size()), parsed));
    EXPECT_EQ(parsed.channels, 6);
    EXPECT_EQ(parsed.preSkip, 312);

    AudioMetadata vorbisTagged = good;
    vorbisTagged.codec = AudioCodec_Unsupported;
    EncodedFrameQueue input(kFrameQueueUnlimited);
    EXPECT_EQ(CreateAudioDecoder(&vorbisTagged, &input), nullptr);
    OpusDecoder direct(&vorbisTagged, &input);  // constructed directly for another codec
    EXPECT_EQ(direct.GetError(), 1);
}

// Real recordings by others (browser MediaRecorder files and a trimmed
// clip): each decodes to its end without error, in one run with as many
// samples as ffmpeg's libopus decode of it gives.
TEST(OpusDecoder, SharedMediaRecordingsDecode) {
    const struct { const char* name; size_t samples; } files[] = {
        {"ts-ebml_chrome57.webm", 351360},
        {"ts-ebml_firefox53.webm", 480648},
        {"mediabunny_trim-buck-bunny.webm", 240648},
    };
    for (const auto& f : files) {
        const std::string path = SharedMediaPath(std::string("real/") + f.name);
        if (!std::filesystem::exists(path)) GTEST_SKIP() << "no shared media";
        SCOPED_TRACE(f.name);
        TrackedMemoryCheck memory;
        const DecodedFile decoded = DecodeFile(path);
        EXPECT_EQ(decoded.result, decoderun::kDecoded);
        ASSERT_EQ(decoded.runs.size(), 1u);
        EXPECT_EQ(decoded.runs[0].SampleCount(), f.samples);
    }
}
