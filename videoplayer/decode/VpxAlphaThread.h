// Decodes a video's alpha stream on a thread of its own, one chunk at a
// time, while the decode thread decodes the colour picture of the same chunk.
// Begin hands the chunk over, Wait collects the result; the two alternate,
// and only the decode thread calls them. Without a thread (Start failed or
// was never called) Begin decodes in place.
#pragma once

#include <QuorSemaphore.h>
#include <QuorThread.h>

#include <vpx/vpx_decoder.h>

#include <cstdint>

class VpxAlphaThread {
public:
    VpxAlphaThread() = default;
    ~VpxAlphaThread() { Stop(); }
    VpxAlphaThread(const VpxAlphaThread&) = delete;
    VpxAlphaThread& operator=(const VpxAlphaThread&) = delete;

    // `codec` is borrowed: the thread decodes into it between Begin and Wait
    // only, so the caller reads its pictures after Wait and destroys it after
    // Stop.
    void Start(vpx_codec_ctx_t* codec);
    // The data must stay valid until Wait returns.
    void Begin(const uint8_t* data, uint32_t size);
    // True when the chunk given to Begin decoded.
    bool Wait();
    // Ends and joins the thread; a chunk begun and not waited for is
    // finished first.
    void Stop();

private:
    void Run();
    bool Decode() { return vpx_codec_decode(m_codec, m_data, m_size, nullptr, 0) == VPX_CODEC_OK; }

    vpx_codec_ctx_t* m_codec = nullptr;
    // Written by the decode thread before m_begin is posted, read by the
    // alpha thread after it took it; m_decoded the other way round with
    // m_done.
    const uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    bool m_quit = false;
    bool m_decoded = false;
    bool m_pending = false;  // decode thread only
    QuorSemaphore m_begin;
    QuorSemaphore m_done;
    QuorThread m_thread;
};
