/*
 * Answers questions about a pixel format from one table: its name, its bytes per pixel, and the
 * strides and row counts of its planes at a given size. Each query looks up the table row with
 * findFormat and falls back to a neutral answer for an unknown code. For layouts, layOut switches
 * on the row's Layout and computes in 64 bits before narrowing. Nothing is allocated here, and the
 * only data shared by the functions is the constant table.
 */
#include "image/image_format.h"

#include <climits>

#include "common/log.h"

namespace {

// Chooses the case in layOut; planes of one image share a single stride in all of these layouts.
enum class Layout {
    kNone,            // no layout: refused by createImage
    kPacked,          // one plane of width x bytesPerRow rows
    kPlanar3,         // three full-size planes
    kPlanar420,       // Y, then two chroma planes of a quarter of the rows
    kSemiPlanar420,   // Y, then one interleaved chroma plane of half the rows
    kTiled16Bit420,   // P010 family: 512-byte stride units, 32-row units
};

// bytesPerPixel is only what getBytesPerPixel reports, while the fraction sizes the rows, so the
// two can differ: YUYV_422 reports 0 but takes 2 bytes per pixel in a row.
struct FormatInfo {
    int32_t code;
    const char* name;
    int32_t bytesPerPixel;
    Layout layout;
    // Row bytes per pixel as a fraction (packed 12-bit samples take 3/2).
    int32_t rowBytesNum;
    int32_t rowBytesDen;
};

// The fraction is read for packed and three-plane layouts only. The 4:2:0 layouts derive their
// stride from the width alone, so their fraction has no effect.
constexpr FormatInfo kFormats[] = {
    {YENO_FMT_B8G8R8, "B8G8R8", 3, Layout::kPacked, 3, 1},
    {YENO_FMT_R8G8B8, "R8G8B8", 3, Layout::kPacked, 3, 1},
    {YENO_FMT_B8G8R8A8, "B8G8R8A8", 4, Layout::kPacked, 4, 1},
    {YENO_FMT_A8R8G8B8, "A8R8G8B8", 4, Layout::kPacked, 4, 1},
    {YENO_FMT_R8G8B8A8, "R8G8B8A8", 4, Layout::kPacked, 4, 1},
    {YENO_FMT_I420, "I420", 0, Layout::kPlanar420, 1, 1},
    {YENO_FMT_GRAY, "Gray", 1, Layout::kPacked, 1, 1},
    {YENO_FMT_NV12, "NV12", 1, Layout::kSemiPlanar420, 1, 1},
    {YENO_FMT_NV21, "NV21", 1, Layout::kSemiPlanar420, 1, 1},
    {YENO_FMT_YUV, "YUV", 0, Layout::kNone, 0, 1},
    {YENO_FMT_YV12, "YV12", 0, Layout::kPlanar420, 1, 1},
    {YENO_FMT_GRAY_S32, "GrayS32", 4, Layout::kPacked, 4, 1},
    {YENO_FMT_GRAY_S16, "GrayS16", 2, Layout::kPacked, 2, 1},
    {YENO_FMT_GRAY_32, "GrayS16", 4, Layout::kPacked, 4, 1},
    {YENO_FMT_GRAY_U16, "GrayU16", 2, Layout::kPacked, 2, 1},
    {YENO_FMT_GRAY_FLOAT, "GrayFLOAT", 4, Layout::kPacked, 4, 1},
    {YENO_FMT_B8G8R8_P, "B8G8R8_P", 0, Layout::kPlanar3, 1, 1},
    {YENO_FMT_R8G8B8_P, "R8G8B8_P", 0, Layout::kPlanar3, 1, 1},
    {YENO_FMT_R16G16B16_P, "R16G16B16_P", 0, Layout::kPlanar3, 2, 1},
    {YENO_FMT_R12G12B12P_P, "R12G12B12P_P", 0, Layout::kPlanar3, 3, 2},
    {YENO_FMT_R16G16B16, "R16G16B16", 6, Layout::kPacked, 6, 1},
    {YENO_FMT_YUV_422_SP, "YUV_422_SP", 0, Layout::kPacked, 1, 1},
    {YENO_FMT_YVU_422_SP, "YVU_422_SP", 0, Layout::kPacked, 1, 1},
    {YENO_FMT_YUYV_422, "YUYV_422", 0, Layout::kPacked, 2, 1},
    {YENO_FMT_YVYU_422, "YVYU_422", 0, Layout::kPacked, 2, 1},
    {YENO_FMT_P010, "P010", 2, Layout::kTiled16Bit420, 0, 1},
    {YENO_FMT_P016, "P016", 2, Layout::kTiled16Bit420, 0, 1},
    {YENO_FMT_UBWC, "UBWC", 0, Layout::kNone, 0, 1},
    {YENO_FMT_P010_ALT, "UNKNOWN", 0, Layout::kTiled16Bit420, 0, 1},
    {YENO_FMT_S16C3, "UNKNOWN", 6, Layout::kPacked, 6, 1},
    {YENO_FMT_GRAY_U16C3, "GrayU16C3", 6, Layout::kPacked, 6, 1},
    {YENO_FMT_RAW_UNPACKED14C4, "RawUnpacked14C4", 0, Layout::kNone, 0, 1},
    {YENO_FMT_GRAY_I32C1, "GrayI32C1", 4, Layout::kPacked, 4, 1},
    {YENO_FMT_GRAY_F32C1, "GrayF32C1", 4, Layout::kPacked, 4, 1},
    {YENO_FMT_GRAY_F32C3, "GrayF32C3", 12, Layout::kPacked, 12, 1},
};

// Linear search; the first row with the code wins, so codes must stay unique. The result points
// into the constant table and stays valid for the whole run.
const FormatInfo* findFormat(int32_t format) {
    for (const FormatInfo& info : kFormats) {
        if (info.code == format) {
            return &info;
        }
    }
    return nullptr;
}

// Expects a value of zero or more: 15 gives 22 / 8 * 8 = 16, while 16 stays 16 and 0 stays 0.
int64_t alignUp8(int64_t value) { return (value + 7) / 8 * 8; }

// Fills `out` with plane count, strides and rows; false when the size has no
// 32-bit layout.
bool layOut(const FormatInfo& info, int64_t w, int64_t h, FormatLayout& out) {
    int64_t stride = 0;
    int64_t rows[4] = {h, 0, 0, 0};
    int32_t planes = 0;
    switch (info.layout) {
        case Layout::kNone:
            return false;
        case Layout::kPacked:
            planes = 1;
            // Multiplying before dividing keeps the fraction exact for as long as possible. A
            // B8G8R8 row of 5 pixels needs 15 bytes and gets a stride of 16.
            stride = alignUp8(w * info.rowBytesNum / info.rowBytesDen);
            break;
        case Layout::kPlanar3:
            planes = 3;
            // For packed 12-bit samples, a width of 10 gives 10 * 3 / 2 = 15 bytes, rounded up to
            // 16.
            stride = alignUp8(w * info.rowBytesNum / info.rowBytesDen);
            rows[1] = rows[2] = h;
            break;
        case Layout::kPlanar420:
            planes = 3;
            stride = alignUp8(w);
            // Chroma has half the width and half the height but keeps the luma stride, so two
            // chroma rows fit in one stride. At a height of 1080 each chroma plane takes 1083 / 4
            // = 270 rows.
            rows[1] = rows[2] = (h + 3) / 4;
            break;
        case Layout::kSemiPlanar420:
            planes = 2;
            stride = alignUp8(w);
            rows[1] = (h + 1) / 2;
            break;
        case Layout::kTiled16Bit420:
            // Quotients truncate toward zero, so a zero size still gets one unit.
            planes = 2;
            // At 1920x1080 the stride is (1919 / 256 + 1) * 512 = 4096, the luma plane has (1079 /
            // 32 + 1) * 32 = 1088 rows and the chroma plane 544.
            stride = ((w - 1) / 256 + 1) * 512;
            rows[0] = ((h - 1) / 32 + 1) * 32;
            rows[1] = rows[0] / 2;
            break;
    }
    // Checking rows[0] covers the other planes, which never have more rows. Rounding up to 32 rows
    // can push a height near the 32-bit limit past it. The total byte count of the image is not
    // checked here.
    if (stride > INT32_MAX || rows[0] > INT32_MAX) {
        return false;
    }
    out.planeNum = planes;
    for (int32_t p = 0; p < planes; ++p) {
        out.stride[p] = static_cast<int32_t>(stride);
        out.scanline[p] = static_cast<int32_t>(rows[p]);
    }
    return true;
}

}  // namespace

const char* formatName(int32_t format) {
    const FormatInfo* info = findFormat(format);
    return info != nullptr ? info->name : "UNKNOWN";
}

int32_t getBytesPerPixel(int32_t format) {
    const FormatInfo* info = findFormat(format);
    return info != nullptr ? info->bytesPerPixel : 0;
}

FormatLayout calculateStrideAndScanlineOnFormat(int32_t format, int32_t width, int32_t height) {
    FormatLayout layout{};
    const FormatInfo* info = findFormat(format);
    // An unknown code or a negative size skips layOut and leaves the zeroed layout, whose planeNum
    // of 0 tells the caller there is none.
    if (info != nullptr && width >= 0 && height >= 0 && !layOut(*info, width, height, layout)) {
        layout = FormatLayout{};
    }
    LOGV("IMG_OPS", "calculateStrideAndScanlineOnFormat", "planeNum %d stride %d scanline %d", layout.planeNum,
         layout.stride[0], layout.scanline[0]);
    return layout;
}
