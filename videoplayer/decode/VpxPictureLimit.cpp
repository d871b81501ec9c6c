#include "decode/VpxPictureLimit.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <cstring>

bool VpxPictureSizeAllowed(uint32_t width, uint32_t height) {
    return width <= kVpxMaxPictureSide && height <= kVpxMaxPictureSide &&
           uint64_t(width) * height <= kVpxMaxPictureArea;
}

VpxChunkSize PeekVpxChunkSize(VideoCodec codec, const uint8_t* data, uint32_t size, bool& keyFrame) {
    vpx_codec_stream_info_t info;
    std::memset(&info, 0, sizeof(info));
    info.sz = sizeof(info);
    vpx_codec_iface_t* iface = codec == VideoCodec_VP8 ? vpx_codec_vp8_dx() : vpx_codec_vp9_dx();
    const bool read = vpx_codec_peek_stream_info(iface, data, size, &info) == VPX_CODEC_OK;
    keyFrame = read && info.is_kf != 0;
    if (!read || info.w == 0 || info.h == 0) return VpxChunkSize::kUnknown;
    return VpxPictureSizeAllowed(info.w, info.h) ? VpxChunkSize::kAllowed : VpxChunkSize::kTooLarge;
}
