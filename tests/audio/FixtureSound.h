// A fixture's sound through the module's parser and audio decoder: the
// whole decoded sound for comparisons, and a sink started on it as a
// playback would start it.
#pragma once

#include "../../tools/vpinspect/DecodeRun.h"
#include "audio/WaveOutAudioSink.h"

#include <string>
#include <vector>

namespace vptest {

// The interleaved samples of the file's first audio track (empty when it
// does not decode).
inline std::vector<int16_t> DecodedSound(const std::string& path) {
    std::vector<int16_t> sound;
    std::string message;
    decoderun::DecodeAudioFile(
        path, 0,
        [&](const PcmFrame& f) { sound.insert(sound.end(), f.samples, f.samples + size_t(f.channels) * f.sampleCount); },
        message);
    return sound;
}

// Plays the file's first audio track on `sink`, which must outlive it: the
// sink is paused, started and resumed on the decoder's queue, and stopped
// before the decoder goes.
class FileSoundRun {
public:
    bool Start(const std::string& path, WaveOutAudioSink& sink, std::string& message) {
        if (!m_file.Open(path, kStreamMaskAudio, 0, message)) return false;
        IAudioDecoder* decoder =
            CreateAudioDecoder(m_file.Parser()->GetAudioMetadata(), m_file.Parser()->GetAudioQueue());
        if (!decoder) {
            message = "no decoder for the sound";
            return false;
        }
        // The format the sound is decoded in, as a playback starts its sink.
        m_metadata = decoder->GetOutputMetadata();
        m_file.OnRelease([decoder, &sink] {
            decoder->GetOutputQueue()->Close();
            sink.Stop();
            QuorDelete(decoder);
        });
        sink.Pause();
        sink.Start(m_metadata, decoder->GetOutputQueue());
        sink.Resume();
        return true;
    }
    const AudioMetadata* Metadata() const { return m_metadata; }

private:
    decoderun::ParsedFile m_file;
    const AudioMetadata* m_metadata = nullptr;
};

}  // namespace vptest
