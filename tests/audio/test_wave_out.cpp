// The stand-in engine's wave output layer: the virtual device on the host
// clock, the checks of the calls, the backend choice, and the ALSA backend
// through ALSA's own null and file plugins.
#include "AudioTestSupport.h"

#include "FixtureSound.h"

#include <QuorEventCount.h>
#include <QuorWaveOut.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <utility>
#include <mutex>

#include <sys/resource.h>
#include <unistd.h>

using namespace vptest;

namespace {

// Builds a consistent 16-bit PCM format, the derived fields computed from the two arguments: 2
// channels at 8000 Hz give a block alignment of 4 and 32000 bytes per second. The rejection test
// starts from such a format and spoils one field of it.
WAVEFORMATEX Pcm16(uint16_t channels, uint32_t rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = uint16_t(channels * 2);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    return f;
}

// A header over a block of samples that the test keeps alive.
struct Block {
    // The header points into this vector's heap buffer, so the samples may be changed in place but
    // the vector must not grow. Moving a Block keeps the buffer, and with it lpData, but gives the
    // header a new address.
    std::vector<int16_t> samples;
    WAVEHDR header{};
    // `count` is per channel while the buffer length is in bytes: 2 channels and a count of 800
    // make 1600 values and 3200 bytes.
    Block(int channels, int64_t first, int64_t count) : samples(ExpectedSamples(channels, first, count)) {
        header.lpData = reinterpret_cast<char*>(samples.data());
        header.dwBufferLength = uint32_t(samples.size() * 2);
    }
    // Prepares and writes in one go and returns the first failure. A block that the device still
    // holds gives WAVERR_STILLPLAYING.
    MMRESULT Queue(HWAVEOUT device) {
        MMRESULT r = waveOutPrepareHeader(device, &header, sizeof(header));
        return r != MMSYSERR_NOERROR ? r : waveOutWrite(device, &header, sizeof(header));
    }
    // Asks by trying to unprepare the header, so it has a side effect: once the block is done the
    // call really unprepares it, and playing it again takes a new Queue. Any result other than
    // WAVERR_STILLPLAYING counts as not playing.
    bool Playing(HWAVEOUT device) {
        return waveOutUnprepareHeader(device, &header, sizeof(header)) == WAVERR_STILLPLAYING;
    }
};

// Reads the position per channel, not per value: 50 ms of stereo at 8000 Hz read as 400. The type
// is checked again after the call because waveOutGetPosition may answer in another unit than the
// one asked for.
uint32_t Samples(HWAVEOUT device) {
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    EXPECT_EQ(waveOutGetPosition(device, &time, sizeof(time)), MMSYSERR_NOERROR);
    EXPECT_EQ(time.wType, TIME_SAMPLES);
    return time.u.sample;
}

// A file that cannot be opened gives an empty vector, so a caller sees it as a wrong size and not
// as an error of its own.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

using WaveOutLayer = VirtualAudioTest;

// What a WaveOutProc was told, in order.
struct NoticeLog {
    // Compared member by member, the header by its address, so a test can check a whole list of
    // notices, order included, in one comparison.
    struct Notice {
        uint32_t message;
        WAVEHDR* header;
        bool operator==(const Notice&) const = default;
    };
    // Guards the notices: Proc may run on the device's writer thread while the test takes them.
    std::mutex mutex;
    std::vector<Notice> notices;
    HWAVEOUT device = nullptr;
    // Counted here and checked by the test at its end, since Proc has no result through which to
    // report a foreign handle.
    int wrongDevice = 0;

    // `instance` is the log's own address, as Open passed it. `param1` carries the finished
    // block's header for WOM_DONE and is null for the open and the close.
    static void Proc(HWAVEOUT device, uint32_t message, uintptr_t instance, uintptr_t param1, uintptr_t) {
        auto* log = reinterpret_cast<NoticeLog*>(instance);
        std::lock_guard<std::mutex> lock(log->mutex);
        // While the log has no handle yet there is nothing to compare with, so a notice that comes
        // during waveOutOpen is not counted as wrong.
        if (log->device && device != log->device) ++log->wrongDevice;
        log->notices.push_back({message, reinterpret_cast<WAVEHDR*>(param1)});
    }
    // Opens a device for `format` that reports to this log.
    HWAVEOUT Open(const WAVEFORMATEX& format) {
        // The device keeps this log's address as its instance value, so the log must stay alive
        // and in place until the device is closed.
        EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<uintptr_t>(&Proc),
                              reinterpret_cast<uintptr_t>(this), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        return device;
    }
    // Swaps the list out under the lock, so each notice is handed over once and a check sees only
    // what came since the previous Take.
    std::vector<Notice> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(notices, {});
    }
};

}  // namespace

// With a callback the device says when each block is done, at the moment
// the clock passes its last sample (also on the virtual clock, with no call
// from the client), none while paused, every queued one at a reset; the
// open and the close come first and last.
TEST_F(WaveOutLayer, NotifiesTheClientWhenEachBlockIsDone) {
    using N = NoticeLog::Notice;
    NoticeLog log;
    // At 1000 Hz mono one sample lasts 1 ms, so a block of 10 samples lasts 10 ms and the steps
    // below can stop one sample short of its end.
    HWAVEOUT device = log.Open(Pcm16(1, 1000));
    ASSERT_TRUE(device);
    EXPECT_EQ(log.Take(), (std::vector<N>{{WOM_OPEN, nullptr}}));
    Block a(1, 0, 10), b(1, 10, 10), c(1, 20, 10), d(1, 30, 10), e(1, 40, 10);
    for (Block* block : {&a, &b, &c}) ASSERT_EQ(block->Queue(device), MMSYSERR_NOERROR);
    OrvanAdvanceClock(9 * kAudioMs);
    EXPECT_TRUE(log.Take().empty());
    OrvanAdvanceClock(1 * kAudioMs);
    EXPECT_EQ(log.Take(), (std::vector<N>{{WOM_DONE, &a.header}}));
    // One step across the ends of two blocks must give two notices, in the order of the queue, not
    // one for the whole step.
    OrvanAdvanceClock(20 * kAudioMs);
    EXPECT_EQ(log.Take(), (std::vector<N>{{WOM_DONE, &b.header}, {WOM_DONE, &c.header}}));

    ASSERT_EQ(d.Queue(device), MMSYSERR_NOERROR);
    // Half of the block plays before the pause. After the restart 5 ms remain, so 4 ms bring
    // nothing and the fifth brings the notice; had the paused 100 ms counted, it would have come
    // earlier.
    OrvanAdvanceClock(5 * kAudioMs);
    EXPECT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
    OrvanAdvanceClock(100 * kAudioMs);
    EXPECT_TRUE(log.Take().empty());
    EXPECT_EQ(waveOutRestart(device), MMSYSERR_NOERROR);
    OrvanAdvanceClock(4 * kAudioMs);
    EXPECT_TRUE(log.Take().empty());
    OrvanAdvanceClock(1 * kAudioMs);
    EXPECT_EQ(log.Take(), (std::vector<N>{{WOM_DONE, &d.header}}));

    ASSERT_EQ(e.Queue(device), MMSYSERR_NOERROR);
    // No time has passed since the write, so the block is reported as done without having played a
    // sample.
    EXPECT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    ASSERT_TRUE(OrvanSettle());
    EXPECT_EQ(log.Take(), (std::vector<N>{{WOM_DONE, &e.header}}));
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    EXPECT_EQ(log.Take(), (std::vector<N>{{WOM_CLOSE, nullptr}}));
    EXPECT_EQ(log.wrongDevice, 0);
}

// CALLBACK_EVENT: the engine event is signalled when a block is done, so a
// thread can wait on it.
TEST_F(WaveOutLayer, SignalsTheClientsEventWhenABlockIsDone) {
    // Declared before the device is opened and alive until after the close, because the device
    // signals it through the address given to waveOutOpen.
    QuorEventCount event("device");
    HWAVEOUT device = nullptr;
    WAVEFORMATEX format = Pcm16(2, 8000);
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<uintptr_t>(event.Point()), 0,
                          CALLBACK_EVENT),
              MMSYSERR_NOERROR);
    Block a(2, 0, 80);  // 10 ms
    ASSERT_EQ(a.Queue(device), MMSYSERR_NOERROR);
    // Only a change from this reading matters, not its value. It is taken after the write so that
    // nothing the queueing might do to the event counts as the end of the block.
    const uint64_t seen = event.Read();
    OrvanAdvanceClock(9 * kAudioMs);
    EXPECT_EQ(event.Read(), seen);
    OrvanAdvanceClock(1 * kAudioMs);
    EXPECT_NE(event.Read(), seen);
    EXPECT_FALSE(a.Playing(device));
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST_F(WaveOutLayer, VirtualDevicePlaysAtTheFormatRateOnTheHostClock) {
    OrvanWaveOutStartRecording();
    HWAVEOUT device = nullptr;
    WAVEFORMATEX format = Pcm16(2, 8000);
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(OrvanWaveOutLastOpenedBackend(), OrvanWaveOutBackend::Virtual);
    Block a(2, 0, 800), b(2, 800, 800);  // 100 ms each
    ASSERT_EQ(a.Queue(device), MMSYSERR_NOERROR);
    ASSERT_EQ(b.Queue(device), MMSYSERR_NOERROR);
    // The refused second write must leave the queue as it was: the recording checked at the end
    // holds this block once.
    EXPECT_EQ(b.Queue(device), WAVERR_STILLPLAYING);
    EXPECT_EQ(Samples(device), 0u);

    OrvanAdvanceClock(50 * kAudioMs);
    EXPECT_EQ(Samples(device), 400u);
    EXPECT_TRUE(a.Playing(device));
    // 110 ms in all make 880 samples: the first block ended at 800, and of the 1600 queued 720 are
    // left.
    OrvanAdvanceClock(60 * kAudioMs);
    EXPECT_EQ(Samples(device), 880u);
    EXPECT_FALSE(a.Playing(device));
    EXPECT_TRUE(WaveOutHeaderFlags(a.header) & WHDR_DONE);
    EXPECT_TRUE(b.Playing(device));
    EXPECT_EQ(OrvanWaveOutQueuedSamples(), 720u);
    // The clock goes far past the end of the queue, but the counter stops at the 1600 samples that
    // were written.
    OrvanAdvanceClock(200 * kAudioMs);
    EXPECT_EQ(Samples(device), 1600u);
    EXPECT_FALSE(b.Playing(device));

    // An idle device counts nothing; the next block plays from its write.
    Block c(2, 1600, 441);
    ASSERT_EQ(c.Queue(device), MMSYSERR_NOERROR);
    OrvanAdvanceClock(kAudioMs / 8);  // one sample
    EXPECT_EQ(Samples(device), 1601u);
    OrvanAdvanceClock(100 * kAudioMs);
    EXPECT_FALSE(c.Playing(device));
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);

    OrvanWaveRecording played = OrvanWaveOutStopRecording();
    EXPECT_EQ(played.channels, 2);
    EXPECT_EQ(played.sampleRate, 8000u);
    // 800 + 800 + 441 samples make 2041: the idle time between the second and the third block
    // leaves no silence in the recording.
    EXPECT_EQ(played.samples, ExpectedSamples(2, 0, 2041));
}

// Samples near both ends of the range and small ones, to see rounding and
// clipping of the gain.
const std::vector<int16_t> kGainProbe = {-32768, 32767, 1000, -1000, 12345, -3, 0, 1, 20000, -20000};

// The gain in steps of 1/0x8000, rounded, clipped to 16 bits.
int16_t AtGain(int16_t sample, uint32_t word) {
    // 0x8000 is a gain of 1, and adding 0x4000, half a step, before the shift rounds halves
    // upwards: at 0x4000 a sample of 12345 gives 6173 and -3 gives -1. Even -32768 times 0xffff
    // fits in 32 bits, so only the result needs clipping: 20000 at 0xffff comes to 39999 and is
    // cut to 32767.
    return int16_t(std::clamp<int32_t>((int32_t(sample) * int32_t(word) + 0x4000) >> 15, -32768, 32767));
}

// What the device plays of interleaved `samples` at the volume word: the
// left gain on channel 0 (and on mono), the right one on channel 1, their
// mean on the others.
std::vector<int16_t> AtVolume(const std::vector<int16_t>& samples, int channels, uint32_t volume) {
    // The low half of the word is the left gain, the high half the right one: 0x0000ffff plays the
    // left channel at almost double and silences the right.
    const uint32_t left = volume & 0xffff, right = volume >> 16;
    std::vector<int16_t> out;
    for (size_t i = 0; i < samples.size(); ++i) {
        const size_t c = i % size_t(channels);
        // For six channels at 0xc0004000 the left gain is 0x4000, the right 0xc000 and the mean
        // 0x8000, so the four other channels pass unchanged. Mono ignores the high half:
        // 0xffff6000 plays at 0x6000, three quarters.
        const uint32_t word = channels == 1 || c == 0 ? left : c == 1 ? right : (left + right) / 2;
        out.push_back(AtGain(samples[i], word));
    }
    return out;
}

// The virtual device records what it plays at its gain; the gain of an
// open device changes for what plays from then on, in the middle of a block.
TEST_F(WaveOutLayer, VirtualDevicePlaysAndRecordsAtItsVolume) {
    // The volume belongs to an open device; without a handle there is none to set.
    EXPECT_EQ(waveOutSetVolume(nullptr, 0), MMSYSERR_INVALHANDLE);
    struct Case {
        int channels;
        uint32_t volume;
    } cases[] = {{2, 0x80008000u}, {2, 0x40004000u}, {2, 0x0000ffffu}, {2, 0xffff2000u}, {2, 0},
                 {1, 0xffff6000u}, {6, 0xc0004000u}};
    for (const Case& c : cases) {
        OrvanWaveOutStartRecording();
        HWAVEOUT device = nullptr;
        WAVEFORMATEX format = Pcm16(uint16_t(c.channels), 8000);
        ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutSetVolume(device, c.volume), MMSYSERR_NOERROR);
        Block block(c.channels, 0, 800);
        // Overwrites the values in place, so the buffer the header points to and its length stay
        // valid.
        for (size_t i = 0; i < block.samples.size(); ++i) block.samples[i] = kGainProbe[i % kGainProbe.size()];
        ASSERT_EQ(block.Queue(device), MMSYSERR_NOERROR);
        OrvanAdvanceClock(200 * kAudioMs);
        EXPECT_FALSE(block.Playing(device));
        EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
        EXPECT_EQ(OrvanWaveOutStopRecording().samples, AtVolume(block.samples, c.channels, c.volume))
            << c.channels << " channels at " << std::hex << c.volume;
    }

    OrvanWaveOutStartRecording();
    HWAVEOUT device = nullptr;
    WAVEFORMATEX format = Pcm16(2, 8000);
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    Block block(2, 0, 800);  // 100 ms
    ASSERT_EQ(block.Queue(device), MMSYSERR_NOERROR);
    // 25 ms at 8000 Hz are 200 samples on each of two channels, hence the split at 400 values
    // below. What has played by then must keep the full gain.
    OrvanAdvanceClock(25 * kAudioMs);
    ASSERT_EQ(waveOutSetVolume(device, 0x20002000u), MMSYSERR_NOERROR);
    OrvanAdvanceClock(100 * kAudioMs);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    const std::vector<int16_t> head(block.samples.begin(), block.samples.begin() + 400);
    const std::vector<int16_t> tail(block.samples.begin() + 400, block.samples.end());
    std::vector<int16_t> expected = head;
    for (int16_t s : AtVolume(tail, 2, 0x20002000u)) expected.push_back(s);
    EXPECT_EQ(OrvanWaveOutStopRecording().samples, expected);
}

TEST_F(WaveOutLayer, FractionsOfASampleCarryOver) {
    HWAVEOUT device = nullptr;
    WAVEFORMATEX format = Pcm16(1, 44100);
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    Block a(1, 0, 44100);
    ASSERT_EQ(a.Queue(device), MMSYSERR_NOERROR);
    uint32_t seen = 0;
    // A device that dropped the fraction at each step would count 44 samples ten times and end at
    // 440. Reaching 441 takes the remainder of every step.
    for (int i = 0; i < 10; ++i) {
        OrvanAdvanceClock(kAudioMs);  // 44.1 samples each
        seen = Samples(device);
    }
    EXPECT_EQ(seen, 441u);
    // Most of the second of sound is still queued, and a close would be refused until the reset
    // has finished it.
    waveOutReset(device);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST_F(WaveOutLayer, PauseHoldsResetFinishesEverythingAndCloseWaitsForIt) {
    HWAVEOUT device = nullptr;
    WAVEFORMATEX format = Pcm16(1, 8000);
    // Opens the device by its number, 0, where the other tests use WAVE_MAPPER. Number 1 is
    // refused, as RejectsWhatItCannotPlay checks.
    ASSERT_EQ(waveOutOpen(&device, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    Block a(1, 0, 800), b(1, 800, 800);
    ASSERT_EQ(a.Queue(device), MMSYSERR_NOERROR);
    ASSERT_EQ(b.Queue(device), MMSYSERR_NOERROR);
    OrvanAdvanceClock(10 * kAudioMs);
    EXPECT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
    // 10 ms have played 80 samples, and half a second of pause adds none. The next 10 ms after the
    // restart bring the counter to 160.
    OrvanAdvanceClock(500 * kAudioMs);
    EXPECT_EQ(Samples(device), 80u);
    EXPECT_EQ(waveOutRestart(device), MMSYSERR_NOERROR);
    OrvanAdvanceClock(10 * kAudioMs);
    EXPECT_EQ(Samples(device), 160u);

    // A refused close leaves the device open and usable, which the reset right after it relies on.
    EXPECT_EQ(waveOutClose(device), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    EXPECT_EQ(Samples(device), 0u);
    // Only 160 samples of the first block had played, so this second block never began; the reset
    // marks it done all the same.
    EXPECT_TRUE(WaveOutHeaderFlags(b.header) & WHDR_DONE);
    EXPECT_FALSE(a.Playing(device));
    EXPECT_FALSE(b.Playing(device));
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    // A closed handle has to be recognized and refused, by a second close as by any other call.
    EXPECT_EQ(waveOutClose(device), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutPause(device), MMSYSERR_INVALHANDLE);
}

TEST_F(WaveOutLayer, SampleCounterIs32BitsAndWraps) {
    // Starts the counter 100 below the wrap: of the 320 samples played, the first 100 bring it to
    // 0 and the other 220 are what is read afterwards.
    OrvanWaveOutSetVirtualCounterStart(0xffffffffu - 99);
    HWAVEOUT device = nullptr;
    WAVEFORMATEX format = Pcm16(1, 8000);
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(Samples(device), 0xffffffffu - 99);
    Block a(1, 0, 800);
    ASSERT_EQ(a.Queue(device), MMSYSERR_NOERROR);
    OrvanAdvanceClock(40 * kAudioMs);  // 320 samples
    EXPECT_EQ(Samples(device), 220u);
    waveOutReset(device);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST_F(WaveOutLayer, RejectsWhatItCannotPlay) {
    struct Case {
        const char* what;
        WAVEFORMATEX format;
        uint32_t deviceId;
        uint32_t flags;
        MMRESULT expected;
    };
    // Each of these formats is valid but for one field, so the refusal can only come from that
    // field. 16-bit stereo needs a block alignment of 4, which is why 2 is wrong below.
    WAVEFORMATEX eightBit = Pcm16(2, 44100);
    eightBit.wBitsPerSample = 8;
    WAVEFORMATEX badAlign = Pcm16(2, 44100);
    badAlign.nBlockAlign = 2;
    WAVEFORMATEX notPcm = Pcm16(2, 44100);
    notPcm.wFormatTag = 3;
    const Case cases[] = {
        {"no channels", Pcm16(0, 44100), WAVE_MAPPER, CALLBACK_NULL, WAVERR_BADFORMAT},
        {"nine channels", Pcm16(9, 44100), WAVE_MAPPER, CALLBACK_NULL, WAVERR_BADFORMAT},
        {"no rate", Pcm16(2, 0), WAVE_MAPPER, CALLBACK_NULL, WAVERR_BADFORMAT},
        {"8 bits", eightBit, WAVE_MAPPER, CALLBACK_NULL, WAVERR_BADFORMAT},
        {"block alignment", badAlign, WAVE_MAPPER, CALLBACK_NULL, WAVERR_BADFORMAT},
        {"float format", notPcm, WAVE_MAPPER, CALLBACK_NULL, WAVERR_BADFORMAT},
        {"second device", Pcm16(2, 44100), 1, CALLBACK_NULL, MMSYSERR_BADDEVICEID},
        {"function without an address", Pcm16(2, 44100), WAVE_MAPPER, CALLBACK_FUNCTION, MMSYSERR_INVALPARAM},
        {"event without an address", Pcm16(2, 44100), WAVE_MAPPER, CALLBACK_EVENT, MMSYSERR_INVALPARAM},
        {"thread callback", Pcm16(2, 44100), WAVE_MAPPER, 0x20000, MMSYSERR_INVALFLAG},
        {"unknown flag", Pcm16(2, 44100), WAVE_MAPPER, 0x8, MMSYSERR_INVALFLAG},
        {"eight channels", Pcm16(8, 48000), WAVE_MAPPER, CALLBACK_NULL, MMSYSERR_NOERROR},
    };
    for (const Case& c : cases) {
        // A value that is not null, so the check below shows that a failed open clears the handle
        // and does not just leave it alone.
        HWAVEOUT device = reinterpret_cast<HWAVEOUT>(1);
        // The callback address is 0 in every case. That is right for CALLBACK_NULL and is the very
        // error in the function and event cases.
        EXPECT_EQ(waveOutOpen(&device, c.deviceId, &c.format, 0, 0, c.flags), c.expected) << c.what;
        if (c.expected == MMSYSERR_NOERROR)
            EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
        else
            EXPECT_EQ(device, nullptr) << c.what;
    }

    HWAVEOUT device = nullptr;
    WAVEFORMATEX format = Pcm16(1, 8000);
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    Block a(1, 0, 10);
    // The block is written directly and not through Queue, to leave out the preparation.
    EXPECT_EQ(waveOutWrite(device, &a.header, sizeof(a.header)), WAVERR_UNPREPARED);
    // With no data and no length the header is already refused when it is prepared, before any
    // write.
    WAVEHDR empty{};
    EXPECT_EQ(waveOutPrepareHeader(device, &empty, sizeof(empty)), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST_F(WaveOutLayer, RecordsIntoAWavFile) {
    const std::string path = ::testing::TempDir() + "wave_out_recording.wav";
    ASSERT_TRUE(OrvanWaveOutStartRecording(path));
    HWAVEOUT device = nullptr;
    WAVEFORMATEX format = Pcm16(2, 8000);
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    Block a(2, 0, 100);
    ASSERT_EQ(a.Queue(device), MMSYSERR_NOERROR);
    OrvanAdvanceClock(50 * kAudioMs);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    // With a path the samples go into the file, so the recording returned holds none.
    EXPECT_TRUE(OrvanWaveOutStopRecording().samples.empty());

    std::vector<uint8_t> wav = ReadFile(path);
    std::remove(path.c_str());
    ASSERT_EQ(wav.size(), 44u + 400u);
    // Reads a little-endian number byte by byte, whatever the host's order: the bytes 40 1f 00 00
    // (hex) at offset 24 give 0x1f40, which is 8000.
    auto le = [&](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= uint32_t(wav[at + i]) << (8 * i);
        return v;
    };
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: 444 - 8 = 436.
    EXPECT_EQ(le(4, 4), 36u + 400u);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le(20, 2), 1u);
    EXPECT_EQ(le(22, 2), 2u);
    EXPECT_EQ(le(24, 4), 8000u);
    EXPECT_EQ(le(32, 2), 4u);
    EXPECT_EQ(le(34, 2), 16u);
    EXPECT_EQ(le(40, 4), 400u);
    std::vector<int16_t> data(100 * 2);
    std::memcpy(data.data(), wav.data() + 44, 400);
    EXPECT_EQ(data, ExpectedSamples(2, 0, 100));
}

// A file that cannot take the samples: the header is checked at the start
// (a full device fails there), a write that fails later is reported by the
// stop. The later failure comes from a file size limit below the samples.
TEST_F(WaveOutLayer, AFailedRecordingWriteIsReported) {
    // Cleared first, so that the ENOSPC checked below comes from this call and not from an earlier
    // one.
    errno = 0;
    EXPECT_FALSE(OrvanWaveOutStartRecording("/dev/full"));
    EXPECT_EQ(errno, ENOSPC);

    const std::string path = ::testing::TempDir() + "wave_out_recording_limited.wav";
    struct rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // A write past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with EFBIG, the error the test looks for.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_TRUE(OrvanWaveOutStartRecording(path));
    struct rlimit limited = saved;
    // Room for the 44-byte header and half of the 400 bytes of samples. Only the soft limit is
    // lowered, so it can be raised again without special rights.
    limited.rlim_cur = 44 + 200;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    HWAVEOUT device = nullptr;
    WAVEFORMATEX format = Pcm16(2, 8000);
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    Block a(2, 0, 100);
    ASSERT_EQ(a.Queue(device), MMSYSERR_NOERROR);
    OrvanAdvanceClock(50 * kAudioMs);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    // Kept in a variable so that the limit and the signal handler are back in place before
    // anything is checked; both apply to the whole process, not just to the recording.
    const int error = OrvanWaveOutStopRecording().error;
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    std::remove(path.c_str());
    EXPECT_EQ(error, EFBIG);

    ASSERT_TRUE(OrvanWaveOutStartRecording(path));  // the next recording starts clean
    EXPECT_EQ(OrvanWaveOutStopRecording().error, 0);
    std::remove(path.c_str());
}

TEST_F(WaveOutLayer, MapperPicksAlsaOnlyWhenItOpensAndNeverOnTheVirtualClock) {
    WAVEFORMATEX format = Pcm16(2, 44100);
    HWAVEOUT device = nullptr;

    // A backend asked for by name has no fallback: when the PCM does not open, the open fails and
    // the handle stays null.
    OrvanWaveOutUseBackend(OrvanWaveOutBackend::Alsa, "vptest_no_such_pcm");
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    EXPECT_EQ(device, nullptr);

    OrvanWaveOutUseBackend(OrvanWaveOutBackend::Mapper, "vptest_no_such_pcm");
    // On the real clock the mapper is free to choose ALSA, so ending up on the virtual device here
    // shows the fallback from a PCM that does not open.
    OrvanUseVirtualClock(false);
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(OrvanWaveOutLastOpenedBackend(), OrvanWaveOutBackend::Virtual);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);

    OrvanUseVirtualClock(true);
    // ALSA's null PCM would open, so only the virtual clock can be what keeps the mapper on the
    // virtual device. The last part changes nothing but the clock and gets ALSA.
    OrvanWaveOutUseBackend(OrvanWaveOutBackend::Mapper, "null");
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(OrvanWaveOutLastOpenedBackend(), OrvanWaveOutBackend::Virtual);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);

    OrvanUseVirtualClock(false);
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(OrvanWaveOutLastOpenedBackend(), OrvanWaveOutBackend::Alsa);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

// ALSA through a configuration of the test's own: a file plugin that
// writes what it is given into a raw file, over the null plugin, which
// takes everything at once.
class WaveOutAlsaThreads : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's files.
        m_dir = ::testing::TempDir() + "vp_alsa_" + std::to_string(::getpid());
        std::filesystem::create_directories(m_dir);
        m_raw = m_dir + "/played.raw";
        const std::string config = m_dir + "/asound.conf";
        // The temporary stream is closed at the end of this statement, so the configuration is
        // complete on disk before a PCM is opened.
        std::ofstream(config) << "pcm.vptest_null { type null }\n"
                                 "pcm.vptest_file { type file slave.pcm \"vptest_null\" file \""
                              << m_raw << "\" format \"raw\" }\n";
        ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
        // This PCM name exists only in the configuration written above, so the environment
        // variable has to point there before a device is opened.
        OrvanWaveOutUseBackend(OrvanWaveOutBackend::Alsa, "vptest_file");
    }
    void TearDown() override {
        OrvanWaveOutUseBackend(OrvanWaveOutBackend::Mapper);
        ::unsetenv("ALSA_CONFIG_PATH");
        std::filesystem::remove_all(m_dir);
        // A test that leaves a device open fails here.
        EXPECT_EQ(OrvanWaveOutOpenDevices(), 0u);
    }

    // Plays the blocks and returns what reached the PCM.
    std::vector<int16_t> Play(int channels, std::vector<Block>& blocks, uint32_t& position,
                              uint32_t volume = 0x80008000u) {
        HWAVEOUT device = nullptr;
        WAVEFORMATEX format = Pcm16(uint16_t(channels), 48000);
        EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        // ASSERT_ macros cannot be used in a function that returns a value, so a failed open is
        // recorded above and ends here with no samples and `position` untouched.
        if (!device) return {};
        EXPECT_EQ(OrvanWaveOutLastOpenedBackend(), OrvanWaveOutBackend::Alsa);
        EXPECT_EQ(waveOutSetVolume(device, volume), MMSYSERR_NOERROR);
        for (Block& b : blocks) EXPECT_EQ(b.Queue(device), MMSYSERR_NOERROR);
        // Nothing moves a clock here: the writer thread runs in real time, and the blocks are
        // polled until none is still playing.
        EXPECT_TRUE(WaitUntil([&] {
            for (Block& b : blocks)
                if (b.Playing(device)) return false;
            return true;
        }));
        // Has to be read before the close, which makes the handle invalid.
        position = Samples(device);
        EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
        // Read after the close, when the PCM has finished with the file. Tests that call Play in a
        // loop compare whole files, so they rely on the file starting over at each open.
        std::vector<uint8_t> bytes = ReadFile(m_raw);
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }

    std::string m_dir;
    std::string m_raw;
};

TEST_F(WaveOutAlsaThreads, BlocksReachThePcmInOrderAndCount) {
    std::vector<Block> blocks;
    for (int i = 0; i < 12; ++i) blocks.emplace_back(2, i * 1000, 1000);
    uint32_t position = 0;
    EXPECT_EQ(Play(2, blocks, position), ExpectedSamples(2, 0, 12000));
    // Counted per channel: 12 blocks of 1000 make 12000, though 24000 values reached the file.
    EXPECT_EQ(position, 12000u);
}

// Through ALSA the writer thread tells the client about every block, in
// order, without being asked.
TEST_F(WaveOutAlsaThreads, NotifiesTheClientOfEveryBlockInOrder) {
    NoticeLog log;
    HWAVEOUT device = log.Open(Pcm16(2, 48000));
    ASSERT_TRUE(device);
    ASSERT_EQ(OrvanWaveOutLastOpenedBackend(), OrvanWaveOutBackend::Alsa);
    std::vector<Block> blocks;
    for (int i = 0; i < 12; ++i) blocks.emplace_back(2, i * 1000, 1000);
    // Queued only when the vector is complete: adding another block could move the earlier ones,
    // and with them the headers the device refers to.
    for (Block& block : blocks) ASSERT_EQ(block.Queue(device), MMSYSERR_NOERROR);
    std::vector<NoticeLog::Notice> seen;
    EXPECT_TRUE(WaitUntil([&] {
        // Take empties the log, so the notices are gathered across the polls. The wait is for 13
        // of them: the open and twelve finished blocks.
        for (const NoticeLog::Notice& n : log.Take()) seen.push_back(n);
        return seen.size() >= 13;
    }));
    std::vector<NoticeLog::Notice> expected{{WOM_OPEN, nullptr}};
    for (Block& block : blocks) expected.push_back({WOM_DONE, &block.header});
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    EXPECT_EQ(log.Take(), (std::vector<NoticeLog::Notice>{{WOM_CLOSE, nullptr}}));
}

TEST_F(WaveOutAlsaThreads, SurroundIsReorderedIntoAlsaOrder) {
    // Wave order in, ALSA's out: FL FR RL RR C LFE (SL SR).
    struct Case {
        int channels;
        // Entry `a` is the wave channel that belongs at ALSA's position `a`. With six channels
        // position 2, the rear left, takes wave channel 4, and the center moves from 2 to 4.
        std::vector<int> alsaFromWave;
    };
    const Case cases[] = {
        {2, {0, 1}},
        {4, {0, 1, 2, 3}},
        {6, {0, 1, 4, 5, 2, 3}},
        {8, {0, 1, 4, 5, 2, 3, 6, 7}},
    };
    for (const Case& c : cases) {
        std::vector<Block> blocks;
        blocks.emplace_back(c.channels, 0, 3000);
        uint32_t position = 0;
        std::vector<int16_t> out = Play(c.channels, blocks, position);
        ASSERT_EQ(out.size(), size_t(c.channels) * 3000) << c.channels;
        std::vector<int16_t> expected;
        for (int i = 0; i < 3000; ++i)
            for (int a = 0; a < c.channels; ++a) expected.push_back(Ramp(c.alsaFromWave[a], i));
        EXPECT_EQ(out, expected) << c.channels << " channels";
    }
}

// The ALSA device scales what it writes into the PCM, after putting the
// channels into ALSA's order: the left and right gains stay on the fronts.
TEST_F(WaveOutAlsaThreads, SamplesReachThePcmAtTheDevicesVolume) {
    struct Case {
        int channels;
        uint32_t volume;
        std::vector<int> alsaFromWave;
    } cases[] = {{2, 0x40004000u, {0, 1}}, {2, 0xffff0000u, {0, 1}}, {6, 0x2000c000u, {0, 1, 4, 5, 2, 3}}};
    for (const Case& c : cases) {
        std::vector<Block> blocks;
        blocks.emplace_back(c.channels, 0, 6000);  // more than the scratch of one write
        // Adding the frame number to the index shifts the probe by one more value per frame, so
        // every channel meets all ten values. With the plain index a channel would meet only five
        // of them, as 2 and 6 both share a factor with 10.
        for (size_t i = 0; i < blocks[0].samples.size(); ++i)
            blocks[0].samples[i] = kGainProbe[(i / size_t(c.channels) + i) % kGainProbe.size()];
        uint32_t position = 0;
        std::vector<int16_t> out = Play(c.channels, blocks, position, c.volume);
        // Scaling in wave order and reordering afterwards gives the same result as the device's
        // order of work, because the fronts keep their places and the other channels share one
        // gain. At 0x2000c000 these are 0xc000 left, 0x2000 right and 0x7000 for the rest.
        const std::vector<int16_t> scaled = AtVolume(blocks[0].samples, c.channels, c.volume);
        std::vector<int16_t> expected;
        for (int i = 0; i < 6000; ++i)
            for (int a = 0; a < c.channels; ++a) expected.push_back(scaled[size_t(i * c.channels + c.alsaFromWave[a])]);
        EXPECT_EQ(out, expected) << c.channels << " channels at " << std::hex << c.volume;
    }
}

TEST_F(WaveOutAlsaThreads, SinkPlaysTheDecodedSoundOfAFixtureThroughAlsa) {
    const std::string path = FixturePath("vp8_vorbis.webm");
    const std::vector<int16_t> decoded = DecodedSound(path);
    ASSERT_FALSE(decoded.empty());
    // Declared before the run that plays into it, so the run is destroyed first, while the sink
    // still exists.
    OrvanObject<WaveOutAudioSink> sink;
    FileSoundRun run;
    std::string message;
    ASSERT_TRUE(run.Start(path, sink, message)) << message;
    ASSERT_TRUE(WaitUntil([&] { return sink.IsFinished(); }));
    EXPECT_EQ(OrvanWaveOutLastOpenedBackend(), OrvanWaveOutBackend::Alsa);
    // The null plugin takes the sound at once: the clock is at its end.
    const MediaTime length = MediaTime(decoded.size() / 2) * 1'000'000 / 44100 * 1000;
    // At least the length and not equal to it, because the sink's clock goes on after the last
    // sample.
    EXPECT_GE(sink.GetPosition(), length);
    std::vector<uint8_t> bytes = ReadFile(m_raw);
    std::vector<int16_t> played(bytes.size() / 2);
    std::memcpy(played.data(), bytes.data(), played.size() * 2);
    // The sizes are compared on their own so that a failure shows both numbers; the check of the
    // contents below reports only that they differ and does not print the whole sound.
    EXPECT_EQ(played.size(), decoded.size());
    EXPECT_TRUE(played == decoded);
}
