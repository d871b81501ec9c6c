// A BGRA8 texture in CPU memory. Tests read its pixels, average colour and
// the record of every write; its ready state can be switched off.
#include "objects/EngineClassRecords.h"

#include <OrvanObjectShell.h>
#include <OrvanTesting.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A region at least this large is written with non-temporal stores: a
// picture's worth of pixels would only push the cache's contents out, and
// its source usually lies dirty in another core's cache (the thread that
// made it), which a plain copy reads and writes back at once. Smaller
// regions are copied through the cache.
constexpr size_t kStreamingBytes = 256 * 1024;

void CopyRow(uint8_t* dst, const uint8_t* src, size_t bytes, bool streaming) {
#if defined(__SSE2__)
    if (streaming) {
        const size_t head = std::min(bytes, size_t(-reinterpret_cast<uintptr_t>(dst) & 15));
        std::memcpy(dst, src, head);
        size_t i = head;
        for (; i + 64 <= bytes; i += 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
        }
        std::memcpy(dst + i, src + i, bytes - i);
        return;
    }
#endif
    (void)streaming;
    std::memcpy(dst, src, bytes);
}

class CpuTexture : public IZelTestTexture {
public:
    static const ClassRecord* Record() {
        static orvan_engine::EngineClass c("ZelTextureRes", "IZelTextureRes");
        return &c.record;
    }
    const ClassRecord* GetClassInfo() override { return Record(); }

    CpuTexture(int32_t width, int32_t height, bool hashWrites)
        : m_width(std::max(width, 0)),
          m_height(std::max(height, 0)),
          m_pixels(size_t(m_width) * m_height * 4),
          m_hashWrites(hashWrites) {}

    bool IsReady() override { return m_ready; }
    int32_t GetWidth() override { return m_width; }
    int32_t GetHeight() override { return m_height; }

    // The part of the region inside the texture is copied.
    void WriteRegion(int32_t x, int32_t y, int32_t width, int32_t height, const void* pixels,
                     int32_t pitch) override {
        OrvanTextureWrite write{x, y, width, height, pitch, 0};
        const uint8_t* src = static_cast<const uint8_t*>(pixels);
        const bool streaming = width > 0 && height > 0 && uint64_t(width) * uint64_t(height) * 4 >= kStreamingBytes;
        uint64_t hash = 1469598103934665603ull;
        for (int32_t row = 0; src && row < height; ++row) {
            const uint8_t* line = src + size_t(row) * pitch;
            if (m_hashWrites)
                for (int32_t i = 0; i < width * 4; ++i) hash = (hash ^ line[i]) * 1099511628211ull;
            int32_t ty = y + row;
            if (ty < 0 || ty >= m_height) continue;
            int32_t x0 = std::max(x, 0), x1 = std::min(x + width, m_width);
            if (x1 > x0)
                CopyRow(&m_pixels[(size_t(ty) * m_width + x0) * 4], line + size_t(x0 - x) * 4, size_t(x1 - x0) * 4,
                        streaming);
        }
#if defined(__SSE2__)
        // The streamed rows are visible to every thread once this returns.
        if (streaming) _mm_sfence();
#endif
        write.hash = m_hashWrites ? hash : 0;
        m_writes.push_back(write);
    }

    void SetAverageColor(float r, float g, float b, float a) override {
        m_average[0] = r;
        m_average[1] = g;
        m_average[2] = b;
        m_average[3] = a;
    }

    void SetReady(bool ready) override { m_ready = ready; }
    const uint8_t* GetPixels() override { return m_pixels.data(); }
    const float* GetAverageColor() override { return m_average; }
    const std::vector<OrvanTextureWrite>& GetWrites() override { return m_writes; }

private:
    int32_t m_width;
    int32_t m_height;
    std::vector<uint8_t> m_pixels;
    float m_average[4] = {0, 0, 0, 0};
    bool m_ready = true;
    bool m_hashWrites;
    std::vector<OrvanTextureWrite> m_writes;
};

}  // namespace

IZelTestTexture* OrvanCreateTexture(int32_t width, int32_t height, bool hashWrites) {
    return OrvanCreateObject<CpuTexture>(width, height, hashWrites);
}
