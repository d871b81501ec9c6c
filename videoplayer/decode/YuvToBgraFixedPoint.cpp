// The conversion constants of every matrix and range.
//
// With Kr and Kb a matrix's luma weights (Kg = 1 - Kr - Kb), the published
// inverse is
//     R = Y + 2 (1 - Kr) Pr
//     G = Y - 2 (1 - Kb) Kb / Kg Pb - 2 (1 - Kr) Kr / Kg Pr
//     B = Y + 2 (1 - Kb) Pb
// over Y = (Y' - 16) / 219, Pb, Pr = (C - 128) / 224 in video range and
// Y = Y' / 255, Pb, Pr = (C - 128) / 255 in full range. Each constant is
// round(65536 x coefficient) of that inverse scaled to 0..255 output, i.e.
// the coefficients above times 255 / 219 (luma) and 255 / 224 (chroma) in
// video range and times 1 in full range.
//
// BT.601 video range keeps the long-standing constants, 1.164, 2.018,
// 0.391, 0.813 and 1.596 times 65536 rounded down, so that its pictures
// stay byte for byte what they always were (each is within 0.1 of a level
// of the exact value over the whole sample range).
#include "decode/YuvToBgraFixedPoint.h"

namespace yuvfp {
namespace {

//                        Kr      Kb
// BT.601 (SMPTE 170M)    0.299   0.114
// BT.709                 0.2126  0.0722
// BT.2020 (NCL)          0.2627  0.0593
// SMPTE 240M             0.212   0.087
constexpr Coefficients kTable[4][2] = {
    //                  luma   blueU   greenU greenV redV    offset
    {MakeCoefficients(76283, 132251, 25624, 53280, 104595, 16),  // BT.601 video
     MakeCoefficients(65536, 116130, 22553, 46802, 91881, 0)},   // BT.601 full
    {MakeCoefficients(76309, 138438, 13975, 34925, 117489, 16),  // BT.709 video
     MakeCoefficients(65536, 121609, 12276, 30679, 103206, 0)},  // BT.709 full
    {MakeCoefficients(76309, 140363, 12277, 42626, 110014, 16),  // BT.2020 video
     MakeCoefficients(65536, 123299, 10784, 37444, 96639, 0)},   // BT.2020 full
    {MakeCoefficients(76309, 136230, 16907, 35559, 117579, 16),  // SMPTE 240M video
     MakeCoefficients(65536, 119669, 14852, 31236, 103285, 0)},  // SMPTE 240M full
};

constexpr bool PairsAreExact(const Coefficients& k) {
    return k.lumaFromY.Scale() == k.luma && k.blueFromU.Scale() == k.blueU && k.greenFromU.Scale() == -k.greenU &&
           k.greenFromV.Scale() == -k.greenV && k.redFromV.Scale() == k.redV && k.lumaLow >= 0 && k.lumaLow < 65536;
}

constexpr bool TableIsUsable() {
    for (const auto& matrix : kTable)
        for (const Coefficients& k : matrix)
            if (!PairsAreExact(k)) return false;
    return true;
}
static_assert(TableIsUsable(), "every constant splits into 16-bit pairs and the split luma form");

}  // namespace

const Coefficients& CoefficientsFor(VideoColour colour) {
    int matrix = 0;
    switch (colour.matrix) {
        case YuvMatrix::Bt709: matrix = 1; break;
        case YuvMatrix::Bt2020: matrix = 2; break;
        case YuvMatrix::Smpte240: matrix = 3; break;
        default: matrix = 0; break;
    }
    return kTable[matrix][colour.range == YuvRange::Full ? 1 : 0];
}

}  // namespace yuvfp
