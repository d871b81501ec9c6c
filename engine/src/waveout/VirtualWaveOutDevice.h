// A wave device without hardware: it plays its queued blocks at the
// format's rate on the host clock (real or virtual), advancing whenever it
// is called, and hands what it played to the recording.
#pragma once

#include "waveout/WaveOutDevice.h"

class VirtualWaveOutDevice : public QuorWaveOutDevice {
public:
    VirtualWaveOutDevice(const WAVEFORMATEX& format, uint32_t counterStart);

protected:
    void Update() override;
    void OnReset() override;
    uint32_t FrontPlayedBytes() const override { return m_frontOffset; }

private:
    uint64_t m_lastUpdate;       // host clock, ns
    uint64_t m_remainder = 0;    // fraction of a sample carried over, in sample-ns units
    uint32_t m_frontOffset = 0;  // bytes of the first queued block already played
};
