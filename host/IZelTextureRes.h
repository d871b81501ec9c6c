// A texture of the engine's renderer holding BGRA8 pixels.
#pragma once

#include <OrvanObjects.h>

#include <cstdint>

class IZelTextureRes : public IRoot {
public:
    virtual bool IsReady() = 0;
    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
    // Copies a region of BGRA rows (`pitch` bytes apart) into the texture.
    virtual void WriteRegion(int32_t x, int32_t y, int32_t width, int32_t height, const void* pixels,
                             int32_t pitch) = 0;
    virtual void SetAverageColor(float r, float g, float b, float a) = 0;

protected:
    ~IZelTextureRes() = default;
};
