/*
 * Turns libvpx images into the packed 8-bit planes of a YuvFrame. GetVpxPictureShape comes first:
 * it rejects images the copy cannot read and gives the shape the frame must have. The two
 * stored-as-decoded tests then tell whether the planes can be used in place; if not,
 * CopyVpxPicture and CopyVpxAlpha fill the frame, mostly through CopyPlane. CopyVpxPicture does
 * not check the format again, while CopyVpxAlpha checks its image itself and falls back to opaque.
 */
#include "decode/VpxImageCopy.h"

#include <cstddef>
#include <cstring>

namespace {

// One plane of a libvpx image as the copy reads it: destination sample
// (x, r) comes from source row r >> yShift, column x >> xShift.
struct PlaneSource {
    const uint8_t* data;
    ptrdiff_t stride;    // bytes
    bool wide;           // 16-bit samples
    unsigned downShift;  // bits dropped from a 16-bit sample
    unsigned xShift;
    unsigned yShift;
};

inline uint8_t Narrow(uint32_t sample, unsigned shift) {
    // Adds half a step so the shift rounds to nearest; with shift 2, 514 becomes 516 >> 2 = 129.
    // Near the top this overshoots, 1022 giving 256, hence the clamp to 255. Shift 0 is left out
    // because 1u << (shift - 1) would then be undefined.
    if (shift) sample = (sample + (1u << (shift - 1))) >> shift;
    return static_cast<uint8_t>(sample > 255 ? 255 : sample);
}

void CopyPlane(const PlaneSource& src, uint8_t* dst, uint32_t width, uint32_t height) {
    for (uint32_t r = 0; r < height; ++r) {
        // The stride counts bytes for 16-bit samples too, so the row is found on the byte pointer
        // and cast afterwards. With yShift 1, rows 0 and 1 both read source row 0.
        const uint8_t* row = src.data + ptrdiff_t(r >> src.yShift) * src.stride;
        // Destination rows are packed, with no padding between them.
        uint8_t* out = dst + size_t(r) * width;
        if (!src.wide) {
            if (src.xShift == 0) {
                std::memcpy(out, row, width);
            } else {
                // Only a shift of 1 gets here, as GetVpxPictureShape refuses larger ones. Columns
                // 0 and 1 read sample 0; at width 5 the last column reads sample 4 >> 1 = 2.
                for (uint32_t x = 0; x < width; ++x) out[x] = row[x >> 1];
            }
        } else {
            const auto* row16 = reinterpret_cast<const uint16_t*>(row);
            for (uint32_t x = 0; x < width; ++x) out[x] = Narrow(row16[x >> src.xShift], src.downShift);
        }
    }
}

bool IsPlanarYuv(vpx_img_fmt_t format) {
    // Clearing the high bit depth flag lets one case cover both the 8-bit and the 16-bit form of a
    // layout.
    switch (format & ~VPX_IMG_FMT_HIGHBITDEPTH) {
        case VPX_IMG_FMT_I420:
        case VPX_IMG_FMT_YV12:
        case VPX_IMG_FMT_I422:
        case VPX_IMG_FMT_I444:
        case VPX_IMG_FMT_I440:
            return true;
        default:
            return false;
    }
}

// Sample width and depth; false for depths that cannot be narrowed.
bool SampleLayout(const vpx_image_t& image, bool& wide, unsigned& downShift) {
    wide = (image.fmt & VPX_IMG_FMT_HIGHBITDEPTH) != 0;
    downShift = 0;
    if (!wide) return true;
    // The depth matters only for 16-bit storage. Below 8 the subtraction would wrap; 10 bits give
    // a shift of 2, 12 bits a shift of 4.
    if (image.bit_depth < 8 || image.bit_depth > 16) return false;
    downShift = image.bit_depth - 8;
    return true;
}

// BT.601 video range, 8 fractional bits.
inline void RgbToYuv(int r, int g, int b, uint8_t& y, uint8_t& u, uint8_t& v) {
    // White (255, 255, 255) gives (220 * 255 + 128) >> 8 = 219, plus 16 = 235; black gives 16. The
    // chroma weights add up to zero, so greys land on 128. Luma stays in 16..235 and chroma in
    // 16..240, so the casts lose nothing.
    y = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
    u = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
    v = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

inline uint8_t SampleAt(const uint8_t* row, bool wide, unsigned downShift, uint32_t x) {
    return wide ? Narrow(reinterpret_cast<const uint16_t*>(row)[x], downShift) : row[x];
}

// An sRGB picture carries G, B and R in planes 0, 1 and 2, unsubsampled;
// it is stored as 4:4:4 YUV.
void CopyRgbPicture(const vpx_image_t& image, bool wide, unsigned downShift, YuvFrame& frame) {
    for (uint32_t r = 0; r < frame.height; ++r) {
        const uint8_t* g = image.planes[0] + ptrdiff_t(r) * image.stride[0];
        const uint8_t* b = image.planes[1] + ptrdiff_t(r) * image.stride[1];
        const uint8_t* red = image.planes[2] + ptrdiff_t(r) * image.stride[2];
        // The same offset serves all three planes, which holds only for a 4:4:4 frame.
        const size_t at = size_t(r) * frame.width;
        for (uint32_t x = 0; x < frame.width; ++x)
            RgbToYuv(SampleAt(red, wide, downShift, x), SampleAt(g, wide, downShift, x),
                     SampleAt(b, wide, downShift, x), frame.y[at + x], frame.u[at + x], frame.v[at + x]);
    }
}

}  // namespace

bool GetVpxPictureShape(const vpx_image_t& image, VpxPictureShape& shape) {
    if (image.d_w == 0 || image.d_h == 0) return false;
    if (!IsPlanarYuv(image.fmt)) return false;
    if (!image.planes[0] || !image.planes[1] || !image.planes[2]) return false;
    if (image.x_chroma_shift > 1 || image.y_chroma_shift > 1) return false;
    bool wide;
    unsigned downShift;
    if (!SampleLayout(image, wide, downShift)) return false;
    // CopyRgbPicture reads all three planes at full resolution, so subsampled RGB would run past
    // the smaller ones.
    if (image.cs == VPX_CS_SRGB && (image.x_chroma_shift || image.y_chroma_shift)) return false;
    shape.width = image.d_w;
    shape.height = image.d_h;
    // Only 4:2:0 keeps its subsampling. Shifts of (1, 0) for 4:2:2 and (0, 1) for 4:4:0 both yield
    // 0, a 4:4:4 frame.
    shape.chromaShift = (image.x_chroma_shift == 1 && image.y_chroma_shift == 1) ? 1 : 0;
    return true;
}

bool IsVpxPictureStoredAsDecoded(const vpx_image_t& image, const VpxPictureShape& shape) {
    if ((image.fmt & VPX_IMG_FMT_HIGHBITDEPTH) || image.cs == VPX_CS_SRGB || !IsPlanarYuv(image.fmt)) return false;
    const unsigned shift = unsigned(shape.chromaShift);
    // A 4:2:2 image has shape.chromaShift 0 but x_chroma_shift 1, so it fails here and has to be
    // copied.
    return image.x_chroma_shift == shift && image.y_chroma_shift == shift && image.d_w == shape.width &&
           image.d_h == shape.height;
}

bool IsVpxAlphaStoredAsDecoded(const vpx_image_t& alpha, const VpxPictureShape& shape) {
    return !(alpha.fmt & VPX_IMG_FMT_HIGHBITDEPTH) && IsPlanarYuv(alpha.fmt) && alpha.planes[0] &&
           alpha.d_w == shape.width && alpha.d_h == shape.height;
}

void CopyVpxPicture(const vpx_image_t& image, YuvFrame& frame) {
    bool wide;
    unsigned downShift;
    // The result is not looked at: the image must already have passed GetVpxPictureShape, which
    // makes the same check.
    SampleLayout(image, wide, downShift);
    if (image.cs == VPX_CS_SRGB) {
        CopyRgbPicture(image, wide, downShift, frame);
        return;
    }
    PlaneSource luma{image.planes[0], image.stride[0], wide, downShift, 0, 0};
    CopyPlane(luma, frame.y, frame.width, frame.height);

    // A 4:2:0 frame keeps the image's subsampling; any other image is
    // spread out to one chroma sample per pixel.
    const unsigned xShift = frame.chromaShift ? 0 : image.x_chroma_shift;
    const unsigned yShift = frame.chromaShift ? 0 : image.y_chroma_shift;
    const uint32_t chromaWidth = frame.ChromaWidth();
    const uint32_t chromaHeight = frame.ChromaHeight();
    // For a 4:2:2 image going into a 4:4:4 frame, xShift is 1 and yShift 0: each chroma sample is
    // written to two neighbouring columns and no row is repeated.
    PlaneSource u{image.planes[1], image.stride[1], wide, downShift, xShift, yShift};
    PlaneSource v{image.planes[2], image.stride[2], wide, downShift, xShift, yShift};
    CopyPlane(u, frame.u, chromaWidth, chromaHeight);
    CopyPlane(v, frame.v, chromaWidth, chromaHeight);
}

void CopyVpxAlpha(const vpx_image_t* alpha, YuvFrame& frame) {
    if (!frame.a) return;
    bool wide = false;
    unsigned downShift = 0;
    // SampleLayout stands last in the chain, so it reads the image only after the pointer, size
    // and format tests have passed.
    const bool usable = alpha && alpha->d_w == frame.width && alpha->d_h == frame.height &&
                        IsPlanarYuv(alpha->fmt) && alpha->planes[0] && SampleLayout(*alpha, wide, downShift);
    if (!usable) {
        std::memset(frame.a, 255, size_t(frame.width) * frame.height);
        return;
    }
    PlaneSource plane{alpha->planes[0], alpha->stride[0], wide, downShift, 0, 0};
    CopyPlane(plane, frame.a, frame.width, frame.height);
}

VideoColour VpxBitstreamColour(const vpx_image_t& image, VideoCodec codec) {
    VideoColour colour;
    if (codec != VideoCodec_VP9) return colour;
    switch (image.cs) {
        case VPX_CS_BT_601:
        case VPX_CS_SMPTE_170: colour.matrix = YuvMatrix::Bt601; break;
        case VPX_CS_BT_709: colour.matrix = YuvMatrix::Bt709; break;
        case VPX_CS_BT_2020: colour.matrix = YuvMatrix::Bt2020; break;
        case VPX_CS_SMPTE_240: colour.matrix = YuvMatrix::Smpte240; break;
        // Returns before the range bit is looked at: RgbToYuv has already produced video range,
        // whatever the RGB samples used.
        case VPX_CS_SRGB: return VideoColour{YuvMatrix::Bt601, YuvRange::Video};
        default: break;  // unknown or reserved
    }
    // Without a known matrix a clear range bit says nothing, so the range is then left as
    // constructed.
    if (image.range == VPX_CR_FULL_RANGE) colour.range = YuvRange::Full;
    else if (colour.matrix != YuvMatrix::Unspecified) colour.range = YuvRange::Video;
    return colour;
}
