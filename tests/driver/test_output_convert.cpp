// The last conversion of a frame: 16-bit samples of the standard quantisation
// to 8-bit RGB, its values, its vector rows against the scalar rule and the
// banded run on a worker pool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "algo/output_convert.h"
#include "algo/output_convert_rows.h"
#include "common/worker_pool.h"
#include "image/image_buffer.h"
#include "image/image_format.h"
#include "simd_targets.h"

namespace {

// A full-range signed sample of 32767 stands for 1.0 and -32767 for -1.0; multiplied by 127.5 and
// shifted by 127.5, that range lands on 255 down to 0.
constexpr double kStandardScale = 1.0 / 32767;

// The cast keeps the low 16 bits, so -1 is stored as 0xFFFF and one list can feed the signed and
// the unsigned rows. memcpy writes each sample into the byte buffer without needing an aligned
// address.
std::vector<uint8_t> samplesOf(const std::vector<int32_t>& values) {
    std::vector<uint8_t> bytes(values.size() * 2);
    for (size_t i = 0; i < values.size(); ++i) {
        const uint16_t v = static_cast<uint16_t>(values[i]);
        std::memcpy(&bytes[2 * i], &v, 2);
    }
    return bytes;
}

using RowFn = void (*)(const uint8_t*, uint8_t*, int32_t, OutputCoeffs);

// Two source bytes make one output byte, so the count handed to the row is samples, not pixels.
// The 0xA5 fill makes a skipped output byte differ from nearly every expected value.
std::vector<uint8_t> runRow(RowFn row, const std::vector<uint8_t>& src, OutputCoeffs k) {
    std::vector<uint8_t> dst(src.size() / 2, 0xA5);
    row(src.data(), dst.data(), static_cast<int32_t>(dst.size()), k);
    return dst;
}

TEST(OutputRule, StandardQuantisationEndsAndMiddle) {
    // The sample 1 gives about 127.504 and rounds to 128, -1 gives about 127.496 and rounds to
    // 127, and -32768 falls just below zero and is clamped to 0.
    const OutputCoeffs s = signedOutputCoeffs(kStandardScale);
    // 0 gives 127.5, taken away from zero.
    EXPECT_EQ(runRow(outputRowS16, samplesOf({32767, 0, -32767, -32768, 1, -1}), s),
              (std::vector<uint8_t>{255, 128, 0, 0, 128, 127}));
    // With the zero point at 32767 the unsigned samples are the signed ones moved up by 32767:
    // 65534 takes the place of 32767, and 65535 goes slightly past 255 and is clamped.
    const OutputCoeffs u = unsignedOutputCoeffs(kStandardScale, 32767);
    EXPECT_EQ(runRow(outputRowU16, samplesOf({65534, 65535, 32767, 0, 32766}), u),
              (std::vector<uint8_t>{255, 255, 128, 0, 127}));
}

// The comparisons are exact on purpose: a coefficient off by one last bit can move a sample across
// a half and change its output byte.
TEST(OutputRule, CoefficientsAreSinglePrecisionProducts) {
    const double scale = 1.0 / 3000;
    const OutputCoeffs s = signedOutputCoeffs(scale);
    EXPECT_EQ(s.a, static_cast<float>(scale) * 127.5f);
    EXPECT_EQ(s.b, 127.5f);
    const OutputCoeffs u = unsignedOutputCoeffs(scale, 1234);
    EXPECT_EQ(u.a, s.a);
    // The offset is worked out in double and narrowed only at the end. Here 1 - 1234/3000 is about
    // 0.58867, and times 127.5 that is about 75.055.
    EXPECT_EQ(u.b, static_cast<float>(std::fma(-1234.0, scale, 1.0) * 127.5));
}

// Coefficient sets that reach exact halves, both clamps, huge and tiny
// products and values that are not numbers.
std::vector<OutputCoeffs> awkwardCoefficients() {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The 3.0e30 slope gives sums far outside the range of a 32-bit integer, so clamping has to
    // hold up before any narrowing. The 1.0e-35 slope is too small to move the sum off 0.5, which
    // puts every sample on an exact half.
    return {signedOutputCoeffs(kStandardScale),
            unsignedOutputCoeffs(kStandardScale, 32767),
            unsignedOutputCoeffs(1.0 / 65535, 0),
            {0.5f, 100.0f},
            {-0.25f, 0.5f},
            {0.0078125f, 127.5f},
            {3.0e30f, 1.0f},
            {1.0e-3f, inf},
            {nan, 1.0f},
            {0.3333333f, -0.49999997f},
            {1.0e-35f, 0.5f}};
}

TEST(OutputRows, VectorRowsGiveTheScalarRuleOnEveryTarget) {
    std::mt19937 random(20250212);
    std::uniform_int_distribution<int32_t> sample(0, 65535);
    // The counts lie on and around multiples of 8 and 16, so rows shorter than a vector, whole
    // vectors and leftover samples are all run.
    for (const int32_t count : {1, 7, 8, 15, 16, 17, 31, 33, 100, 1203}) {
        std::vector<uint8_t> src(2 * static_cast<size_t>(count));
        for (size_t i = 0; i < src.size(); i += 2) {
            const uint16_t v = static_cast<uint16_t>(sample(random));
            std::memcpy(&src[i], &v, 2);
        }
        // Odd start: rows of real images are not aligned either.
        std::vector<uint8_t> shifted(src.size() + 1);
        std::memcpy(shifted.data() + 1, src.data(), src.size());
        for (const OutputCoeffs& k : awkwardCoefficients()) {
            // The expected rows come from the scalar functions on the unshifted source, once per
            // coefficient set, and serve every target.
            const std::vector<uint8_t> wantS = runRow(outputRowS16C, src, k);
            const std::vector<uint8_t> wantU = runRow(outputRowU16C, src, k);
            forEachSimdTarget([&](const std::string& target) {
                // The extra leading byte gives the destination an odd start as well and acts as a
                // guard against writes before the row.
                std::vector<uint8_t> gotS(static_cast<size_t>(count) + 1, 0xA5);
                std::vector<uint8_t> gotU(static_cast<size_t>(count) + 1, 0xA5);
                outputRowS16(shifted.data() + 1, gotS.data() + 1, count, k);
                outputRowU16(shifted.data() + 1, gotU.data() + 1, count, k);
                EXPECT_EQ(std::vector<uint8_t>(gotS.begin() + 1, gotS.end()), wantS)
                    << target << " count " << count << " a " << k.a << " b " << k.b;
                EXPECT_EQ(std::vector<uint8_t>(gotU.begin() + 1, gotU.end()), wantU)
                    << target << " count " << count << " a " << k.a << " b " << k.b;
                EXPECT_EQ(gotS[0], 0xA5);
                EXPECT_EQ(gotU[0], 0xA5);
            });
        }
    }
}

// Every 16-bit sample, each signed and unsigned, against the scalar rule: the
// vector rounding must meet each half and each limit the rule meets.
TEST(OutputRows, EverySampleValueGivesTheScalarRuleOnEveryTarget) {
    // Sample v sits at index v, so the index of a mismatch is its bit pattern; the signed row
    // reads the upper half as -32768 to -1.
    std::vector<uint8_t> src(2 * 65536);
    for (int32_t v = 0; v < 65536; ++v) {
        const uint16_t sample = static_cast<uint16_t>(v);
        std::memcpy(&src[2 * static_cast<size_t>(v)], &sample, 2);
    }
    std::vector<OutputCoeffs> sets = awkwardCoefficients();
    // Halves and values just below them: q * 2^-8 + b meets every multiple of 1/256.
    sets.push_back({0.00390625f, 0.49999997f});
    // Sample 128 gives exactly 0 and sample 256 exactly 0.5, which must become 1.
    sets.push_back({0.00390625f, -0.5f});
    // A falling slope swaps the ends: sample 0 gives 127.5 and so 128, while 32512 gives 0.5 and
    // so 1.
    sets.push_back({-0.00390625f, 127.5f});
    for (const OutputCoeffs& k : sets) {
        const std::vector<uint8_t> wantS = runRow(outputRowS16C, src, k);
        const std::vector<uint8_t> wantU = runRow(outputRowU16C, src, k);
        forEachSimdTarget([&](const std::string& target) {
            EXPECT_EQ(runRow(outputRowS16, src, k), wantS) << target << " a " << k.a << " b " << k.b;
            EXPECT_EQ(runRow(outputRowU16, src, k), wantU) << target << " a " << k.a << " b " << k.b;
        });
    }
}

TEST(OutputRows, ProductAndSumAreRoundedOnce) {
    // 32767 * (1 + 2^-23) - 32766.50390625 is just below one half; rounding the
    // product first would land on 0.5 exactly and give 1.
    const OutputCoeffs k{1.00000012f, -32766.50390625f};
    // 41 samples leave a remainder after vectors of 8 or 16, so the leftover path has to round
    // once too.
    const std::vector<uint8_t> src = samplesOf(std::vector<int32_t>(41, 32767));
    EXPECT_EQ(runRow(outputRowS16C, src, k), std::vector<uint8_t>(41, 0));
    forEachSimdTarget([&](const std::string& target) {
        EXPECT_EQ(runRow(outputRowS16, src, k), std::vector<uint8_t>(41, 0)) << target;
        // 32767 has the same bits signed and unsigned, so both rows must give 0.
        EXPECT_EQ(runRow(outputRowU16, src, k), std::vector<uint8_t>(41, 0)) << target;
    });
}

TEST(OutputRows, HalvesGoAwayFromZero) {
    // q * 0.5 + 100: odd samples land on halves.
    const OutputCoeffs k{0.5f, 100.0f};
    // 1 gives 100.5 and so 101, where rounding halves to even would give 100. -199 gives 0.5 and
    // so 1, -201 gives -0.5 and is clamped to 0, and 311 gives 255.5 and is clamped to 255.
    const std::vector<uint8_t> got = runRow(outputRowS16, samplesOf({1, 3, -1, -3, -199, -201, 309, 311}), k);
    EXPECT_EQ(got, (std::vector<uint8_t>{101, 102, 100, 99, 1, 0, 255, 255}));
}

// A pool and an image of odd width and padded rows: every band lands in its
// rows, the padding of the destination is not touched.
TEST(ConvertOutput, BandsOnThePoolCoverEveryRowOnce) {
    WorkerPool* pool = createWorkerPool(4, false, "test", 0);
    for (const int32_t format : {YENO_FMT_S16C3, YENO_FMT_R16G16B16}) {
        // A row holds 3 * 37 = 111 samples, which is no multiple of 8 or 16, and 53 rows cannot be
        // split into equal bands.
        const int32_t width = 37;
        const int32_t height = 53;
        ImageBuffer src(nullptr, width, height, format);
        ImageBuffer dst(nullptr, width, height, YENO_FMT_R8G8B8);
        ASSERT_NE(src.data[0], nullptr);
        ASSERT_NE(dst.data[0], nullptr);
        std::mt19937 random(static_cast<uint32_t>(format));
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t i = 0; i < 3 * width; ++i) {
                const uint16_t v = static_cast<uint16_t>(random());
                std::memcpy(src.data[0] + y * src.stride[0] + 2 * i, &v, 2);
            }
        }
        // The fill covers the whole stride, padding included, so a write past the last pixel of a
        // row shows up below.
        std::memset(dst.data[0], 0x5A, static_cast<size_t>(dst.stride[0]) * height);
        yenoImage dstImg = dst.getImage();
        const double scale = 1.0 / 32767;
        // Each format gets the zero point that puts real zero mid-range, and the reference
        // coefficients below must be built from the same pair.
        const int32_t zeroPoint = format == YENO_FMT_S16C3 ? 0 : 32767;
        convertOutput(pool, src.getImage(), dstImg, scale, zeroPoint);

        const OutputCoeffs k =
            format == YENO_FMT_S16C3 ? signedOutputCoeffs(scale) : unsignedOutputCoeffs(scale, zeroPoint);
        const RowFn reference = format == YENO_FMT_S16C3 ? outputRowS16C : outputRowU16C;
        for (int32_t y = 0; y < height; ++y) {
            // The expected row is a full stride long: the scalar row replaces its first 3 * width
            // bytes and the rest keeps the fill, so one memcmp checks pixels and padding together.
            std::vector<uint8_t> want(static_cast<size_t>(dst.stride[0]), 0x5A);
            reference(src.data[0] + y * src.stride[0], want.data(), 3 * width, k);
            ASSERT_EQ(std::memcmp(dst.data[0] + y * dst.stride[0], want.data(), want.size()), 0)
                << "format " << format << " row " << y;
        }
    }
    destroyWorkerPool(pool);
}

// One call has an unsupported source and the other an unsupported destination. The zeroed 16-bit
// source would convert to 128, so bytes still at 7 show that nothing was written.
TEST(ConvertOutput, OtherFormatPairsAreLeftAlone) {
    ImageBuffer src(nullptr, 8, 4, YENO_FMT_GRAY_U16);
    ImageBuffer dst(nullptr, 8, 4, YENO_FMT_R8G8B8);
    ImageBuffer dstGray(nullptr, 8, 4, YENO_FMT_GRAY);
    ImageBuffer src16(nullptr, 8, 4, YENO_FMT_S16C3);
    std::memset(dst.data[0], 7, static_cast<size_t>(dst.stride[0]) * 4);
    std::memset(dstGray.data[0], 7, static_cast<size_t>(dstGray.stride[0]) * 4);
    std::memset(src16.data[0], 0, static_cast<size_t>(src16.stride[0]) * 4);
    yenoImage dstImg = dst.getImage();
    yenoImage grayImg = dstGray.getImage();
    convertOutput(nullptr, src.getImage(), dstImg, kStandardScale, 0);
    convertOutput(nullptr, src16.getImage(), grayImg, kStandardScale, 0);
    // The loops run over stride times height, so the row padding must be unchanged too.
    for (int32_t i = 0; i < dst.stride[0] * 4; ++i) {
        ASSERT_EQ(dst.data[0][i], 7);
    }
    for (int32_t i = 0; i < dstGray.stride[0] * 4; ++i) {
        ASSERT_EQ(dstGray.data[0][i], 7);
    }
}

}  // namespace
