// A wave device without hardware: it plays its queued blocks at the
// format's rate on the host clock (real or virtual), advancing whenever it
// is called, and hands what it played, at its gain, to the recording. With a callback a
// thread of its own waits until the first block is due to finish and
// notifies the client then.
#pragma once

#include "waveout/WaveOutDevice.h"

#include <QuorEventCount.h>
#include <QuorThread.h>

#include <vector>

class VirtualWaveOutDevice : public QuorWaveOutDevice {
public:
    VirtualWaveOutDevice(const WAVEFORMATEX& format, uint32_t counterStart);
    ~VirtualWaveOutDevice() override;

    void StartNotifying() override;
    void StopNotifying() override;

protected:
    void Update() override;
    void OnReset() override;
    uint32_t FrontPlayedBytes() const override { return m_frontOffset; }
    void WakeNotifier() override { m_notifierWake.Signal(); }

private:
    void NotifyThread();
    // With m_mutex held, right after Update: the host clock reading at which
    // the first queued block will have played, kQuorNoDeadline when nothing
    // plays.
    uint64_t FrontFinishLocked() const;

    uint64_t m_lastUpdate;       // host clock, ns
    uint64_t m_remainder = 0;    // fraction of a sample carried over, in sample-ns units
    uint32_t m_frontOffset = 0;  // bytes of the first queued block already played
    bool m_closing = false;      // under m_mutex
    std::vector<int16_t> m_scaled;  // what plays at a gain other than 1, under m_mutex
    QuorEventCount m_notifierWake{"VirtualWaveOutDevice::NotifyThread"};
    QuorThread m_notifier;
};
