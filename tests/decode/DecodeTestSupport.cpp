/*
 * Builds the coded input for decoder tests and the reference values to hold the output against. A
 * painter fills a raw picture, EncodeVpx turns a run of them into packets, and DecodeVpxDirect or
 * PaintedPlanes gives the planes to expect, both through ImageToPlanes so that the two can be
 * compared sample by sample. The fake frames wrap such packets for a decoder under test, and
 * SizeHeader makes packets that carry little more than a picture size. Sound takes a similar path
 * from a signal function through EncodeVorbis into metadata and packets. The free functions keep
 * no state between calls; encoder memory is copied out before the encoder moves on.
 */
#include "DecodeTestSupport.h"

#include <QUORMemory.h>

#include <vorbis/vorbisenc.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace vptest {

// Only a flush marker returns false, and it leaves the outputs untouched. An index outside the
// chunks still returns true, with null data and size 0. The pointer handed out is into this
// frame's own storage and lasts no longer than it.
bool FakeEncodedFrame::GetChunk(int32_t index, const uint8_t*& data, uint32_t& size) const {
    if (m_flushMarker) return false;
    data = nullptr;
    size = 0;
    if (index < 0 || index >= int32_t(m_chunks.size())) return false;
    data = m_chunks[index].data();
    size = uint32_t(m_chunks[index].size());
    return true;
}

// A frame without alpha is not a failure: it returns true with null data and size 0, as GetChunk
// does for an absent chunk.
bool FakeEncodedFrame::GetAlphaChunk(const uint8_t*& data, uint32_t& size) const {
    if (m_flushMarker) return false;
    data = nullptr;
    size = 0;
    if (!m_alpha) return false;
    data = m_alpha->data();
    size = uint32_t(m_alpha->size());
    return true;
}

IEncodedFrame* MakeFrame(MediaTime timestamp, const Bytes& chunk, const std::optional<Bytes>& alpha, bool decodeOnly) {
    return QUOR_NEW(FakeEncodedFrame, "test/encoded frame", timestamp, std::vector<Bytes>{chunk}, alpha, decodeOnly,
                    false);
}

// Carries a timestamp but no chunks; the last argument is what sets it apart from a frame made by
// MakeFrame.
IEncodedFrame* MakeFlushMarker(MediaTime timestamp) {
    return QUOR_NEW(FakeEncodedFrame, "test/encoded frame", timestamp, std::vector<Bytes>{}, std::nullopt, false,
                    true);
}

// ---- VP8/VP9 ------------------------------------------------------------------

namespace {

bool IsWide(const vpx_image_t& image) { return (image.fmt & VPX_IMG_FMT_HIGHBITDEPTH) != 0; }

void Put(vpx_image_t& image, int plane, uint32_t x, uint32_t y, unsigned value8) {
    // The stride counts bytes even when samples are 16 bits wide, so the row is found on the byte
    // pointer and x is applied only after the cast.
    uint8_t* row = image.planes[plane] + ptrdiff_t(y) * image.stride[plane];
    if (IsWide(image)) {
        // Spread the 8-bit value over the depth, with low bits that make
        // the rounding matter.
        const unsigned shift = image.bit_depth - 8;
        // At 10 bits the shift is 2: value 100 at x + y = 3 is stored as 400 | 3 = 403, which
        // Sample rounds to 101, while at x + y = 1 it stores 401 and reads back 100.
        const unsigned low = shift ? ((x + y) & ((1u << shift) - 1)) : 0;
        reinterpret_cast<uint16_t*>(row)[x] = uint16_t((value8 << shift) | low);
    } else {
        row[x] = uint8_t(value8);
    }
}

// Chroma sizes round up, so a luma width of 5 with shift 1 has (5 + 1) >> 1 = 3 columns. Adding
// the shift itself gives this rounding only for shifts of 0 and 1.
uint32_t PlaneWidth(const vpx_image_t& image, int plane) {
    return plane == 0 ? image.d_w : (image.d_w + image.x_chroma_shift) >> image.x_chroma_shift;
}

uint32_t PlaneHeight(const vpx_image_t& image, int plane) {
    return plane == 0 ? image.d_h : (image.d_h + image.y_chroma_shift) >> image.y_chroma_shift;
}

unsigned Sample(const vpx_image_t& image, int plane, uint32_t x, uint32_t y) {
    const uint8_t* row = image.planes[plane] + ptrdiff_t(y) * image.stride[plane];
    if (!IsWide(image)) return row[x];
    const unsigned shift = image.bit_depth - 8;
    unsigned v = reinterpret_cast<const uint16_t*>(row)[x];
    // Rounds to the nearest 8-bit value. The top of the range rounds past it, 1023 at 10 bits
    // giving 1025 >> 2 = 256, hence the clamp below.
    if (shift) v = (v + (1u << (shift - 1))) >> shift;
    return v > 255 ? 255 : v;
}

// The high bit depth flag is masked off first, so 16-bit 4:2:0 still counts as 4:2:0. The result
// is 0 or 1 at 8 bits and 2 or 3 above; 10-bit 4:4:4 gives 3.
int ProfileFor(const VpxStreamSettings& s) {
    const bool wide = s.bitDepth > 8;
    const bool is420 = (s.format & ~VPX_IMG_FMT_HIGHBITDEPTH) == VPX_IMG_FMT_I420;
    return (wide ? 2 : 0) + (is420 ? 0 : 1);
}

}  // namespace

// Luma stays within 16 to 235 and chroma within 40 to 219. The second plane varies only along x
// and the third only along y, so swapped planes or axes show up, and the index shifts all three
// from picture to picture. Luma at x 10, y 20, index 2 is 16 + (50 + 60 + 18) % 220 = 144.
void PaintPattern(int index, vpx_image_t& image) {
    for (int plane = 0; plane < 3; ++plane) {
        for (uint32_t y = 0; y < PlaneHeight(image, plane); ++y) {
            for (uint32_t x = 0; x < PlaneWidth(image, plane); ++x) {
                unsigned v;
                if (plane == 0)
                    v = 16 + ((x * 5 + y * 3 + unsigned(index) * 9) % 220);
                else if (plane == 1)
                    v = 40 + ((x * 23 + unsigned(index) * 5) % 180);
                else
                    v = 40 + ((y * 29 + unsigned(index) * 3) % 180);
                Put(image, plane, x, y, v);
            }
        }
    }
}

// Alpha travels as the luma of an ordinary picture and uses the full 0 to 255; chroma is held at
// neutral 128. At x 30, index 1 the value is 287 % 256 = 31.
void PaintAlpha(int index, vpx_image_t& image) {
    for (int plane = 0; plane < 3; ++plane)
        for (uint32_t y = 0; y < PlaneHeight(image, plane); ++y)
            for (uint32_t x = 0; x < PlaneWidth(image, plane); ++x)
                Put(image, plane, x, y, plane ? 128 : ((x * 9 + unsigned(index) * 17) % 256));
}

std::vector<EncodedPicture> EncodeVpx(const VpxStreamSettings& s, int count, const Painter& paint) {
    std::vector<EncodedPicture> out;
    vpx_codec_iface_t* iface = s.codec == VideoCodec_VP8 ? vpx_codec_vp8_cx() : vpx_codec_vp9_cx();
    vpx_codec_enc_cfg_t cfg;
    if (vpx_codec_enc_config_default(iface, &cfg, 0) != VPX_CODEC_OK) {
        ADD_FAILURE() << "no encoder configuration";
        return out;
    }
    const bool wide = s.bitDepth > 8;
    cfg.g_w = s.width;
    cfg.g_h = s.height;
    cfg.g_timebase.num = 1;
    cfg.g_timebase.den = 30;
    // With no lag each encode call yields its packet at once. The loop below never flushes the
    // encoder, so pictures held back for lookahead would be lost.
    cfg.g_lag_in_frames = 0;
    cfg.g_threads = 1;
    // The encoder places no key frames by itself; they fall only where the loop forces them.
    cfg.kf_mode = VPX_KF_DISABLED;
    // Constant quality with a low quantizer range keeps the decoded picture close to the painted
    // one. The level set below, 4, has to lie within this range.
    cfg.rc_end_usage = VPX_Q;
    cfg.rc_min_quantizer = 0;
    cfg.rc_max_quantizer = 8;
    if (s.codec == VideoCodec_VP9) {
        // The VP9 profile has to agree with both the chroma format and the depth, or the encoder
        // refuses the configuration.
        cfg.g_profile = ProfileFor(s);
        cfg.g_bit_depth = static_cast<vpx_bit_depth_t>(s.bitDepth);
        cfg.g_input_bit_depth = s.bitDepth;
    }
    vpx_codec_ctx_t encoder;
    if (vpx_codec_enc_init(&encoder, iface, &cfg, wide ? VPX_CODEC_USE_HIGHBITDEPTH : 0) != VPX_CODEC_OK) {
        ADD_FAILURE() << "encoder init failed";
        return out;
    }
    vpx_codec_control(&encoder, VP8E_SET_CPUUSED, 8);
    vpx_codec_control(&encoder, VP8E_SET_CQ_LEVEL, 4);
    // These controls belong to VP9, so they are sent only for settings that differ from the
    // defaults.
    if (s.colorSpace != VPX_CS_UNKNOWN) vpx_codec_control(&encoder, VP9E_SET_COLOR_SPACE, int(s.colorSpace));
    if (s.colorRange != VPX_CR_STUDIO_RANGE) vpx_codec_control(&encoder, VP9E_SET_COLOR_RANGE, int(s.colorRange));
    vpx_image_t image;
    vpx_img_alloc(&image, s.format, s.width, s.height, 16);
    // The format says only that samples are 16 bits wide, not how many bits are used. Put and
    // Sample take their shift from this field, so it must be set before painting.
    if (wide) image.bit_depth = s.bitDepth;
    for (int i = 0; i < count; ++i) {
        paint(i, image);
        // The first picture is always a key frame. An interval of 5 adds pictures 5, 10 and so on;
        // 0 adds none.
        const bool forceKey = i == 0 || (s.keyInterval > 0 && i % s.keyInterval == 0);
        if (vpx_codec_encode(&encoder, &image, i, 1, forceKey ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME) !=
            VPX_CODEC_OK) {
            ADD_FAILURE() << "encode failed: " << vpx_codec_error_detail(&encoder);
            break;
        }
        vpx_codec_iter_t iter = nullptr;
        while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&encoder, &iter)) {
            if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
            const auto* bytes = static_cast<const uint8_t*>(packet->data.frame.buf);
            // The packet's memory belongs to the encoder and is valid only until the next call on
            // it, so the bytes are copied here.
            out.push_back({Bytes(bytes, bytes + packet->data.frame.sz),
                           (packet->data.frame.flags & VPX_FRAME_IS_KEY) != 0});
        }
    }
    vpx_img_free(&image);
    vpx_codec_destroy(&encoder);
    // Tests can match packets to pictures by index only if none was dropped. A shortfall is
    // reported, but what was encoded is still returned.
    EXPECT_EQ(out.size(), size_t(count)) << "one packet per picture";
    return out;
}

// Gives 8-bit planes whatever the depth. 4:2:0 keeps its halved chroma; other layouts are widened
// to 4:4:4 by repeating samples, so in 4:2:2 column 5 reads chroma column 5 >> 1 = 2 of the same
// row.
Planes ImageToPlanes(const vpx_image_t& image) {
    Planes p;
    p.width = image.d_w;
    p.height = image.d_h;
    const bool is420 = image.x_chroma_shift == 1 && image.y_chroma_shift == 1;
    p.chromaShift = is420 ? 1 : 0;
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) p.y.push_back(uint8_t(Sample(image, 0, x, y)));
    const uint32_t cw = (p.width + p.chromaShift) >> p.chromaShift, ch = (p.height + p.chromaShift) >> p.chromaShift;
    for (int plane = 1; plane < 3; ++plane) {
        Bytes& dst = plane == 1 ? p.u : p.v;
        for (uint32_t y = 0; y < ch; ++y)
            for (uint32_t x = 0; x < cw; ++x) {
                const uint32_t sx = is420 ? x : x >> image.x_chroma_shift;
                const uint32_t sy = is420 ? y : y >> image.y_chroma_shift;
                dst.push_back(uint8_t(Sample(image, plane, sx, sy)));
            }
    }
    return p;
}

// A packet that fails to decode is skipped without a report, so the result can be shorter than the
// input and its later indices then no longer match.
std::vector<Planes> DecodeVpxDirect(VideoCodec codec, const std::vector<EncodedPicture>& pictures) {
    std::vector<Planes> out;
    vpx_codec_ctx_t decoder;
    vpx_codec_dec_init(&decoder, codec == VideoCodec_VP8 ? vpx_codec_vp8_dx() : vpx_codec_vp9_dx(), nullptr, 0);
    for (const EncodedPicture& picture : pictures) {
        if (vpx_codec_decode(&decoder, picture.data.data(), uint32_t(picture.data.size()), nullptr, 0) !=
            VPX_CODEC_OK)
            continue;
        // The iterator starts from null for each packet. The images belong to the decoder and are
        // reused, so they are converted before the next decode call.
        vpx_codec_iter_t iter = nullptr;
        while (const vpx_image_t* image = vpx_codec_get_frame(&decoder, &iter)) out.push_back(ImageToPlanes(*image));
    }
    vpx_codec_destroy(&decoder);
    return out;
}

// Uses the same allocation, painter and conversion as the encoding path but no codec, so what
// differs from a decoded picture is the coding loss.
Planes PaintedPlanes(const VpxStreamSettings& settings, int index, const Painter& paint) {
    vpx_image_t image;
    vpx_img_alloc(&image, settings.format, settings.width, settings.height, 16);
    if (settings.bitDepth > 8) image.bit_depth = settings.bitDepth;
    paint(index, image);
    Planes p = ImageToPlanes(image);
    vpx_img_free(&image);
    return p;
}

// Makes a packet with a header and zeros for the picture data. For VP8 the inter flag has no
// effect, and sizes must stay below 16384, since the two bits above the 14 hold scaling.
Bytes SizeHeader(VideoCodec codec, bool inter, uint32_t width, uint32_t height) {
    Bytes out;
    if (codec == VideoCodec_VP8) {
        // Frame tag (key frame, version 0, shown, first partition of 100
        // bytes), start code, 14-bit width and height.
        const uint32_t tag = (100u << 5) | (1u << 4);
        // The tag is 3200 + 16 = 0x0C90, stored low byte first as 90 0C 00. A width of 300 becomes
        // 2C 01.
        out = {uint8_t(tag), uint8_t(tag >> 8), uint8_t(tag >> 16), 0x9d, 0x01, 0x2a,
               uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8)};
    } else {
        // Frame marker, profile 0, a shown frame, not error resilient; a key
        // frame: sync code, colour space BT.601 in studio range; an inter
        // frame: frame context, refreshed and reference pictures, no
        // reference's size taken. Then width - 1 and height - 1 in 16 bits.
        std::vector<bool> bits;
        // VP9 header fields are written with the highest bit first.
        auto put = [&](uint32_t value, int n) {
            for (int i = n - 1; i >= 0; --i) bits.push_back((value >> i) & 1);
        };
        put(0b10, 2), put(0, 2), put(0, 1), put(inter ? 1 : 0, 1), put(1, 1), put(0, 1);
        if (inter)
            put(0, 2), put(1, 8), put(0b0000, 4), put(0b0010, 4), put(0b0100, 4), put(0, 3);
        else
            put(0x498342, 24), put(1, 3), put(0, 1);
        put(width - 1, 16), put(height - 1, 16);
        // A key frame header comes to 68 bits and an inter one to 65; both round up to 9 bytes,
        // with the unused low bits of the last byte left zero.
        out.assign((bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits.size(); ++i)
            if (bits[i]) out[i / 8] |= uint8_t(0x80 >> (i % 8));
    }
    // The padding also covers the 100-byte first partition that the VP8 tag announces.
    out.resize(out.size() + 120, 0);
    return out;
}

// Both halves are asked because a test stream has to be encoded as well as decoded, and support
// depends on how the library was built.
bool Vp9HighBitDepthAvailable() {
    return (vpx_codec_get_caps(vpx_codec_vp9_cx()) & VPX_CODEC_CAP_HIGHBITDEPTH) &&
           (vpx_codec_get_caps(vpx_codec_vp9_dx()) & VPX_CODEC_CAP_HIGHBITDEPTH);
}

// Unequal sizes or empty input give a huge value, so a check against a small limit fails instead
// of passing on nothing. For {10, 20} and {13, 19} the result is (3 + 1) / 2 = 2.
double MeanDifference(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

// ---- Vorbis -------------------------------------------------------------------

namespace {

Bytes PacketBytes(const ogg_packet& packet) { return Bytes(packet.packet, packet.packet + packet.bytes); }

}  // namespace

// The signal is asked for a channel and a sample index counted from the start of the stream. If
// setup fails, the stream comes back with channels and rate set but no headers or packets.
VorbisStream EncodeVorbis(int channels, int rate, int samples, const std::function<float(int, int)>& signal) {
    VorbisStream stream;
    stream.channels = channels;
    stream.rate = rate;
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, channels, rate, 0.4f) != 0) {
        ADD_FAILURE() << "vorbis encoder init failed";
        vorbis_info_clear(&info);
        return stream;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_packet headers[3];
    vorbis_analysis_headerout(&dsp, &comment, &headers[0], &headers[1], &headers[2]);
    // The header packets point into encoder memory, which is released below, so they are copied.
    for (int i = 0; i < 3; ++i) stream.headers[i] = PacketBytes(headers[i]);

    // One write can complete several blocks or none, and the bitrate stage may hold packets back,
    // so both loops run until nothing more comes out.
    auto drain = [&] {
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) stream.packets.push_back(PacketBytes(packet));
        }
    };
    const int step = 1024;
    for (int start = 0; start < samples; start += step) {
        // The last step takes what is left: 2500 samples go in as 1024, 1024 and 452.
        const int n = std::min(step, samples - start);
        float** buffer = vorbis_analysis_buffer(&dsp, n);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i) buffer[c][i] = signal(c, start + i);
        vorbis_analysis_wrote(&dsp, n);
        drain();
    }
    // Writing zero samples marks the end of the signal. Only then does the encoder release its
    // last blocks, so the second drain is needed for the tail.
    vorbis_analysis_wrote(&dsp, 0);
    drain();
    // Teardown runs in reverse of setup: the block refers to the dsp state and that to the info,
    // so the info goes last.
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return stream;
}

void FillVorbisMetadata(const VorbisStream& stream, AudioMetadata& metadata) {
    metadata.codec = AudioCodec_Vorbis;
    metadata.channels = uint32_t(stream.channels);
    metadata.bitsPerSample = 16;
    metadata.sampleRate = uint32_t(stream.rate);
    // The three headers keep the order in which the encoder made them, which a Vorbis decoder
    // relies on.
    for (int i = 0; i < 3; ++i)
        metadata.codecData[i].Assign(stream.headers[i].data(), uint32_t(stream.headers[i].size()),
                                     "test/codec data");
}

// Green's weight is left to the caller as 1 - kr - kb. Matrices without a case of their own get
// the BT.601 weights.
void LumaWeights(YuvMatrix matrix, double& kr, double& kb) {
    switch (matrix) {
        case YuvMatrix::Bt709: kr = 0.2126, kb = 0.0722; return;
        case YuvMatrix::Bt2020: kr = 0.2627, kb = 0.0593; return;
        case YuvMatrix::Smpte240: kr = 0.212, kb = 0.087; return;
        default: kr = 0.299, kb = 0.114; return;
    }
}

// Reference conversion in floating point, neither rounded nor clamped, so results may fall outside
// 0 to 255. In studio range y 235 with both chroma at 128 gives l = 1 and 255 in all three
// channels; y 16 gives 0.
void FloatYuvToBgr(VideoColour colour, double y, double cb, double cr, double bgr[3]) {
    double kr, kb;
    LumaWeights(colour.matrix, kr, kb);
    const double kg = 1 - kr - kb;
    const bool video = colour.range != YuvRange::Full;
    const double l = video ? (y - 16) / 219 : y / 255;
    const double pb = (cb - 128) / (video ? 224 : 255), pr = (cr - 128) / (video ? 224 : 255);
    const double r = l + 2 * (1 - kr) * pr, b = l + 2 * (1 - kb) * pb;
    bgr[0] = 255 * b;
    // Green is what remains of luma once the weighted red and blue are taken out, so those two
    // must be computed first.
    bgr[1] = 255 * (l - kr * r - kb * b) / kg;
    bgr[2] = 255 * r;
}

}  // namespace vptest
