// Writes 8-bit RGBA PNG files from BGRA pixels through libpng (compressed
// with zlib).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include <png.h>

namespace png {

// False when the file cannot be written.
inline bool WriteBgra(const std::string& path, const uint8_t* bgra, uint32_t width, uint32_t height) {
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_BGRA;  // stored as RGBA, swapped by libpng
    const bool ok = png_image_write_to_file(&image, path.c_str(), 0, bgra, png_int_32(width) * 4, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

}  // namespace png
