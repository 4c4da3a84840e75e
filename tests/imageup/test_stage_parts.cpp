// The steps of the image-up stage one by one: level plan, tensor mapping,
// tile input fill, tile blending, merge, fusion mask, re-quantisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <vector>

#include "common/worker_pool.h"
#include "imageup/fused_rows.h"
#include "imageup/fusion_mask_rows.h"
#include "imageup/image_access.h"
#include "imgproc/pxk_boxblurV1.h"
#include "imageup/img_up_plan.h"
#include "simd_targets.h"
#include "stage_fixture.h"

namespace {

// Every level is checked against a 256 x 256 render output: the multiple doubles from level to
// level, the image size is 256 times the multiple, and the tiles stay 512 wide, so their number
// per side grows with the image.
TEST(LevelPlan, QuantitiesForTheRenderSize) {
    // The working area is what the overlapping tiles cover, not the image size: n tiles of 512
    // sharing 36 columns give 512 n - 36 (n - 1). That is 512 for one tile, 1024 - 36 = 988 for
    // two and 2048 - 108 = 1940 for four.
    const int32_t multiples[] = {2, 4, 8}, sizes[] = {512, 1024, 2048}, tiles[] = {1, 2, 4},
                  areas[] = {512, 988, 1940};
    for (int32_t level = 1; level <= 3; ++level) {
        LevelPlan plan;
        ASSERT_TRUE(planLevel(level, 256, 256, 36, &plan));
        EXPECT_EQ(plan.multiple, multiples[level - 1]);
        EXPECT_EQ(plan.imgW, sizes[level - 1]);
        EXPECT_EQ(plan.imgH, sizes[level - 1]);
        EXPECT_EQ(plan.blockNum, tiles[level - 1]);
        EXPECT_EQ(plan.procImgW, areas[level - 1]);
        EXPECT_EQ(plan.procImgH, areas[level - 1]);
    }
    // Neighbouring tiles start 512 - 36 = 476 apart, so tile 3 starts at 3 * 476 = 1428.
    const std::vector<int32_t> origins = {tileOrigin(0, 512, 36), tileOrigin(1, 512, 36), tileOrigin(2, 512, 36),
                                          tileOrigin(3, 512, 36)};
    EXPECT_EQ(origins, (std::vector<int32_t>{0, 476, 952, 1428}));
    // The last tile of every level ends on the working area's edge.
    for (int32_t level = 1; level <= 3; ++level) {
        LevelPlan plan;
        ASSERT_TRUE(planLevel(level, 256, 256, 36, &plan));
        // At level 3 this is 1428 + 512 = 1940. A last tile ending anywhere else would leave part
        // of the working area unfilled or reach past it.
        EXPECT_EQ(tileOrigin(plan.blockNum - 1, 512, 36) + 512, plan.procImgW);
    }
    LevelPlan plan;
    // 300000000 * 8 = 2400000000 does not fit an int32_t, whose largest value is 2147483647, so
    // the plan has to report failure.
    EXPECT_FALSE(planLevel(3, 300000000, 256, 36, &plan));
}

using StageParts = StageTest;

// The four inputs are, in order, the colour tile, the defocus plane, the lower level's tile at
// half the size, and the spot-strength plane. Code that fills them relies on these positions in
// mIBuffImg.
TEST_P(StageParts, InitMapsTheTensors) {
    ASSERT_EQ(stage.mIBuffImg.size(), 4u);
    const int32_t plane = platform.flag == 1 ? YENO_FMT_GRAY_U16 : YENO_FMT_GRAY_S16;
    const int32_t formats[] = {platform.colourFormat, plane, platform.colourFormat, plane};
    // A stride is width * channels * 2 bytes, without padding: 512 * 3 * 2 = 3072, 512 * 2 = 1024
    // and 256 * 3 * 2 = 1536.
    const int32_t widths[] = {512, 512, 256, 512}, strides[] = {3072, 1024, 1536, 1024};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(stage.mIBuffImg[i].format, formats[i]) << i;
        EXPECT_EQ(stage.mIBuffImg[i].width, widths[i]) << i;
        EXPECT_EQ(stage.mIBuffImg[i].height, widths[i]) << i;
        EXPECT_EQ(stage.mIBuffImg[i].stride[0], strides[i]) << i;
    }
    EXPECT_EQ(stage.mOBuffImg.format, platform.colourFormat);
    EXPECT_EQ(stage.mOBuffImg.width, 512);
    EXPECT_EQ(stage.mOBuffImg.height, 512);
    EXPECT_EQ(stage.mOBuffImg.stride[0], 3072);
    EXPECT_EQ(stage.platmFlag, platform.flag);
    EXPECT_EQ(stage.iuInputZeroPt, platform.input.zeroPt);
}

// Sample c of pixel (x, y) of a tensor image.
int32_t tensorAt(const yenoImage& img, int32_t x, int32_t y, int32_t c = 0) {
    // The pixel step follows the format, so one helper reads the one-channel planes and the
    // three-channel tensors; c has to stay 0 for a plane.
    const int32_t channels = img.format == YENO_FMT_GRAY_U16 || img.format == YENO_FMT_GRAY_S16 ? 1 : 3;
    uint16_t v;
    std::memcpy(&v, img.data[0] + static_cast<size_t>(y) * img.stride[0] + (x * channels + c) * 2, 2);
    // The 16 bits are read as unsigned and reinterpreted only for the signed formats: the bits
    // 0x8000 are 32768 on platform 1 and -32768 on platform 2.
    return img.format == YENO_FMT_S16C3 || img.format == YENO_FMT_GRAY_S16 ? static_cast<int16_t>(v) : v;
}

// The pixel step is fixed at three channels, so this writes colour tensors only. The cast keeps
// the low 16 bits, which stores a negative sample in two's complement: -20001 becomes 45535.
void setTensor(const yenoImage& img, int32_t x, int32_t y, int32_t c, int32_t value) {
    const uint16_t v = static_cast<uint16_t>(value);
    std::memcpy(img.data[0] + static_cast<size_t>(y) * img.stride[0] + (x * 3 + c) * 2, &v, 2);
}

TEST_P(StageParts, FillWritesTheFourInputs) {
    // The tile at (476, 952) of level 3, in images just large enough for it.
    const int32_t rowStart = 476, colStart = 952;
    // The tile ends at column 952 + 512 = 1464 and row 476 + 512 = 988. The lower level is half of
    // that, 732 x 494, and its own tile starts at (238, 476) and ends on the same edges.
    TestImage rgb(YENO_FMT_R8G8B8, 1464, 988), disp(YENO_FMT_GRAY, 1464, 988), inBk(platform.colourFormat, 732, 494);
    const int32_t colours[] = {0, 128, 255};
    rgb.fill([&](int32_t x, int32_t y, int32_t c) { return colours[(x + y + c) % 3]; });
    Frame frame(platform, 8, 256);
    ImgUpProcParams& params = frame.params;
    // Every pixel lies at the focus, so the defocus plane has one known value, whatever the
    // multiple scales it by.
    disp.fillRows([&](int32_t) { return params.focDisp; });
    // Each sample depends on its position, so reading one column off changes it by 7 and one row
    // off by 13. The largest is 731 * 7 + 493 * 13 + 2 = 11528, which reads the same as a signed
    // and an unsigned sample.
    inBk.fill([](int32_t x, int32_t y, int32_t c) { return (x * 7 + y * 13 + c) & 0x7FFF; });
    params.degOfSpot = 255;

    // A colour maps to c / 127.5 - 1 in steps of 1/32768. Colour 128 gives 0.00392 * 32768 =
    // 128.5, rounded to 129; platform 1 adds its zero point 32768 and gets 32897. Colour 255 gives
    // 32768, one more than a signed sample holds, so it is limited to 32767, and likewise 65536 to
    // 65535 on platform 1.
    const int32_t expected[2][3] = {{0, 32897, 65535}, {-32768, 129, 32767}};  // colour 0, 128, 255
    // No defocus is the value 0, which is stored as the zero point of the platform's quantisation.
    const int32_t focusSample = platform.flag == 1 ? 32768 : 0;
    for (const int32_t m : {2, 4, 8}) {
        ASSERT_EQ(stage.fillInBuffer(rgb.img, disp.img, inBk.img, rowStart, colStart, m, params, platform.flag),
                  SORV_STATUS_OK);
        const yenoImage& colour = stage.mIBuffImg[0];
        for (const int32_t y : {0, 1, 255, 511}) {
            for (const int32_t x : {0, 2, 300, 511}) {
                for (int32_t c = 0; c < 3; ++c) {
                    // The expectation is looked up from the source pixel at the tile's origin plus
                    // (x, y), so a wrong origin or a swapped row and column shows up as a wrong
                    // colour.
                    const int32_t q = rgb.at(colStart + x, rowStart + y, c);
                    ASSERT_EQ(tensorAt(colour, x, y, c), expected[platform.flag - 1][q == 0 ? 0 : (q == 128 ? 1 : 2)])
                        << "colour " << q;
                }
                // The disparity at the focus gives no defocus at any level.
                ASSERT_EQ(tensorAt(stage.mIBuffImg[1], x, y), focusSample) << "multiple " << m;
            }
        }
        // This tensor is 256 wide and high, hence the last index 255. Both origins are halved with
        // the image, and the samples arrive unchanged because the lower level already has the
        // tensor's format.
        for (const int32_t y : {0, 100, 255}) {
            for (const int32_t x : {0, 77, 255}) {
                for (int32_t c = 0; c < 3; ++c) {
                    ASSERT_EQ(tensorAt(stage.mIBuffImg[2], x, y, c), inBk.at(colStart / 2 + x, rowStart / 2 + y, c));
                }
            }
        }
        // degOfSpot 255 is the value 1: 32768 in the network's scale, limited.
        EXPECT_EQ(tensorAt(stage.mIBuffImg[3], 0, 0), platform.flag == 1 ? 65535 : 32767);
        // The opposite corner is read as well, so a fill that stops early is noticed.
        EXPECT_EQ(tensorAt(stage.mIBuffImg[3], 511, 511), platform.flag == 1 ? 65535 : 32767);
    }
    // The spot plane's lower limit is -32767 for signed samples.
    params.degOfSpot = 0;
    // degOfSpot 0 is the value -1, or -32768 before limiting; with the zero point 32768 that is
    // sample 0 on platform 1.
    ASSERT_EQ(stage.fillInBuffer(rgb.img, disp.img, inBk.img, rowStart, colStart, 8, params, platform.flag),
              SORV_STATUS_OK);
    EXPECT_EQ(tensorAt(stage.mIBuffImg[3], 3, 3), platform.flag == 1 ? 0 : -32767);
}

// Each refused call must return an error and leave the input tensors as they were, so the checks
// have to come before the first write.
TEST_P(StageParts, FillRefusesAnotherPlatformAndTilesOutsideTheImages) {
    TestImage rgb(YENO_FMT_R8G8B8, 988, 988), disp(YENO_FMT_GRAY, 988, 988), inBk(platform.colourFormat, 494, 494);
    Frame frame(platform, 8, 256);
    const yenoImage colour = stage.mIBuffImg[0];
    // A copy of the whole colour tensor, 512 rows of 3072 bytes, taken before the refused calls
    // and compared after them.
    std::vector<uint8_t> before(colour.data[0], colour.data[0] + 512 * 3072);
    LogCapture log;
    // The platform flag is 1 or 2; with 0 there is no sample format to fill in.
    EXPECT_EQ(stage.fillInBuffer(rgb.img, disp.img, inBk.img, 0, 0, 4, frame.params, 0), SORV_STATUS_INVALID_PARAM);
    EXPECT_TRUE(log.contains("platFlag is invalid, platFlag:0"));
    // One row too far: 477 + 512 = 989 rows are needed and the image has 988, for which 476 is the
    // last origin that fits.
    EXPECT_EQ(stage.fillInBuffer(rgb.img, disp.img, inBk.img, 477, 0, 4, frame.params, platform.flag),
              SORV_STATUS_INVALID_PARAM);
    EXPECT_EQ(stage.fillInBuffer(rgb.img, disp.img, inBk.img, 0, -2, 4, frame.params, platform.flag),
              SORV_STATUS_INVALID_PARAM);
    EXPECT_EQ(std::vector<uint8_t>(colour.data[0], colour.data[0] + 512 * 3072), before);
}

class Blending : public StageTest {
protected:
    // A level-2 result holding `earlier` everywhere; the network output holds `newer`.
    Blending() : acc(platformOf(GetParam()).colourFormat, 988, 988) {}
    // Only row 0 of the network output is written sample by sample; the other 511 rows are copies
    // of it, a full stride at a time. No network runs, so these samples stay in place for
    // fusionOBuffer to read.
    void SetUp() override {
        StageTest::SetUp();
        acc.fillRows([&](int32_t) { return earlier; });
        const yenoImage& out = stage.mOBuffImg;
        for (int32_t x = 0; x < 512; ++x) {
            for (int32_t c = 0; c < 3; ++c) {
                setTensor(out, x, 0, c, newer);
            }
        }
        for (int32_t y = 1; y < 512; ++y) {
            std::memcpy(out.data[0] + static_cast<size_t>(y) * out.stride[0], out.data[0], out.stride[0]);
        }
        // The limits handed to fusionOBuffer are those of the platform's samples; the signed range
        // is symmetric and stops at -32767.
        lower = platform.flag == 1 ? 0 : -32767;
        upper = platform.flag == 1 ? 65535 : 32767;
    }
    // The band's blend at position k: ((24 - k) a + k o) / 24.
    int32_t blended(int32_t k) const { return ((24 - k) * earlier + k * newer) / 24; }

    TestImage acc;
    // On platform 2 the two values have opposite signs, so the band passes through zero and tests
    // the truncation on both sides: at k = 10 the sum is 14 * -20001 + 10 * 25000 = -30014, and
    // -30014 / 24 gives -1250, not -1251.
    int32_t earlier = GetParam() == 1 ? 1000 : -20001;
    int32_t newer = GetParam() == 1 ? 60001 : 25000;
    int32_t lower = 0, upper = 0;
};

// A tile at origin (0, 0) has no neighbour above or to the left, so nothing blends and its 512 x
// 512 samples replace what was there; column 512 and row 512 lie just outside it.
TEST_P(Blending, FirstTileIsCopied) {
    ASSERT_EQ(stage.fusionOBuffer(acc.img, 0, 0, lower, upper), SORV_STATUS_OK);
    for (const int32_t y : {0, 23, 511}) {
        EXPECT_EQ(acc.at(0, y, 0), newer);
        EXPECT_EQ(acc.at(511, y, 2), newer);
        EXPECT_EQ(acc.at(512, y, 0), earlier);
    }
    EXPECT_EQ(acc.at(0, 512, 0), earlier);
}

// With rowStart 0 there is no tile above, so only the first 24 columns blend. Were the top rows
// faded as well, row 0 would hold the earlier samples beyond the band.
TEST_P(Blending, SecondTileFadesInOverTheBandColumns) {
    ASSERT_EQ(stage.fusionOBuffer(acc.img, 0, 476, lower, upper), SORV_STATUS_OK);
    for (const int32_t y : {0, 300, 511}) {
        EXPECT_EQ(acc.at(475, y, 0), earlier);
        EXPECT_EQ(acc.at(476, y, 1), earlier);  // k = 0 keeps what is there
        // Half way through the band the sum is divided once, at the end: (12 * 1000 + 12 * 60001)
        // / 24 = 30500.5 is cut to 30500, and on platform 2 2499.5 becomes 2499.
        EXPECT_EQ(acc.at(476 + 12, y, 2), (12 * earlier + 12 * newer) / 24);
        for (int32_t k = 0; k < 24; ++k) {
            ASSERT_EQ(acc.at(476 + k, y, 0), blended(k)) << k;
        }
        // Overlap columns 24 to 35 and the rest of the tile, up to column 987.
        for (int32_t x = 476 + 24; x < 988; ++x) {
            ASSERT_EQ(acc.at(x, y, 1), newer) << x;
        }
    }
    EXPECT_EQ(acc.at(700, 512, 0), earlier);
    EXPECT_TRUE(acc.paddingIntact());
}

// First a tile with colStart 0, where only the rows blend, then one with neighbours on both sides,
// where rows and columns do.
TEST_P(Blending, LowerTilesFadeInOverTheBandRows) {
    ASSERT_EQ(stage.fusionOBuffer(acc.img, 476, 0, lower, upper), SORV_STATUS_OK);
    for (int32_t k = 0; k < 24; ++k) {
        EXPECT_EQ(acc.at(0, 476 + k, 0), blended(k));
        EXPECT_EQ(acc.at(511, 476 + k, 2), blended(k));
    }
    EXPECT_EQ(acc.at(100, 475, 0), earlier);
    // Row 500 is 476 + 24, the first row after the band.
    EXPECT_EQ(acc.at(100, 500, 0), newer);
    EXPECT_EQ(acc.at(512, 700, 0), earlier);

    // The result is reset because the first tile also wrote columns 476 to 511 of these rows; the
    // next tile would otherwise blend with newer instead of earlier.
    acc.fillRows([&](int32_t) { return earlier; });
    ASSERT_EQ(stage.fusionOBuffer(acc.img, 476, 476, lower, upper), SORV_STATUS_OK);
    for (int32_t k = 0; k < 24; ++k) {
        // Band rows blend across the whole tile width, the corner included, once.
        EXPECT_EQ(acc.at(476 + 5, 476 + k, 0), blended(k));
        // Column 987 is the tile's last one, 476 + 511, far outside the band columns, yet in a
        // band row it still has the row's weight.
        EXPECT_EQ(acc.at(987, 476 + k, 1), blended(k));
        // Below the band rows, the band columns blend.
        EXPECT_EQ(acc.at(476 + k, 476 + 30, 2), blended(k));
        EXPECT_EQ(acc.at(476 + k, 987, 0), blended(k));
    }
    EXPECT_EQ(acc.at(600, 600, 0), newer);
    EXPECT_EQ(acc.at(475, 600, 0), earlier);
    EXPECT_EQ(acc.at(600, 475, 0), earlier);
}

// The band is taken from the stage's fuseStart and fuseEnd, both for its position and for the
// divisor. At k = 5 the sum is 12 * 1000 + 60001 = 72001, and 72001 / 13 gives 5538; on platform 2
// -215012 / 13 gives -16539.
TEST_P(Blending, AnotherBandDividesByItsOwnWidth) {
    // Band [4, 17): 13 columns, sums that do not divide evenly (and are
    // negative on platform 2, truncated toward zero); the columns before the
    // band keep what is there.
    stage.fuseStart = 4;
    stage.fuseEnd = 17;
    ASSERT_EQ(stage.fusionOBuffer(acc.img, 0, 476, lower, upper), SORV_STATUS_OK);
    for (const int32_t y : {0, 511}) {
        for (int32_t k = 0; k < 4; ++k) {
            ASSERT_EQ(acc.at(476 + k, y, 0), earlier) << k;
        }
        for (int32_t k = 4; k < 17; ++k) {
            ASSERT_EQ(acc.at(476 + k, y, 1), ((17 - k) * earlier + (k - 4) * newer) / 13) << k;
        }
        // Column 17 is the first past the band, as fuseEnd is exclusive, and holds the tile's
        // sample unblended.
        EXPECT_EQ(acc.at(476 + 17, y, 2), newer);
    }
}

TEST_P(Blending, BlendIsLimitedAndOriginsChecked) {
    // Limits narrower than the samples clamp the band, not the copied part.
    ASSERT_EQ(stage.fusionOBuffer(acc.img, 0, 476, 0, 100), SORV_STATUS_OK);
    // Each platform meets one of the limits: the blend at k = 10 is 25583 on platform 1, cut to
    // 100, and -1250 on platform 2, raised to 0.
    EXPECT_EQ(acc.at(476 + 10, 3, 0), std::min(std::max(blended(10), 0), 100));
    EXPECT_EQ(acc.at(476 + 30, 3, 0), newer);
    LogCapture log;
    EXPECT_EQ(stage.fusionOBuffer(acc.img, -1, 0, lower, upper), SORV_STATUS_INVALID_PARAM);
    EXPECT_TRUE(log.contains("input params errror, rowStart:-1, colStart:0"));
    // A tile reaching past the result is refused before anything is written.
    acc.fillRows([&](int32_t) { return earlier; });
    // 477 + 512 = 989 is one column more than the result has. Column 477 still holding earlier
    // shows that the check comes before the copying.
    EXPECT_EQ(stage.fusionOBuffer(acc.img, 0, 477, lower, upper), SORV_STATUS_INVALID_PARAM);
    EXPECT_EQ(acc.at(477, 0, 0), earlier);
    EXPECT_EQ(stage.fusionOBuffer(acc.img, 952, 0, lower, upper), SORV_STATUS_INVALID_PARAM);
}

// The parameter is the platform flag: 1 runs a test with unsigned samples and 2 with signed ones.
INSTANTIATE_TEST_SUITE_P(Platforms, StageParts, testing::Values(1, 2), platformName);
INSTANTIATE_TEST_SUITE_P(Platforms, Blending, testing::Values(1, 2), platformName);

// The merge needs no network: the stage's quantisation and platform only.
void setMergeQuant(ImgUpAlgo& stage, int32_t flag) {
    const Platform p = platformOf(flag);
    stage.platmFlag = flag;
    // mergeFusion uses this scale and zero point to bring the network's output into the standard
    // quantisation before mixing it with the other image, which is in that quantisation already.
    stage.iuOutputScale = p.output.scale;
    stage.iuOutputZeroPt = p.output.zeroPt;
}

TEST(Merge, HalfMaskMixesBothImages) {
    ImgUpAlgo stage;
    setMergeQuant(stage, 1);
    // 13 columns: 8 by the group rule, 5 one by one; both give q' = 0 for q = 0.
    TestImage acc(YENO_FMT_R16G16B16, 13, 2), full(YENO_FMT_R16G16B16, 13, 2), mask(YENO_FMT_GRAY, 13, 2);
    // Sample 0 is (0 - 32768) / 32768 = -1 in the network's output, which is sample 0 in the
    // standard quantisation too, so the expected mix needs no rounding.
    acc.fill([](int32_t, int32_t, int32_t) { return 0; });
    full.fill([](int32_t, int32_t, int32_t) { return 65535; });
    mask.fill([](int32_t, int32_t, int32_t) { return 128; });
    // Scratch space for the caller to provide: one weight for each sample of a row, 13 pixels of 3
    // channels.
    std::vector<uint8_t> weights(13 * 3);
    stage.mergeFusion(0, 2, acc.img, full.img, mask.img, weights.data());
    for (int32_t x = 0; x < 13; ++x) {
        // Mask 128 weights the full image by 128 / 255: 65535 * 128 / 255 = 257 * 128 = 32896, in
        // the columns of the group and in the single ones.
        EXPECT_EQ(acc.at(x, 1, 1), 32896) << x;
    }
}

TEST(Merge, RowSplitsIntoGroupsAndSingles) {
    // s = 1/32768: the standard sample of q = 32769 (z = 32768) is 32767.99997
    // and that of q = 16384 (no zero point) 16383.5, which the group rule
    // rounds up and the one-by-one rule truncates. Mask 0 keeps the network
    // output.
    for (const int32_t flag : {1, 2}) {
        ImgUpAlgo stage;
        setMergeQuant(stage, flag);
        const Platform p = platformOf(flag);
        TestImage acc(p.colourFormat, 988, 3), full(p.colourFormat, 988, 3), mask(YENO_FMT_GRAY, 988, 3);
        const int32_t q = flag == 1 ? 32769 : 16384;
        acc.fill([&](int32_t, int32_t, int32_t) { return q; });
        full.fill([](int32_t, int32_t, int32_t) { return 0; });
        mask.fill([](int32_t, int32_t, int32_t) { return 0; });
        std::vector<uint8_t> weights(988 * 3);
        // The first two arguments are the first row and the number of rows, not an end row: (1, 1)
        // merges row 1 alone, and rows 0 and 2 must keep q.
        stage.mergeFusion(1, 1, acc.img, full.img, mask.img, weights.data());
        const int32_t group = flag == 1 ? 32768 : 16384;
        const int32_t single = flag == 1 ? 32767 : 16383;
        for (int32_t x = 0; x < 988; ++x) {
            // 988 columns are 123 groups of eight, up to column 983, and four single columns. The
            // two rules differ by one on the same input, which makes the switch visible.
            ASSERT_EQ(acc.at(x, 1, 2), x < 984 ? group : single) << "platform " << flag << " column " << x;
        }
        EXPECT_EQ(acc.at(0, 0, 0), q);  // rows outside the range are untouched
        EXPECT_EQ(acc.at(987, 2, 0), q);
    }
}

TEST(Merge, FullMaskKeepsTheLowerLevel) {
    for (const int32_t flag : {1, 2}) {
        ImgUpAlgo stage;
        setMergeQuant(stage, flag);
        const Platform p = platformOf(flag);
        // 21 columns are two groups of eight and five single ones, so both rules are covered.
        TestImage acc(p.colourFormat, 21, 1), full(p.colourFormat, 21, 1), mask(YENO_FMT_GRAY, 21, 1);
        std::mt19937 gen(4);
        // Random network output, so any share of it that leaks through a full mask would change
        // the result. The generator's fixed seed keeps a failure repeatable.
        acc.fillRandom(gen);
        // These samples come out exactly as they went in, as the lower level is not converted by
        // the merge; the largest, 20002, fits both formats.
        full.fill([](int32_t x, int32_t, int32_t c) { return x * 1000 + c; });
        mask.fill([](int32_t, int32_t, int32_t) { return 255; });
        std::vector<uint8_t> weights(21 * 3);
        stage.mergeFusion(0, 1, acc.img, full.img, mask.img, weights.data());
        for (int32_t x = 0; x < 21; ++x) {
            EXPECT_EQ(acc.at(x, 0, 2), x * 1000 + 2) << x;
        }
    }
}

// A mask row without weight is merged without a row of the lower level, and
// gives what the merge gives with one: the standard quantisation (whose plan
// leaves the samples as they are), the test platforms' own (1/32768) and
// distinct ones, each with the plan init makes and with the rule alone; rows
// of whole groups only and with columns one by one.
TEST(Merge, RowWithoutWeightNeedsNoLowerLevel) {
    struct Quant {
        const char* name;
        double scale;
        bool unsignedZeroPt;  // z of platform 1 (32767, 32768, 30000) or none
        int32_t zeroPt;
        bool planned;
    };
    const Quant quants[] = {
        {"standard", 1.0 / 32767, true, 32767, true}, {"standard, rule", 1.0 / 32767, true, 32767, false},
        {"1/32768", 1.0 / 32768, true, 32768, true},  {"distinct", 1.0 / 20000, true, 30000, true},
        {"distinct, rule", 1.0 / 20000, true, 30000, false},
    };
    std::mt19937 gen(12);
    for (const int32_t flag : {1, 2}) {
        for (const Quant& quant : quants) {
            for (const int32_t width : {16, 21, 988}) {
                SCOPED_TRACE(testing::Message() << "platform " << flag << ", " << quant.name << ", width " << width);
                ImgUpAlgo stage;
                stage.platmFlag = flag;
                stage.iuOutputScale = quant.scale;
                stage.iuOutputZeroPt = flag == 1 ? quant.zeroPt : 0;
                if (quant.planned) {
                    stage.mMergePlan = stage.mergeRule(true);
                }
                const Platform p = platformOf(flag);
                TestImage acc(p.colourFormat, width, 2), expected(p.colourFormat, width, 2),
                    full(p.colourFormat, width, 2), mask(YENO_FMT_GRAY, width, 2);
                acc.fillRandom(gen);
                expected.fill([&](int32_t x, int32_t y, int32_t c) { return acc.at(x, y, c); });
                full.fillRandom(gen);
                mask.fill([](int32_t, int32_t, int32_t) { return 0; });
                std::vector<uint8_t> weights(static_cast<size_t>(width) * 3);
                ASSERT_FALSE(imgup::rowHasWeight(mask.img.data[0] + mask.img.stride[0], width));
                stage.mergeFusionRow(1, expected.img, full.img.data[0] + full.img.stride[0], mask.img, weights.data());
                stage.mergeFusionRow(1, acc.img, nullptr, mask.img, weights.data());
                for (int32_t x = 0; x < width; ++x) {
                    for (int32_t c = 0; c < 3; ++c) {
                        ASSERT_EQ(acc.at(x, 1, c), expected.at(x, 1, c)) << "column " << x << " channel " << c;
                        ASSERT_EQ(acc.at(x, 0, c), expected.at(x, 0, c)) << "row 0 is not merged";
                    }
                }
            }
        }
    }
}

// Hard mask of a constant blur-radius map at level 3 (m = 8) with degOfBlBm 10.
int32_t constantMask(int32_t sample) {
    // A blur with replicated edges leaves a constant mask constant, so one pixel can stand for the
    // image. The function returns -1, which no 8-bit mask holds, when that fails.
    TestImage dil(YENO_FMT_GRAY_S16, 48, 40), mask(YENO_FMT_GRAY, 48, 40);
    dil.fill([&](int32_t, int32_t, int32_t) { return sample; });
    ImgUpAlgo stage;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns an int32_t.
    EXPECT_EQ(stage.getFusionMaskImage(dil.img, mask.img, 8, 10), SORV_STATUS_OK);
    for (int32_t y = 0; y < 40; ++y) {
        for (int32_t x = 0; x < 48; ++x) {
            if (mask.at(x, y) != mask.at(0, 0)) {
                ADD_FAILURE() << "mask of " << sample << " not constant at " << x << "," << y;
                return -1;
            }
        }
    }
    return mask.at(0, 0);
}

TEST(FusionMask, ThresholdAtThreeTimesTheBenchmark) {
    EXPECT_EQ(constantMask(38), 0);    // (304 + 5) / 10 = 30, not above 30
    EXPECT_EQ(constantMask(39), 255);  // 31
    EXPECT_EQ(constantMask(-39), 0);   // (-312 + 5) / 10 = -30 by magnitude
    // (-320 + 5) / 10 = -31, above 30 by magnitude. Adding 5 moves a negative value toward zero,
    // so the negative side starts at -40 while the positive side starts at 39.
    EXPECT_EQ(constantMask(-40), 255);
    EXPECT_EQ(constantMask(0), 0);
}

TEST(FusionMask, IsolatedPixelBecomesASquareOfTwo) {
    TestImage dil(YENO_FMT_GRAY_S16, 64, 48), mask(YENO_FMT_GRAY, 64, 48);
    // The one sample of 100 gives (800 + 5) / 10 = 80, above 30, so the hard mask has a single
    // pixel of 255.
    dil.fill([](int32_t x, int32_t y, int32_t) { return x == 30 && y == 20 ? 100 : 0; });
    ImgUpAlgo stage;
    ASSERT_EQ(stage.getFusionMaskImage(dil.img, mask.img, 8, 10), SORV_STATUS_OK);
    for (int32_t y = 0; y < 48; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
            // The blur averages 11 x 11 pixels, 5 to each side. One pixel of 255 among 121 gives
            // 255 / 121 = 2.1, stored as 2, wherever the window reaches it.
            const bool inside = std::abs(x - 30) <= 5 && std::abs(y - 20) <= 5;
            ASSERT_EQ(mask.at(x, y), inside ? 2 : 0) << x << "," << y;
        }
    }
}

// The blur runs in row bands; every band must give the rows of one blur of
// the whole hard mask, edges replicated, whatever the band count, on every
// vector target.
TEST(FusionMask, BandsOnThePoolEqualOneWholeBlur) {
    struct Case {
        int32_t width, height, padBytes, workers;
        bool regions;  // marks in wide regions instead of per pixel
    };
    // The smallest image the blur takes, heights of one band and of a band
    // count limited by the height, of as many bands as the participants ask
    // for; on the caller alone and on a pool; samples at random and in
    // regions (windows without marks, with every pixel marked and across
    // the regions' edges, also at the image's edges).
    const Case cases[] = {{32, 24, 0, 0, false}, {61, 25, 3, 0, false}, {40, 37, 1, 4, false},
                          {45, 64, 2, 0, true},  {201, 157, 5, 4, false}, {97, 301, 2, 3, true},
                          {333, 211, 1, 4, true}};
    std::mt19937 gen(16);
    for (const Case& c : cases) {
        WorkerPool* pool = c.workers > 0 ? createWorkerPool(static_cast<uint32_t>(c.workers), false, "maskTest", 0)
                                         : nullptr;
        TestImage dil(YENO_FMT_GRAY_S16, c.width, c.height, 2 * c.padBytes);
        TestImage hard(YENO_FMT_GRAY, c.width, c.height);
        TestImage expected(YENO_FMT_GRAY, c.width, c.height, c.padBytes);
        std::uniform_int_distribution<int32_t> sample(-60, 60);
        std::uniform_int_distribution<int32_t> centre(-20, 350);
        const int32_t cx = centre(gen) % c.width, cy = centre(gen) % c.height;
        dil.fill([&](int32_t x, int32_t y, int32_t) {
            // Level 3 and degOfBlBm 10 mark |v| >= 39: a ring, a band of negative samples, the rest below.
            const int32_t d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            return c.regions ? (d2 > 900 && d2 < 4900 ? 45 : (x % 97 < 13 ? -41 : sample(gen) / 2)) : sample(gen);
        });
        for (int32_t y = 0; y < c.height; ++y) {
            imgup::hardMaskRowC(imgup::rowOf<const int16_t>(dil.img, y), imgup::rowOf<uint8_t>(hard.img, y), c.width,
                                8, 30);
        }
        ASSERT_EQ(yenoBoxBlurGrayV1(&hard.img, &expected.img, 5), SORV_STATUS_OK);
        forEachSimdTarget([&](const std::string& target) {
            TestImage mask(YENO_FMT_GRAY, c.width, c.height, c.padBytes);
            ImgUpAlgo stage;
            stage.pool = pool;
            ASSERT_EQ(stage.getFusionMaskImage(dil.img, mask.img, 8, 10), SORV_STATUS_OK);
            for (int32_t y = 0; y < c.height; ++y) {
                for (int32_t x = 0; x < c.width; ++x) {
                    ASSERT_EQ(mask.at(x, y), expected.at(x, y)) << c.width << "x" << c.height << " workers "
                                                                << c.workers << " at " << x << "," << y << " on "
                                                                << target;
                }
            }
            EXPECT_TRUE(mask.paddingIntact());
        });
        destroyWorkerPool(pool);
    }
}

// The dilated map made row by row gives the mask of the map resized whole.
TEST(FusionMask, RowsOfTheResizedMapGiveTheMaskOfTheWholeImage) {
    std::mt19937 gen(61);
    for (const int32_t workers : {0, 4}) {
        WorkerPool* pool = workers > 0 ? createWorkerPool(static_cast<uint32_t>(workers), false, "maskTest", 0)
                                       : nullptr;
        TestImage dil(YENO_FMT_GRAY_S16, 53, 41, 2);
        std::uniform_int_distribution<int32_t> sample(-90, 90);
        dil.fill([&](int32_t, int32_t, int32_t) { return sample(gen); });
        TestImage resized(YENO_FMT_GRAY_S16, 203, 157);
        // The reference path holds the whole resized map in memory and then makes the mask from
        // it.
        ASSERT_EQ(resizeTensor(pool, dil.img, resized.img), SORV_STATUS_OK);
        ImgUpAlgo stage;
        stage.pool = pool;
        TestImage expected(YENO_FMT_GRAY, 203, 157), mask(YENO_FMT_GRAY, 203, 157, 1);
        ASSERT_EQ(stage.getFusionMaskImage(resized.img, expected.img, 4, 3), SORV_STATUS_OK);
        TensorRowResize rows;
        // The plan sets up the same resize for delivery row by row, for as many participants as
        // the pool has; it must succeed before getFusionMaskRows asks for rows.
        ASSERT_EQ(rows.plan(dil.img, 203, 157, 203, getWorkerCount(pool)), SORV_STATUS_OK);
        // One byte for each pixel of the 203 x 157 mask. The size is passed along with the
        // pointer.
        std::vector<uint8_t> scratch(203 * 157);
        ASSERT_EQ(stage.getFusionMaskRows(rows, 203, 157, mask.img, 4, 3, scratch.data(), scratch.size()),
                  SORV_STATUS_OK);
        for (int32_t y = 0; y < 157; ++y) {
            for (int32_t x = 0; x < 203; ++x) {
                ASSERT_EQ(mask.at(x, y), expected.at(x, y)) << "workers " << workers << " at " << x << "," << y;
            }
        }
        EXPECT_TRUE(mask.paddingIntact());
        destroyWorkerPool(pool);
    }
}

// Each row the resize makes of a GrayS16 map lies within 1 of the range of
// the two source rows it interpolates, which the mask's uniform rows rely
// on: enlargements by the levels' factors and others, a reduction, samples
// over nearly the whole 16-bit range and in narrow bands, on every target.
TEST(FusionMask, ResizedRowsStayWithinOneOfTheirSourceRows) {
    const struct {
        int32_t srcW, srcH, dstW, dstH, lo, hi;
    } kCases[] = {
        {256, 9, 512, 17, -32764, 32763}, {256, 7, 1940, 45, -32764, 32763}, {37, 6, 203, 31, -60, 60},
        {255, 5, 988, 19, 20, 27},        {64, 40, 29, 17, -32764, 32763},    {33, 4, 33, 4, -5, 5},
    };
    std::mt19937 gen(71);
    for (const auto& c : kCases) {
        TestImage map(YENO_FMT_GRAY_S16, c.srcW, c.srcH, 2);
        std::uniform_int_distribution<int32_t> sample(c.lo, c.hi);
        // Runs of equal samples and single ones, so that weights meet both.
        int32_t v = 0;
        map.fill([&](int32_t x, int32_t, int32_t) { return x % 5 < 3 || x % 7 == 0 ? (v = sample(gen)) : v; });
        forEachSimdTarget([&](const std::string& target) {
            TensorRowResize rows;
            ASSERT_EQ(rows.plan(map.img, c.dstW, c.dstH, c.dstW, 1), SORV_STATUS_OK);
            std::vector<int16_t> out(static_cast<size_t>(rows.rowSamples()));
            for (int32_t i = 0; i < c.dstH; ++i) {
                rows.row(i, 0, out.data());
                const int32_t upper = rows.upperRowOf(i);
                int32_t lo = 32767, hi = -32768;
                for (int32_t y = upper; y <= upper + 1; ++y) {
                    for (int32_t x = 0; x < c.srcW; ++x) {
                        lo = std::min(lo, map.at(x, y));
                        hi = std::max(hi, map.at(x, y));
                    }
                }
                for (int32_t x = 0; x < c.dstW; ++x) {
                    ASSERT_GE(out[static_cast<size_t>(x)], lo - 1) << c.dstW << "x" << c.dstH << " row " << i << " at "
                                                                   << x << " on " << target;
                    ASSERT_LE(out[static_cast<size_t>(x)], hi + 1) << c.dstW << "x" << c.dstH << " row " << i << " at "
                                                                   << x << " on " << target;
                }
            }
        });
    }
}

// Maps in bands of rows whose samples all take one mark (beyond a bound by
// more than 1, or inside both by more than 1), bands just at a bound, and
// mixed rows: the mask made from the rows, which takes the uniform rows
// without making them, is the mask of the map resized whole, for the levels'
// multiples and two degrees of blur, on every target.
TEST(FusionMask, UniformRowsGiveTheMaskOfTheWholeImage) {
    std::mt19937 gen(73);
    for (const int32_t workers : {0, 4}) {
        WorkerPool* pool = workers > 0 ? createWorkerPool(static_cast<uint32_t>(workers), false, "maskTest", 0)
                                       : nullptr;
        for (const int32_t m : {2, 4, 8}) {
            for (const int32_t degOfBlBm : {3, 10}) {
                // Marked where v > above or v < below (the division rule's bounds on v).
                const int64_t t = 3 * degOfBlBm;
                const int32_t above = static_cast<int32_t>((10 * t + 5 + m - 1) / m) - 1;
                const int32_t below = -static_cast<int32_t>((10 * t + 15 + m - 1) / m) + 1;
                const int32_t bands[][2] = {{below - 300, below - 2}, {below + 2, above - 2}, {above + 2, above + 40},
                                            {above - 1, above + 1},   {below - 1, below + 1}, {below - 50, above + 50},
                                            {above + 1, above + 9},   {below + 1, above - 1}};
                TestImage map(YENO_FMT_GRAY_S16, 61, 48, 2);
                map.fill([&](int32_t, int32_t y, int32_t) {
                    const int32_t* band = bands[(y / 3) % 8];
                    return std::uniform_int_distribution<int32_t>(band[0], band[1])(gen);
                });
                forEachSimdTarget([&](const std::string& target) {
                    TestImage resized(YENO_FMT_GRAY_S16, 245, 187);
                    ASSERT_EQ(resizeTensor(pool, map.img, resized.img), SORV_STATUS_OK);
                    ImgUpAlgo stage;
                    stage.pool = pool;
                    TestImage expected(YENO_FMT_GRAY, 245, 187), mask(YENO_FMT_GRAY, 245, 187, 3);
                    ASSERT_EQ(stage.getFusionMaskImage(resized.img, expected.img, m, degOfBlBm), SORV_STATUS_OK);
                    TensorRowResize rows;
                    ASSERT_EQ(rows.plan(map.img, 245, 187, 245, getWorkerCount(pool)), SORV_STATUS_OK);
                    ASSERT_EQ(stage.getFusionMaskRows(rows, 245, 187, mask.img, m, degOfBlBm, nullptr, 0),
                              SORV_STATUS_OK);
                    for (int32_t y = 0; y < 187; ++y) {
                        for (int32_t x = 0; x < 245; ++x) {
                            ASSERT_EQ(mask.at(x, y), expected.at(x, y)) << "m " << m << " Bm " << degOfBlBm
                                                                        << " workers " << workers << " at " << x
                                                                        << "," << y << " on " << target;
                        }
                    }
                    EXPECT_TRUE(mask.paddingIntact());
                });
            }
        }
        destroyWorkerPool(pool);
    }
}

// Items run alongside the mask run once each, by any participant, and leave
// the mask as it is without them; also where the blur refuses the image (too
// narrow) and where the dilated map is not GrayS16, the mask then failing.
TEST(FusionMask, ItemsAlongsideRunOnceEach) {
    LogLevelScope level(0);
    const struct {
        int32_t width, height, format, status;
    } kCases[] = {
        {203, 157, YENO_FMT_GRAY_S16, SORV_STATUS_OK},
        {31, 40, YENO_FMT_GRAY_S16, SORV_STATUS_UNSUPPORTED},
        {64, 64, YENO_FMT_GRAY, SORV_STATUS_INVALID_PARAM},
    };
    std::mt19937 gen(67);
    for (const int32_t workers : {0, 3}) {
        WorkerPool* pool = workers > 0 ? createWorkerPool(static_cast<uint32_t>(workers), false, "maskTest", 0)
                                       : nullptr;
        for (const auto& c : kCases) {
            TestImage dil(c.format, c.width, c.height, 2);
            dil.fillRandom(gen);
            ImgUpAlgo stage;
            stage.pool = pool;
            TestImage expected(YENO_FMT_GRAY, c.width, c.height), mask(YENO_FMT_GRAY, c.width, c.height);
            const int32_t alone = stage.getFusionMaskImage(dil.img, expected.img, 4, 3);
            constexpr int32_t kItems = 37;
            std::vector<std::atomic<int32_t>> runs(kItems);
            std::atomic<bool> workersInRange{true};
            imgup::PassItems items{kItems, [&](int32_t item, int32_t worker) {
                                       runs[static_cast<size_t>(item)].fetch_add(1);
                                       if (worker < 0 || worker >= getWorkerCount(pool)) {
                                           workersInRange = false;
                                       }
                                   }};
            EXPECT_EQ(stage.getFusionMaskImage(dil.img, mask.img, 4, 3, nullptr, 0, items), c.status);
            EXPECT_EQ(alone, c.status);
            for (int32_t k = 0; k < kItems; ++k) {
                EXPECT_EQ(runs[static_cast<size_t>(k)].load(), 1) << c.width << "x" << c.height << " item " << k;
            }
            EXPECT_TRUE(workersInRange);
            EXPECT_EQ(mask.bytes, expected.bytes) << c.width << "x" << c.height << " workers " << workers;
        }
        destroyWorkerPool(pool);
    }
}

TEST(FusionMask, BlurFailuresAreReported) {
    LogLevelScope level(1);
    LogCapture log;
    ImgUpAlgo stage;
    TestImage dil(YENO_FMT_GRAY_S16, 31, 40), mask(YENO_FMT_GRAY, 31, 40);
    dil.fill([](int32_t, int32_t, int32_t) { return 0; });
    // The blur refuses an image of 31 columns; its code is logged and the caller receives an error
    // instead of a mask.
    EXPECT_EQ(stage.getFusionMaskImage(dil.img, mask.img, 8, 10), SORV_STATUS_UNSUPPORTED);
    EXPECT_TRUE(log.contains("yenoBoxBlurGrayV1 fail ret:4"));
    // This size suits the blur, so what is refused here is the 8-bit map: the radii have to be
    // signed 16-bit samples.
    TestImage gray(YENO_FMT_GRAY, 64, 64), out(YENO_FMT_GRAY, 64, 64);
    EXPECT_EQ(stage.getFusionMaskImage(gray.img, out.img, 8, 10), SORV_STATUS_INVALID_PARAM);
}

TEST(RequantResize, EqualScalesLeaveTheSamples) {
    for (const int32_t flag : {1, 2}) {
        const Platform p = platformOf(flag);
        ImgUpAlgo stage;
        TestImage src(p.colourFormat, 40, 30), dst(p.colourFormat, 80, 60);
        std::mt19937 gen(flag);
        src.fillRandom(gen);
        const std::vector<uint8_t> before = src.bytes;
        // With equal scales and zero points there is nothing to convert, so only the resize
        // remains. Comparing the bytes before and after shows that not even a rounding step
        // touched the source.
        ASSERT_EQ(stage.requantResize(src.img, p.input.zeroPt, dst.img, p.input.zeroPt, p.input.scale, p.input.scale),
                  SORV_STATUS_OK);
        EXPECT_EQ(src.bytes, before) << flag;
    }
}

TEST(RequantResize, SamplesChangeInPlaceByTheFusedRule) {
    // From the standard quantisation into the network's input quantisation.
    const Platform p = platformOf(1);
    ImgUpAlgo stage;
    TestImage src(p.colourFormat, 16, 4), dst(p.colourFormat, 8, 2);
    // Both ends of the range, their neighbours and the old zero point, where rounding and limiting
    // matter.
    const int32_t samples[] = {0, 1, 32767, 65534, 65535};
    src.fill([&](int32_t x, int32_t, int32_t c) { return samples[(x + c) % 5]; });
    ASSERT_EQ(stage.requantResize(src.img, 32767, dst.img, 32768, 1.0 / 32767, 1.0 / 32768), SORV_STATUS_OK);
    const float g = static_cast<float>(1.0 / 32767) / static_cast<float>(1.0 / 32768);
    // The rule is q' = q * g + e, computed in float as in the stage. Here g is 32768 / 32767 and e
    // is close to 0, so 32767 becomes 32768, while 65534 would become 65536 and is limited to
    // 65535.
    const float e = 32768.0f - (static_cast<float>(1.0 / 32767) * 32767.0f) / static_cast<float>(1.0 / 32768);
    for (int32_t x = 0; x < 16; ++x) {
        for (int32_t c = 0; c < 3; ++c) {
            EXPECT_EQ(src.at(x, 2, c), imgup::fusedQuantise(static_cast<float>(samples[(x + c) % 5]), g, e, 0, 65535));
        }
    }
    EXPECT_EQ(src.at(2, 0, 0), 32768);  // the value 0 moves to the new zero point
    // Another format is left alone and its resize refused.
    TestImage gray(YENO_FMT_GRAY_U16, 16, 4), grayDst(YENO_FMT_GRAY_U16, 8, 2);
    gray.fill([](int32_t x, int32_t, int32_t) { return x; });
    const std::vector<uint8_t> before = gray.bytes;
    // Had these quantisations been applied, each sample q would have become 2 q + 5, so unchanged
    // bytes prove that the format was checked first.
    EXPECT_EQ(stage.requantResize(gray.img, 0, grayDst.img, 5, 1.0, 0.5), SORV_STATUS_UNSUPPORTED);
    EXPECT_EQ(gray.bytes, before);
}

// Quantisations taken in turn on one stage, so that its kept rules are
// looked up, made and replaced: into the network's input, the standard into
// itself (which leaves the samples as they are: the resize then reads the
// source), a scale of 3/5 with a zero point 5 away, a plain integer rule, a
// scale of 10^6 into 1 (sums beyond 32 bits, which the shortcut cannot
// take), and the first one again.
const struct RequantRule {
    int32_t srcZeroPt, dstZeroPt;
    double srcScale, dstScale;
} kRequantRules[] = {
    {32767, 32768, 1.0 / 32767, 1.0 / 32768},
    {32767, 32767, 1.0 / 32767, 1.0 / 32767},
    {32767, 32772, 3.0 / 32767, 5.0 / 32767},
    {100, 7, 1.0, 3.0},
    {0, 0, 1.0e6, 1.0},
    {32767, 32768, 1.0 / 32767, 1.0 / 32768},
};
constexpr int32_t kRequantRuleCount = static_cast<int32_t>(sizeof(kRequantRules) / sizeof(kRequantRules[0]));

// Row by row: the same resize as in place, the source untouched, also with
// the plan kept for a second source; a destination without pixels is
// refused, nothing written; every rule in turn on one stage.
TEST(RequantResize, RowByRowLeavesTheSource) {
    for (const int32_t flag : {1, 2}) {
        const Platform p = platformOf(flag);
        ImgUpAlgo stage;
        TensorRowResize rows;
        for (int32_t round = 0; round < 2 * kRequantRuleCount; ++round) {
            const RequantRule& q = kRequantRules[round / 2];
            TestImage src(p.colourFormat, 37, 19, 6), inPlace(p.colourFormat, 37, 19, 6);
            TestImage dst(p.colourFormat, 23, 11, 4), expected(p.colourFormat, 23, 11, 4);
            std::mt19937 gen(flag + 30 + round);
            src.fillRandom(gen);
            std::copy(src.bytes.begin(), src.bytes.end(), inPlace.bytes.begin());
            const std::vector<uint8_t> before = src.bytes;
            ASSERT_EQ(stage.requantResize(inPlace.img, q.srcZeroPt, expected.img, q.dstZeroPt, q.srcScale, q.dstScale),
                      SORV_STATUS_OK);
            ASSERT_EQ(stage.requantResize(src.img, q.srcZeroPt, dst.img, q.dstZeroPt, q.srcScale, q.dstScale, rows),
                      SORV_STATUS_OK);
            EXPECT_EQ(src.bytes, before);
            EXPECT_EQ(dst.bytes, expected.bytes) << flag << " round " << round;
            yenoImage none = dst.img;
            none.data[0] = nullptr;
            EXPECT_EQ(stage.requantResize(src.img, q.srcZeroPt, none, q.dstZeroPt, q.srcScale, q.dstScale, rows),
                      SORV_STATUS_INVALID_PARAM);
            EXPECT_EQ(src.bytes, before);
        }
    }
}

// In place, each rule's samples are the scalar rule's, whether its kept plan
// takes the shorter computation, leaves the samples or follows the rule.
TEST(RequantResize, InPlaceSamplesFollowTheRuleOfEachQuantisation) {
    for (const int32_t flag : {1, 2}) {
        const Platform p = platformOf(flag);
        const bool isSigned = flag == 2;
        ImgUpAlgo stage;
        for (const RequantRule& q : kRequantRules) {
            TestImage src(p.colourFormat, 41, 7, 2), dst(p.colourFormat, 41, 7);
            std::mt19937 gen(flag * 11 + q.dstZeroPt);
            src.fillRandom(gen);
            TestImage original(p.colourFormat, 41, 7, 2);
            original.bytes = src.bytes;
            original.img.data[0] = original.bytes.data();
            ASSERT_EQ(stage.requantResize(src.img, q.srcZeroPt, dst.img, q.dstZeroPt, q.srcScale, q.dstScale),
                      SORV_STATUS_OK);
            const float sS = static_cast<float>(q.srcScale);
            const float sD = static_cast<float>(q.dstScale);
            const float g = sS / sD;
            const float e = isSigned ? 0.0f : static_cast<float>(q.dstZeroPt) - (sS * static_cast<float>(q.srcZeroPt)) / sD;
            for (int32_t y = 0; y < 7; ++y) {
                for (int32_t x = 0; x < 41; ++x) {
                    for (int32_t c = 0; c < 3; ++c) {
                        const int32_t want = imgup::fusedQuantise(static_cast<float>(original.at(x, y, c)), g, e,
                                                                  isSigned ? -32768.0f : 0.0f,
                                                                  isSigned ? 32767.0f : 65535.0f);
                        ASSERT_EQ(src.at(x, y, c), want) << flag << " at " << x << "," << y << "," << c
                                                         << " dst zero point " << q.dstZeroPt;
                    }
                }
            }
            EXPECT_TRUE(src.paddingIntact());
        }
    }
}

}  // namespace
