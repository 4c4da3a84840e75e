// The fused tail writes the host's image byte for byte as the three steps it
// replaces: resizeTensor into a side x side image, convertOutput into an 8-bit
// one, and the copy of its top-left part, on random samples with odd sizes
// and strides, on every vector target, with and without a pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "algo/output_convert.h"
#include "image/image_buffer.h"
#include "image/image_format.h"
#include "imageup/tensor_resize.h"
#include "pool_scope.h"
#include "simd_targets.h"

namespace {

// One resize and conversion to compare. The host buffer's size is set apart from the square's, so
// the copy can be cut on the right, cut at the bottom or leave bytes over.
struct Case {
    const char* what;
    int32_t format;      // of the result
    int32_t srcW, srcH;  // result
    int32_t side;        // the square it is resized to
    // hostStride is in bytes and may exceed 3 * hostW; the bytes between are row padding, which
    // the comparison covers too.
    int32_t hostW, hostH, hostStride;
    double scale;
    int32_t zeroPoint;
};

const Case kCases[] = {
    {"signed, enlarged, host of the side", YENO_FMT_S16C3, 97, 89, 203, 203, 203, 3 * 203, 1.0 / 32767, 0},
    {"unsigned, enlarged, frame narrower than the side", YENO_FMT_R16G16B16, 97, 97, 211, 150, 211, 3 * 150 + 7,
     1.0 / 32767, 32767},
    {"unsigned, distinct quantisation, stride past the side", YENO_FMT_R16G16B16, 64, 61, 77, 77, 40, 3 * 77 + 16,
     1.0 / 20000, 30000},
    {"signed, reduced, stride not a whole pixel", YENO_FMT_S16C3, 301, 299, 123, 121, 119, 3 * 121 + 2, 1.0 / 31000,
     0},
    {"unsigned, side below one group of 8", YENO_FMT_R16G16B16, 9, 9, 7, 7, 7, 3 * 7 + 1, 1.0 / 32767, 32767},
    {"unsigned, same size", YENO_FMT_R16G16B16, 64, 64, 64, 64, 64, 3 * 64, 1.0 / 32767, 32767},
};

// Fills the samples with any 16-bit pattern, so a signed format gets negative values as well. The
// stride counts bytes, so the row address is worked out before the cast to 16-bit samples.
void fillRandom(const yenoImage& img, std::mt19937& rng) {
    std::uniform_int_distribution<int> sample(0, 65535);
    for (int32_t y = 0; y < img.height; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(img.data[0] + static_cast<ptrdiff_t>(y) * img.stride[0]);
        for (int32_t x = 0; x < 3 * img.width; ++x) {
            row[x] = static_cast<uint16_t>(sample(rng));
        }
    }
}

// The three steps: the whole square resized, converted, its top-left part copied.
std::vector<uint8_t> threeSteps(WorkerPool* pool, const yenoImage& result, const Case& c) {
    const ImageBuffer big(nullptr, c.side, c.side, c.format);
    const ImageBuffer out8(nullptr, c.side, c.side, YENO_FMT_R8G8B8);
    // EXPECT rather than ASSERT, as a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(resizeTensor(pool, result, big.getImage()), 0);
    yenoImage dst = out8.getImage();
    convertOutput(pool, big.getImage(), dst, c.scale, c.zeroPoint);
    // The same 0xEE fill as in fused(), so bytes that neither way writes compare equal and a stray
    // write shows up.
    std::vector<uint8_t> host(static_cast<size_t>(c.hostStride) * c.hostH, 0xEE);
    // The stride bounds the copy, not hostW. With side 211 and stride 457 it takes min(457, 633) =
    // 457 bytes, 7 past the 150 host pixels; with side 77 and stride 247 it takes 231 and leaves
    // 16 bytes at 0xEE.
    const int32_t bytes = std::min(c.hostStride, 3 * c.side);
    for (int32_t y = 0; y < std::min(c.hostH, c.side); ++y) {
        std::memcpy(host.data() + static_cast<size_t>(y) * c.hostStride,
                    dst.data[0] + static_cast<ptrdiff_t>(y) * dst.stride[0], static_cast<size_t>(bytes));
    }
    return host;
}

std::vector<uint8_t> fused(WorkerPool* pool, const yenoImage& result, const Case& c) {
    std::vector<uint8_t> host(static_cast<size_t>(c.hostStride) * c.hostH, 0xEE);
    // img only points into host, so the tail's writes land in the vector that is returned.
    yenoImage img{YENO_FMT_R8G8B8, c.hostW, c.hostH, {host.data()}, {c.hostStride}};
    EXPECT_EQ(writeOutputTail(pool, result, c.side, img, c.scale, c.zeroPoint), 0);
    return host;
}

TEST(OutputTail, WritesTheHostsBytesAsTheThreeStepsDo) {
    PoolScope four(4);
    std::mt19937 rng(16);
    for (const Case& c : kCases) {
        const ImageBuffer src(nullptr, c.srcW, c.srcH, c.format);
        fillRandom(src.getImage(), rng);
        // The cast gives both list elements one type, without which the loop's list could not be
        // deduced.
        for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), four.pool}) {
            // Made once per pool setting, ahead of the loop over targets, so each target is held
            // to the same bytes.
            const std::vector<uint8_t> want = threeSteps(pool, src.getImage(), c);
            forEachSimdTarget([&](const std::string& target) {
                EXPECT_EQ(fused(pool, src.getImage(), c), want) << c.what << " on " << target
                                                                  << (pool ? " with a pool" : " alone");
            });
        }
    }
}

// A plan kept from frame to frame writes each frame as a fresh one would: the
// frames of the cases in turn (each case replans the last one's sizes), each
// case three times (its plan kept) with another source, then another zero
// point or scale; then two frames of one size and one quantisation whose
// samples differ in sign only.
TEST(OutputTail, AKeptPlanWritesEveryFrameAsAFreshOneDoes) {
    PoolScope four(4);
    std::mt19937 rng(61);
    TensorRowResize kept;
    const auto frame = [&](const Case& c) {
        const ImageBuffer src(nullptr, c.srcW, c.srcH, c.format);
        fillRandom(src.getImage(), rng);
        const std::vector<uint8_t> want = threeSteps(four.pool, src.getImage(), c);
        std::vector<uint8_t> host(static_cast<size_t>(c.hostStride) * c.hostH, 0xEE);
        yenoImage img{YENO_FMT_R8G8B8, c.hostW, c.hostH, {host.data()}, {c.hostStride}};
        EXPECT_EQ(writeOutputTail(four.pool, src.getImage(), c.side, img, c.scale, c.zeroPoint, nullptr, nullptr, &kept),
                  0);
        EXPECT_EQ(host, want) << c.what << ", scale " << c.scale << ", zero point " << c.zeroPoint;
    };
    for (const Case& c : kCases) {
        Case other = c;
        frame(other);
        frame(other);
        if (c.format == YENO_FMT_S16C3) {
            other.scale *= 0.75;
        } else {
            other.zeroPoint -= 1000;
        }
        frame(other);
    }
    Case sign = kCases[0];
    frame(sign);
    sign.format = YENO_FMT_R16G16B16;
    frame(sign);
}

TEST(OutputTail, RefusesWhatItCannotWriteAndWritesNothing) {
    const ImageBuffer gray(nullptr, 16, 16, YENO_FMT_GRAY);
    const ImageBuffer tiny(nullptr, 1, 16, YENO_FMT_R16G16B16);
    std::vector<uint8_t> host(3 * 16 * 16, 0xEE);
    yenoImage img{YENO_FMT_R8G8B8, 16, 16, {host.data()}, {48}};
    EXPECT_EQ(writeOutputTail(nullptr, gray.getImage(), 16, img, 1.0 / 32767, 0), 3) << "8-bit result";
    EXPECT_EQ(writeOutputTail(nullptr, tiny.getImage(), 16, img, 1.0 / 32767, 0), 3) << "one column";
    // Differs from img only in its null pixel pointer, and is paired with a 16-bit result of 8 x
    // 8.
    yenoImage none = img;
    none.data[0] = nullptr;
    const ImageBuffer ok(nullptr, 8, 8, YENO_FMT_S16C3);
    EXPECT_EQ(writeOutputTail(nullptr, ok.getImage(), 16, none, 1.0 / 32767, 0), 3) << "host without pixels";
    // Checked after the calls: the first two were given this buffer and must have left all 768
    // bytes as they were.
    EXPECT_TRUE(std::all_of(host.begin(), host.end(), [](uint8_t v) { return v == 0xEE; }));
}

}  // namespace
