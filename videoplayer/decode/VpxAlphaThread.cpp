/*
 * Hands one chunk at a time to a helper thread: Begin posts m_begin, Run decodes and posts m_done,
 * and Wait takes that post before reading m_decoded.
 */
#include "decode/VpxAlphaThread.h"

#include "framework/ThreadPriority.h"

#include <QuorServices.h>

void VpxAlphaThread::Start(vpx_codec_ctx_t* codec) {
    m_codec = codec;
    if (!m_thread.IsJoinable()) m_thread = QuorThread::Start(&VpxAlphaThread::Run, this);
}

void VpxAlphaThread::Begin(const uint8_t* data, uint32_t size) {
    m_data = data;
    m_size = size;
    m_pending = true;
    if (m_thread.IsJoinable()) m_begin.Post();
    else m_decoded = Decode();
}

bool VpxAlphaThread::Wait() {
    // With no chunk outstanding, m_done would never be posted and the wait would hang.
    if (!m_pending) return false;
    m_pending = false;
    if (m_thread.IsJoinable()) m_done.Wait();
    return m_decoded;
}

void VpxAlphaThread::Stop() {
    if (!m_thread.IsJoinable()) return;
    // Takes any outstanding result, so Run has finished decoding before m_quit is written.
    Wait();
    m_quit = true;
    m_begin.Post();
    m_thread.Join();
}

void VpxAlphaThread::Run() {
    tmTaskletZone zone(2, "VpxDecoder::AlphaThread");
    LowerPictureThreadPriority();
    for (;;) {
        m_begin.Wait();
        if (m_quit) return;
        m_decoded = Decode();
        m_done.Post();
    }
}
