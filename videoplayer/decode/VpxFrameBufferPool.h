// The frame buffers a VP9 decoder context decodes into, supplied through
// libvpx's get/release callbacks so that a YuvFrame can refer to a decoded
// picture instead of copying it. A buffer has two kinds of users: libvpx,
// from the get callback until the release callback (it keeps reference
// pictures in the buffer), and the YuvFrames that refer to it. It is free
// again only when both have let go; a free buffer is handed to libvpx again
// without being freed, so a running decoder allocates nothing once the pool
// has grown to the most buffers in use at once.
//
// One pool may serve several contexts (the colour and the alpha stream). It
// is guarded by the decoder's pool mutex: the callbacks run on whichever
// thread decodes, frames are let go on whichever thread releases them.
#pragma once

#include <QuorMutex.h>
#include <TrackableContainer.h>

#include <vpx/vpx_decoder.h>
#include <vpx/vpx_image.h>

#include <cstddef>
#include <cstdint>

// One tracked block: this header, then `size` bytes of picture memory.
struct PictureBuffer {
    uint8_t* data;
    size_t size;
    bool inDecoder;   // between libvpx's get and release
    uint32_t frames;  // YuvFrames referring to it
};

class VpxFrameBufferPool {
public:
    VpxFrameBufferPool(QuorMutex& mutex, const char* name);
    // Frees every buffer. Precondition: the contexts served are destroyed
    // and no frame refers to a buffer any more.
    ~VpxFrameBufferPool();
    VpxFrameBufferPool(const VpxFrameBufferPool&) = delete;
    VpxFrameBufferPool& operator=(const VpxFrameBufferPool&) = delete;

    // Makes `codec` decode into this pool's buffers; false when its codec
    // cannot take external buffers (VP8). Call before the first decode.
    bool Serve(vpx_codec_ctx_t& codec);

    // The buffer that holds every displayed sample of the image's planes
    // 0 to `planes` - 1, or null when the image is not in one of this
    // pool's buffers.
    PictureBuffer* BufferOf(const vpx_image_t& image, int planes);

    // A frame starts or stops referring to a buffer (null: nothing).
    void Hold(PictureBuffer* buffer);
    void Drop(PictureBuffer* buffer);

    // For tests: buffers made, and those free.
    size_t Count();
    size_t FreeCount();

private:
    static int GetBuffer(void* priv, size_t minSize, vpx_codec_frame_buffer_t* fb);
    static int ReleaseBuffer(void* priv, vpx_codec_frame_buffer_t* fb);
    PictureBuffer* Take(size_t minSize);
    // Frees the free buffers smaller than `size`: after a size change they
    // would never fit again.
    void FreeSmallerThan(size_t size);

    QuorMutex& m_mutex;
    TrackableContainer<PictureBuffer*> m_buffers;  // every buffer made, free or in use
};
