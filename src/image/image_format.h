// Pixel-format codes of yenoImage records and the plane layout each format is
// given when its pixels are allocated.
#pragma once

#include <cstdint>

enum YenoFormat : int32_t {
    YENO_FMT_B8G8R8 = 1,          // packed 8-bit B,G,R
    YENO_FMT_R8G8B8 = 2,          // packed 8-bit R,G,B
    YENO_FMT_B8G8R8A8 = 4,        // packed 8-bit, 4 channels
    YENO_FMT_A8R8G8B8 = 6,        // packed 8-bit, 4 channels
    YENO_FMT_R8G8B8A8 = 7,        // packed 8-bit, 4 channels
    YENO_FMT_I420 = 8,            // planar Y, U, V, 4:2:0
    YENO_FMT_GRAY = 9,            // one 8-bit channel
    YENO_FMT_NV12 = 17,           // Y plane + interleaved U,V plane, 4:2:0
    YENO_FMT_NV21 = 18,           // Y plane + interleaved V,U plane, 4:2:0
    YENO_FMT_YUV = 19,            // no layout
    YENO_FMT_YV12 = 20,           // planar Y, V, U, 4:2:0
    YENO_FMT_GRAY_S32 = 21,       // one signed 32-bit channel
    YENO_FMT_GRAY_S16 = 22,       // one signed 16-bit channel
    YENO_FMT_GRAY_32 = 23,        // one 32-bit channel (named "GrayS16" like code 22)
    YENO_FMT_GRAY_U16 = 24,       // one unsigned 16-bit channel
    YENO_FMT_GRAY_FLOAT = 25,     // one 32-bit float channel
    YENO_FMT_B8G8R8_P = 0x1000,   // three 8-bit planes
    YENO_FMT_R8G8B8_P = 0x1001,   // three 8-bit planes
    YENO_FMT_R16G16B16_P = 0x1002,   // three 16-bit planes
    YENO_FMT_R12G12B12P_P = 0x1003,  // three planes of packed 12-bit samples
    YENO_FMT_R16G16B16 = 0x1004,  // packed three unsigned 16-bit channels
    YENO_FMT_YUV_422_SP = 0x1100,  // semi-planar 4:2:2 (laid out as plane 0 only)
    YENO_FMT_YVU_422_SP = 0x1101,  // semi-planar 4:2:2 (laid out as plane 0 only)
    YENO_FMT_YUYV_422 = 0x1102,   // packed 4:2:2
    YENO_FMT_YVYU_422 = 0x1103,   // packed 4:2:2
    YENO_FMT_P010 = 0x2001,       // Y + interleaved chroma, 16-bit samples, 4:2:0
    YENO_FMT_P016 = 0x2002,       // as P010
    YENO_FMT_UBWC = 0x2003,       // compressed, no layout
    YENO_FMT_P010_ALT = 0x200C,   // unnamed, laid out as P010
    YENO_FMT_S16C3 = 0x4001,      // unnamed: packed three signed 16-bit channels
    YENO_FMT_GRAY_U16C3 = 0x4002,  // packed three unsigned 16-bit channels
    YENO_FMT_RAW_UNPACKED14C4 = 0x4003,  // no layout
    YENO_FMT_GRAY_I32C1 = 0x4005,  // one signed 32-bit channel
    YENO_FMT_GRAY_F32C1 = 0x4007,  // one 32-bit float channel
    YENO_FMT_GRAY_F32C3 = 0x4008,  // packed three 32-bit float channels
};

// Name used in log messages; "UNKNOWN" for codes without one.
const char* formatName(int32_t format);

// Bytes per pixel of plane 0 for packed and semi-planar formats, 0 otherwise.
int32_t getBytesPerPixel(int32_t format);

// Planes, row strides (bytes, multiples of 8) and row counts of a format at a size.
struct FormatLayout {
    int32_t planeNum;     // 0: the format (or the size) has no layout
    int32_t stride[4];    // 0 for absent planes
    int32_t scanline[4];  // rows of each plane, 0 for absent planes
};

// A negative size, or one whose strides do not fit 32 bits, has no layout.
FormatLayout calculateStrideAndScanlineOnFormat(int32_t format, int32_t width, int32_t height);
