/*
 * Lends picture memory to libvpx and works out when a block may be lent again. The static
 * callbacks get the pool back from their priv pointer; the buffer's address travels through
 * fb->priv and returns in an image's fb_priv, where BufferOf picks it up. The callbacks, BufferOf,
 * Hold and Drop each take the shared mutex for themselves. The lock is let go between BufferOf and
 * Hold, so a caller must call Hold before the codec can release the picture, or the block could be
 * lent out again underneath the frame.
 */
#include "decode/VpxFrameBufferPool.h"

#include <QUORMemory.h>

#include <cstring>

namespace {

constexpr const char* kBufferTag = "VpxDecoder::FrameBuffer";
// Rounds the header up to a multiple of 64, so the samples start at a 64-byte step from the
// block's start: a 24-byte header gives (24 + 63) & ~63 = 64.
constexpr size_t kHeaderSize = (sizeof(PictureBuffer) + 63) & ~size_t(63);

// Call with the pool mutex held: the codec and the frames change these two fields from different
// threads.
bool IsFree(const PictureBuffer& buffer) { return !buffer.inDecoder && buffer.frames == 0; }

// The bytes from the first sample of a plane to one past its last
// displayed sample lie within [begin, end).
bool PlaneWithin(const vpx_image_t& image, int plane, const uint8_t* begin, const uint8_t* end) {
    const uint8_t* first = image.planes[plane];
    const int stride = image.stride[plane];
    // A negative stride (a picture stored bottom up) is refused, since the span below counts
    // forward from the first sample.
    if (!first || stride <= 0) return false;
    const unsigned xShift = plane ? image.x_chroma_shift : 0;
    const unsigned yShift = plane ? image.y_chroma_shift : 0;
    // Odd sizes round up: width 5 with a shift of 1 gives (5 + 1) >> 1 = 3 samples. One byte per
    // sample is assumed, so the result holds for 8-bit images only.
    const size_t rowBytes = size_t((uint64_t(image.d_w) + xShift) >> xShift);
    const size_t rows = size_t((uint64_t(image.d_h) + yShift) >> yShift);
    if (rows == 0 || rowBytes == 0 || rowBytes > size_t(stride)) return false;
    if (first < begin || first >= end) return false;
    // The last row counts without its padding: 3 rows of 50 bytes at stride 64 span 2 * 64 + 50 =
    // 178 bytes.
    const size_t span = (rows - 1) * size_t(stride) + rowBytes;
    return span <= size_t(end - first);
}

}  // namespace

VpxFrameBufferPool::VpxFrameBufferPool(QuorMutex& mutex, const char* name) : m_mutex(mutex), m_buffers(name) {}

VpxFrameBufferPool::~VpxFrameBufferPool() {
    // The header sits at the start of its block, so freeing the header pointer frees the picture
    // memory too.
    for (PictureBuffer* buffer : m_buffers) QUOR_FREE(buffer);
    m_buffers.Release();
}

bool VpxFrameBufferPool::Serve(vpx_codec_ctx_t& codec) {
    return vpx_codec_set_frame_buffer_functions(&codec, &GetBuffer, &ReleaseBuffer, this) == VPX_CODEC_OK;
}

int VpxFrameBufferPool::GetBuffer(void* priv, size_t minSize, vpx_codec_frame_buffer_t* fb) {
    PictureBuffer* buffer = static_cast<VpxFrameBufferPool*>(priv)->Take(minSize);
    if (!buffer) return -1;
    fb->data = buffer->data;
    fb->size = buffer->size;
    fb->priv = buffer;
    return 0;
}

int VpxFrameBufferPool::ReleaseBuffer(void* priv, vpx_codec_frame_buffer_t* fb) {
    auto* pool = static_cast<VpxFrameBufferPool*>(priv);
    auto* buffer = static_cast<PictureBuffer*>(fb->priv);
    if (!buffer) return -1;
    QuorMutexLock lock(pool->m_mutex);
    // Free for libvpx again once no frame refers to it either.
    buffer->inDecoder = false;
    return 0;
}

PictureBuffer* VpxFrameBufferPool::Take(size_t minSize) {
    QuorMutexLock lock(m_mutex);
    // First fit, not best fit: a small request may get a much larger buffer, and GetBuffer then
    // reports that buffer's full size.
    for (PictureBuffer* buffer : m_buffers) {
        if (IsFree(*buffer) && buffer->size >= minSize) {
            buffer->inDecoder = true;
            return buffer;
        }
    }
    // No free buffer was large enough, so this call empties the pool of all its free buffers
    // before a larger one is made. It relies on the lock taken above.
    FreeSmallerThan(minSize);
    if (minSize > SIZE_MAX - kHeaderSize) return nullptr;
    auto* block = static_cast<uint8_t*>(QUOR_MALLOC(kHeaderSize + minSize, kBufferTag));
    if (!block) return nullptr;
    auto* buffer = reinterpret_cast<PictureBuffer*>(block);
    buffer->data = block + kHeaderSize;
    buffer->size = minSize;
    buffer->inDecoder = true;
    buffer->frames = 0;
    // libvpx wants new buffers zeroed (its loop filter may read border
    // samples it never wrote); a reused buffer is handed over as it is, as
    // libvpx's own buffer list does.
    std::memset(buffer->data, 0, minSize);
    if (!m_buffers.push_back(buffer)) {
        QUOR_FREE(block);
        return nullptr;
    }
    return buffer;
}

void VpxFrameBufferPool::FreeSmallerThan(size_t size) {
    // Walks backwards so that erasing an entry does not shift the ones still to be visited.
    for (size_t i = m_buffers.size(); i-- > 0;) {
        PictureBuffer* buffer = m_buffers[i];
        if (IsFree(*buffer) && buffer->size < size) {
            m_buffers.erase(i);
            QUOR_FREE(buffer);
        }
    }
}

PictureBuffer* VpxFrameBufferPool::BufferOf(const vpx_image_t& image, int planes) {
    auto* buffer = static_cast<PictureBuffer*>(image.fb_priv);
    if (!buffer) return nullptr;
    QuorMutexLock lock(m_mutex);
    bool ours = false;
    // The pointer is only compared until it is found in the list; its fields are read after that,
    // so a foreign fb_priv is never dereferenced.
    for (PictureBuffer* b : m_buffers) ours = ours || b == buffer;
    if (!ours || !buffer->inDecoder) return nullptr;
    const uint8_t* end = buffer->data + buffer->size;
    for (int plane = 0; plane < planes; ++plane)
        if (!PlaneWithin(image, plane, buffer->data, end)) return nullptr;
    return buffer;
}

void VpxFrameBufferPool::Hold(PictureBuffer* buffer) {
    if (!buffer) return;
    QuorMutexLock lock(m_mutex);
    ++buffer->frames;
}

void VpxFrameBufferPool::Drop(PictureBuffer* buffer) {
    if (!buffer) return;
    QuorMutexLock lock(m_mutex);
    // Stops at zero: the count is unsigned, and wrapping round would keep the buffer from ever
    // being free again.
    if (buffer->frames > 0) --buffer->frames;
}

size_t VpxFrameBufferPool::Count() {
    QuorMutexLock lock(m_mutex);
    return m_buffers.size();
}

size_t VpxFrameBufferPool::FreeCount() {
    QuorMutexLock lock(m_mutex);
    size_t free = 0;
    for (PictureBuffer* buffer : m_buffers) free += IsFree(*buffer) ? 1 : 0;
    return free;
}
