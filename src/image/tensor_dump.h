// Debug dumps of quantised tensor images: samples are brought back to bytes a
// viewer shows, by the image's format and the sign of the scale, and written
// as a BMP.
#pragma once

#include <cstdint>

#include "soravel.h"

// Which three-channel tensor formats a dump shows as colour; other
// three-channel images are written as they are.
enum class TensorDumpColours {
    kSigned,             // 0x4001 only
    kSignedAndUnsigned,  // 0x4001 and R16G16B16
};

// (q - zeroPt) x scale in double precision, limited to [-1, 1]; a product
// that is not a number gives -1.
double dequantClamped(int32_t q, int32_t zeroPt, double scale);
// Colour channel byte: (v + 1) x 127.5 truncated.
uint8_t dequantColourByte(int32_t q, int32_t zeroPt, double scale);
// Grey byte of a scaled sample: |v| x 255 truncated.
uint8_t dequantGrayByte(int32_t q, int32_t zeroPt, double scale);
// Grey byte of an unscaled signed sample: low 8 bits of |q|.
uint8_t magnitudeLowByte(int16_t q);

// Writes img to path. With scale > 0: colour formats (by `colours`) become
// B8G8R8 with the channel order reversed, GrayS16 and GrayU16 become Gray by
// dequantGrayByte. With scale <= 0 GrayS16 becomes Gray by magnitudeLowByte.
// Everything else is written unchanged. Status of dumpToFile; 3 for a null path
// or an image without pixels, 5 when the converted copy cannot be allocated.
int32_t dumpTensorImage(const char* path, const yenoImage& img, int32_t zeroPt, double scale,
                        TensorDumpColours colours);
