// A BGRA8 texture in CPU memory. Tests read its pixels, average colour and
// the record of every write; its ready state can be switched off.
#include "objects/EngineClassRecords.h"

#include <OrvanObjectShell.h>
#include <OrvanTesting.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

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
        uint64_t hash = 1469598103934665603ull;
        for (int32_t row = 0; src && row < height; ++row) {
            const uint8_t* line = src + size_t(row) * pitch;
            if (m_hashWrites)
                for (int32_t i = 0; i < width * 4; ++i) hash = (hash ^ line[i]) * 1099511628211ull;
            int32_t ty = y + row;
            if (ty < 0 || ty >= m_height) continue;
            int32_t x0 = std::max(x, 0), x1 = std::min(x + width, m_width);
            if (x1 > x0)
                std::memcpy(&m_pixels[(size_t(ty) * m_width + x0) * 4], line + size_t(x0 - x) * 4,
                            size_t(x1 - x0) * 4);
        }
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
