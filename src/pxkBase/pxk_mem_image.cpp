// Image layer of the pixel-kernel allocator (declared in pxk_mem_static.h):
// sizes and plane layouts of the kernels' temporary images.
#include <climits>
#include <cstring>
#include <initializer_list>

#include "pxkBase/pxk_mem_static.h"

namespace {

// Bytes per sample and size factor of a format; 4:2:0 formats need even sizes.
struct SampleRule {
    int32_t bytesPerSample;
    float factor;
    bool subsampled420;
};

bool listed(int32_t format, std::initializer_list<int32_t> codes) {
    for (int32_t code : codes) {
        if (code == format) {
            return true;
        }
    }
    return false;
}

// False for formats the table does not know.
bool sampleRuleOf(int32_t format, SampleRule& rule) {
    // An unlisted format leaves the rule as it came in, so the starting values set by
    // pxkGetImageSize still hold for it.
    if (listed(format, {8, 17, 18, 20})) {
        rule = {1, 1.5f, true};
    } else if (listed(format, {10, 11, 8193, 8194})) {
        rule = {2, 1.5f, true};
    } else if (format == 40) {
        rule = {4, 1.5f, true};
    } else if (listed(format, {1, 2, 33})) {
        rule = {3, 1.0f, false};
    } else if (listed(format, {19, 34, 35})) {
        rule = {1, 3.0f, false};
    } else if (format == 37) {
        rule = {4, 3.0f, false};
    } else if (format == 9) {
        rule = {1, 1.0f, false};
    } else if (listed(format, {22, 24, 41, 44, 12289})) {
        rule = {2, 1.0f, false};
    } else if (listed(format, {4, 6, 7, 21, 23, 25, 43})) {
        rule = {4, 1.0f, false};
    } else if (listed(format, {54, 55})) {
        rule = {6, 1.0f, false};
    } else if (listed(format, {26, 36, 42, 47, 52, 53, 16387})) {
        rule = {8, 1.0f, false};
    } else if (listed(format, {38, 45})) {
        rule = {12, 1.0f, false};
    } else if (format == 39) {
        rule = {16, 1.0f, false};
    } else {
        return false;
    }
    return true;
}

enum class PlaneRule {
    kNone,       // no layout: cleared record
    kSingle,     // one plane of B x S bytes per row
    kSemiPlanar, // plane 0 and one chroma plane, both B x S bytes per row
    kThreeFull,  // three planes of S bytes per row and R rows
    kThree420,   // plane 0, then two chroma planes of half the row bytes
};

// Formats 37 and 16387 have a sample rule but stand in no list here, so they get a size and yet no
// layout. Formats listed as kSemiPlanar or kThree420 need the factor 1.5 in the sample table and
// those in kThreeFull need 3.0, or the planes would not match the computed size.
PlaneRule planeRuleOf(int32_t format) {
    if (listed(format, {1,  2,  4,  6,  7,  9,  21, 22, 23, 24, 25, 26, 33, 36, 38, 39,
                        41, 42, 43, 44, 45, 47, 52, 53, 54, 55, 12289})) {
        return PlaneRule::kSingle;
    }
    if (listed(format, {10, 11, 17, 18, 40, 8193, 8194})) {
        return PlaneRule::kSemiPlanar;
    }
    if (listed(format, {19, 34, 35})) {
        return PlaneRule::kThreeFull;
    }
    if (listed(format, {8, 20})) {
        return PlaneRule::kThree420;
    }
    return PlaneRule::kNone;
}

yenoImage bareRecord(int32_t width, int32_t height, int32_t format) {
    yenoImage img{};
    img.format = format;
    img.width = width;
    img.height = height;
    return img;
}

yenoImage handBack(const yenoImage& img, yenoImage* out) {
    if (out != nullptr) {
        *out = img;
    }
    return img;
}

}  // namespace

// The stride is counted in samples, not bytes. bytesPerSample and factor are read as well as
// written: for a format the table does not know, their incoming values, or 1 and 1.0 where the
// pointer is null, decide the size. Outputs are filled even when the result is 0.
int32_t pxkGetImageSize(int32_t width, int32_t height, int32_t format, int32_t padW, int32_t padH,
                        int32_t* outStride, int32_t* outRows, int32_t* bytesPerSample, float* factor) {
    const int64_t padded = static_cast<int64_t>(width) + 2 * static_cast<int64_t>(padW);
    // Without side padding the stride is the width itself; with it, the padded width is rounded up
    // to a multiple of 8. Width 100 with padW 3 gives 106, then 112.
    const int64_t stride = padW == 0 ? width : (padded + 7) / 8 * 8;
    const int64_t rows = static_cast<int64_t>(height) + 2 * static_cast<int64_t>(padH);
    SampleRule rule{bytesPerSample != nullptr ? *bytesPerSample : 1, factor != nullptr ? *factor : 1.0f, false};
    sampleRuleOf(format, rule);
    if (bytesPerSample != nullptr) {
        *bytesPerSample = rule.bytesPerSample;
    }
    if (factor != nullptr) {
        *factor = rule.factor;
    }
    const bool fits = stride >= 0 && stride <= INT32_MAX && rows >= 0 && rows <= INT32_MAX;
    if (outStride != nullptr) {
        *outStride = fits ? static_cast<int32_t>(stride) : 0;
    }
    if (outRows != nullptr) {
        *outRows = fits ? static_cast<int32_t>(rows) : 0;
    }
    if (!fits || width < 0 || height < 0 || (rule.subsampled420 && (width % 2 != 0 || height % 2 != 0))) {
        return 0;
    }
    // The added half makes the cast below round to nearest. For 640 x 480 in format 17 the product
    // is 640 * 480 * 1 * 1.5 = 460800.
    const float size = static_cast<float>(stride) * static_cast<float>(rows) *
                       static_cast<float>(rule.bytesPerSample) * rule.factor + 0.5f;
    // Sizes beyond 32 bits (or not a number) have no block.
    if (!(size >= 0.0f && size < 2147483648.0f)) {
        return 0;
    }
    return static_cast<int32_t>(size);
}

// With a null buffer the memory comes from pxkTagMalloc and passes to the caller in data[0], to be
// released with pxkTagFree; pxkImageFree expects a pxkMemAlloc block with its longer header. A bad
// size or short capacity returns the geometry without planes, while a format without a layout or a
// failed allocation returns a cleared record.
yenoImage pxkImageLayout(int32_t width, int32_t height, int32_t format, int32_t padW, int32_t padH, yenoImage* out,
                         uint8_t* buffer, int32_t capacity) {
    const yenoImage bare = bareRecord(width, height, format);
    int32_t stride = 0;
    int32_t rows = 0;
    int32_t bytes = 1;
    float factor = 1.0f;
    const int32_t size = pxkGetImageSize(width, height, format, padW, padH, &stride, &rows, &bytes, &factor);
    if (size < 1 || (buffer != nullptr && capacity < size)) {
        return handBack(bare, out);
    }
    // Decided before any buffer is taken, so an unsupported format allocates nothing.
    const PlaneRule planes = planeRuleOf(format);
    if (planes == PlaneRule::kNone) {
        return handBack(yenoImage{}, out);
    }
    if (buffer == nullptr) {
        buffer = static_cast<uint8_t*>(pxkTagMalloc(size));
        if (buffer == nullptr) {
            return handBack(yenoImage{}, out);
        }
    }
    // Every product below is at most size, which fits 32 bits.
    yenoImage img = bare;
    img.data[0] = buffer;
    img.stride[0] = bytes * stride;
    const size_t plane0 = static_cast<size_t>(rows) * static_cast<size_t>(img.stride[0]);
    switch (planes) {
        case PlaneRule::kNone:
        case PlaneRule::kSingle:
            break;
        case PlaneRule::kSemiPlanar:
            img.stride[1] = img.stride[0];
            img.data[1] = buffer + plane0;
            break;
        case PlaneRule::kThreeFull:
            // stride equals stride[0] here, because each kThreeFull format has one byte per
            // sample; three planes of plane0 bytes match the factor 3.0.
            img.stride[1] = img.stride[2] = stride;
            img.data[1] = buffer + plane0;
            img.data[2] = img.data[1] + plane0;
            break;
        case PlaneRule::kThree420:
            img.stride[1] = img.stride[2] = img.stride[0] / 2;
            img.data[1] = buffer + plane0;
            // Each chroma plane has half the rows at half the stride. For 640 x 480 in format 8,
            // data[1] starts at 307200 and data[2] follows 480 * 320 / 2 = 76800 bytes later, at
            // 384000, which leaves 76800 bytes up to the total of 460800.
            img.data[2] = img.data[1] + static_cast<size_t>(rows) * static_cast<size_t>(img.stride[1]) / 2;
            break;
    }
    return handBack(img, out);
}

yenoImage pxkImageAlloc(PxkMemPool* pool, int32_t width, int32_t height, int32_t format) {
    const yenoImage bare = bareRecord(width, height, format);
    if (width <= 0 || height <= 0) {
        return bare;
    }
    const int32_t size = pxkGetImageSize(width, height, format, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (size < 1) {
        return bare;
    }
    auto* block = static_cast<uint8_t*>(pxkMemAlloc(pool, size));
    if (block == nullptr) {
        return bare;
    }
    const yenoImage img = pxkImageLayout(width, height, format, 0, 0, nullptr, block, size);
    // Reached for formats with a size but no planes, such as 37: the layout hands back a cleared
    // record, and without this release the block would leak.
    if (img.data[0] == nullptr) {
        pxkMemFree(pool, block);
        return bare;
    }
    return img;
}

// pool must be the one the image was allocated from. Clearing data[0] makes a second call on the
// same record return SORV_STATUS_INVALID_PARAM instead of releasing twice; copies of the record
// keep the old pointer.
int32_t pxkImageFree(PxkMemPool* pool, yenoImage* img) {
    if (img == nullptr || img->data[0] == nullptr) {
        return SORV_STATUS_INVALID_PARAM;
    }
    pxkMemFree(pool, img->data[0]);
    img->data[0] = nullptr;
    return SORV_STATUS_OK;
}
