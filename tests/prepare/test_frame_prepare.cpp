// Conversion of the camera frame straight into the padded image with its
// mirrored padding, and the mirrored padding in bands on the pool, give the
// bytes of the serial steps (convert into a frame-sized image, padding, the
// mirror rule), on random frames with odd strides, on every vector target.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "algo/frame_prepare.h"
#include "image/image_buffer.h"
#include "image/image_format.h"
#include "image/img_convert.h"
#include "image/img_ops.h"
#include "imageup/tensor_resize.h"
#include "log_capture.h"
#include "log_level_scope.h"
#include "pool_scope.h"
#include "simd_targets.h"

namespace {

// A random two-plane frame whose planes share one buffer and one stride. For 34x70 with pad 3 the
// stride is 37, the second plane starts at 37 * 70 = 2590 and the buffer holds 37 * 105 = 3885
// bytes. img points into bytes, so it is valid only as long as the frame.
struct Frame {
    Frame(int32_t w, int32_t h, int32_t format, int32_t pad, std::mt19937& rng)
        : stride(w + pad), bytes(static_cast<size_t>(stride) * (h + h / 2)) {
        std::uniform_int_distribution<int> byte(0, 255);
        // The bytes between the row's end and the stride are random as well, so code that reads
        // them as pixels gives a different result.
        std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<uint8_t>(byte(rng)); });
        img = yenoImage{format, w, h, {bytes.data(), bytes.data() + static_cast<size_t>(stride) * h}, {stride, stride}};
    }
    // Has to stay ahead of bytes, whose size is computed from it during construction.
    int32_t stride;
    std::vector<uint8_t> bytes;
    yenoImage img;
};

// A padded image prefilled with a marker of its row, so that bytes taken
// from the wrong row show.
struct Padded {
    Padded(int32_t w, int32_t h, int32_t format) : buffer(nullptr, w, h, format), img(buffer.getImage()) {
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = img.data[0] + static_cast<ptrdiff_t>(y) * img.stride[0];
            std::fill(row, row + img.stride[0], static_cast<uint8_t>(0xC0 + y % 61));
        }
    }
    std::vector<uint8_t> bytes() const {
        return std::vector<uint8_t>(img.data[0], img.data[0] + static_cast<size_t>(img.stride[0]) * img.height);
    }
    ImageBuffer buffer;
    yenoImage img;
};

// The padding rule pixel by pixel: padding pixel (x, y) mirrors real pixel
// (2 aw - 2 - x, y) or (x, 2 ah - 2 - y) without repeating the edge; what no
// mirror reaches is cleared. Only one side is padded.
std::vector<uint8_t> mirrored(const Padded& img, int32_t aw, int32_t ah) {
    const yenoImage& p = img.img;
    const int32_t bytes = p.format == YENO_FMT_GRAY ? 1 : 3;
    // Working in place on the copy is sound: a mirrored index is at most aw - 2 or ah - 2, so the
    // source is always a real pixel that the loop leaves alone.
    std::vector<uint8_t> out = img.bytes();
    const auto at = [&](int32_t x, int32_t y) { return static_cast<size_t>(y) * p.stride[0] + x * bytes; };
    for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t x = 0; x < p.width; ++x) {
            if (x < aw && y < ah) {
                continue;
            }
            // With aw 41, column 41 takes column 39 and column 76 takes column 4. With aw 20,
            // column 38 takes column 0, and column 39 would need -1 and is cleared.
            const int32_t sx = x < aw ? x : 2 * aw - 2 - x;
            const int32_t sy = y < ah ? y : 2 * ah - 2 - y;
            for (int32_t c = 0; c < bytes; ++c) {
                out[at(x, y) + c] = sx < 0 || sy < 0 ? 0 : out[at(sx, sy) + c];
            }
        }
        // Whole padded rows carry the row's bytes past its pixels as well.
        if (y >= ah && p.width == aw) {
            const int32_t sy = 2 * ah - 2 - y;
            // Covers the bytes from the last pixel to the stride. Without them the comparison of
            // whole buffers would fail on rows that are copied or cleared at full stride.
            for (int32_t k = p.width * bytes; k < p.stride[0]; ++k) {
                out[static_cast<size_t>(y) * p.stride[0] + k] = sy < 0 ? 0 : out[static_cast<size_t>(sy) * p.stride[0] + k];
            }
        }
    }
    return out;
}

TEST(ConvertIntoPadded, WritesConvertsPixelsAndTheirMirrorIntoThePadding) {
    struct Case {
        int32_t w, h, format, pad, pw, ph;
    };
    // Rows, rows beyond twice the frame (cleared), columns, nothing to pad.
    const Case cases[] = {
        {64, 48, YENO_FMT_NV21, 0, 64, 64}, {34, 70, YENO_FMT_NV12, 3, 70, 70}, {130, 2, YENO_FMT_NV21, 5, 130, 130},
        {98, 66, YENO_FMT_NV12, 1, 98, 98}, {46, 46, YENO_FMT_NV21, 7, 46, 46}, {62, 94, YENO_FMT_NV21, 1, 95, 94},
        {90, 34, YENO_FMT_NV21, 2, 90, 71},
    };
    PoolScope four(4);
    std::mt19937 rng(4);
    for (const Case& c : cases) {
        const Frame frame(c.w, c.h, c.format, c.pad, rng);
        const ImageBuffer rgb(nullptr, c.w, c.h, YENO_FMT_R8G8B8);
        yenoImage rgbImg = rgb.getImage();
        ASSERT_EQ(convert(&frame.img, &rgbImg, 0), 0);
        // Expected: the frame's pixels in the top-left corner, mirrored by
        // the padding rule into a padded image prefilled with the markers.
        Padded framed(c.pw, c.ph, YENO_FMT_R8G8B8);
        for (int32_t y = 0; y < c.h; ++y) {
            std::copy_n(rgbImg.data[0] + static_cast<ptrdiff_t>(y) * rgbImg.stride[0], 3 * c.w,
                        framed.img.data[0] + static_cast<ptrdiff_t>(y) * framed.img.stride[0]);
        }
        const std::vector<uint8_t> want = mirrored(framed, c.w, c.h);
        for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), four.pool}) {
            forEachSimdTarget([&](const std::string& target) {
                Padded got(c.pw, c.ph, YENO_FMT_R8G8B8);
                EXPECT_EQ(convertIntoPadded(pool, frame.img, got.img), 0);
                EXPECT_EQ(got.bytes(), want) << c.w << "x" << c.h << " into " << c.pw << "x" << c.ph << " on "
                                             << target;
            });
        }
    }
}

// Three resizes of a padded image planned to be made by its preparation.
struct Levels {
    Levels(const yenoImage& padded, int32_t realHeight, int32_t workers) {
        const int32_t sizes[3][2] = {{padded.width * 97 / 200, padded.height * 97 / 200},
                                     {padded.width / 4 + 1, padded.height / 4},
                                     {padded.width + 7, padded.height + 5}};
        for (int32_t j = 0; j < 3; ++j) {
            images[j] = std::make_unique<Padded>(sizes[j][0], sizes[j][1], padded.format);
            jobs[j] = {padded, images[j]->img};
        }
        planned = rows.plan(jobs, 3, resizes, realHeight, workers);
    }
    // Each level image against the resize of the whole padded image.
    void expectResizesOf(const yenoImage& padded) const {
        for (int32_t j = 0; j < 3; ++j) {
            Padded want(images[j]->img.width, images[j]->img.height, padded.format);
            ASSERT_EQ(resizeTensor(nullptr, padded, want.img), SORV_STATUS_OK);
            EXPECT_EQ(images[j]->bytes(), want.bytes()) << "level " << j;
        }
    }
    std::unique_ptr<Padded> images[3];
    TensorResizeJob jobs[3];
    TensorRowResize resizes[3];
    RealRowResizes rows;
    int32_t planned;
};

// With level rows planned, the conversion still writes the padded image the
// plain conversion writes, and makes the level images the resizes of that
// image give, rows mirrored or columns, bands with row pairs above them on a
// pool and one band on the caller; levels planned for another image are
// left to the caller.
TEST(ConvertIntoPadded, MakesTheLevelRowsOfItsPaddedImage) {
    struct Case {
        int32_t w, h, format, pad, side;
    };
    const Case cases[] = {{130, 98, YENO_FMT_NV21, 3, 130}, {130, 66, YENO_FMT_NV12, 0, 130},
                          {62, 150, YENO_FMT_NV21, 1, 150}, {46, 46, YENO_FMT_NV12, 5, 46}};
    PoolScope four(4);
    std::mt19937 rng(14);
    for (const Case& c : cases) {
        const Frame frame(c.w, c.h, c.format, c.pad, rng);
        Padded plain(c.side, c.side, YENO_FMT_R8G8B8);
        ASSERT_EQ(convertIntoPadded(nullptr, frame.img, plain.img), SORV_STATUS_OK);
        for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), four.pool}) {
            forEachSimdTarget([&](const std::string& target) {
                SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " on " << target << (pool ? " pool" : ""));
                Padded got(c.side, c.side, YENO_FMT_R8G8B8);
                Levels levels(got.img, c.h, getWorkerCount(pool));
                ASSERT_EQ(levels.planned, SORV_STATUS_OK);
                bool made = false;
                EXPECT_EQ(convertIntoPadded(pool, frame.img, got.img, &levels.rows, &made), SORV_STATUS_OK);
                EXPECT_TRUE(made);
                EXPECT_EQ(got.bytes(), plain.bytes());
                levels.expectResizesOf(got.img);
                Padded other(c.side, c.side, YENO_FMT_R8G8B8);
                const std::vector<uint8_t> untouched = levels.images[0]->bytes();
                EXPECT_EQ(convertIntoPadded(pool, frame.img, other.img, &levels.rows, &made), SORV_STATUS_OK);
                EXPECT_FALSE(made);
                EXPECT_EQ(other.bytes(), plain.bytes());
                EXPECT_EQ(levels.images[0]->bytes(), untouched);
            });
        }
    }
}

TEST(ConvertIntoPadded, RefusesAnOddFrameOnceAndASmallerPaddedImage) {
    PoolScope four(4);
    std::mt19937 rng(5);
    const Frame odd(63, 48, YENO_FMT_NV21, 1, rng);
    Padded padded(64, 64, YENO_FMT_R8G8B8);
    const LogLevelScope errors(1);
    LogCapture log;
    EXPECT_EQ(convertIntoPadded(four.pool, odd.img, padded.img), 3);
    EXPECT_EQ(log.count("convert NV21 to R8G8B8 failed ret:3\n"), 1u) << log.text();
    const Frame even(64, 48, YENO_FMT_NV21, 0, rng);
    Padded small(64, 40, YENO_FMT_R8G8B8);
    EXPECT_EQ(convertIntoPadded(four.pool, even.img, small.img), 3);
    EXPECT_TRUE(log.contains("padded image 64x40 smaller than the frame 64x48\n")) << log.text();
    // Larger on both sides: no mirror rule fills such padding.
    Padded wide(66, 50, YENO_FMT_R8G8B8);
    EXPECT_EQ(convertIntoPadded(four.pool, even.img, wide.img), 3);
    EXPECT_TRUE(log.contains("input params error, actImgWid:64, actImgHei:48, padImg w_h:66_50, format:2\n"))
        << log.text();
}

// The disparity (or colour) copied into the padded image in row bands, each
// band mirroring its rows, gives the bytes of one padding of the whole image
// (min(strides) bytes of every row) followed by the mirror rule; a refused
// pair is logged once.
TEST(CopyIntoPadded, RowBandsGiveTheBytesOfOnePaddingAndItsMirror) {
    struct Case {
        int32_t format, w, h, pad, pw, ph;
    };
    const Case cases[] = {{YENO_FMT_GRAY, 61, 37, 3, 61, 61},    {YENO_FMT_GRAY, 33, 70, 0, 70, 70},
                          {YENO_FMT_GRAY, 1, 1, 0, 1, 1},        {YENO_FMT_R8G8B8, 45, 17, 5, 45, 45},
                          {YENO_FMT_B8G8R8, 49, 20, 1, 49, 49},  {YENO_FMT_GRAY, 21, 50, 2, 45, 50},
                          {YENO_FMT_GRAY, 77, 36, 1, 77, 80}};
    std::mt19937 rng(9);
    for (const int32_t participants : {0, 4}) {
        PoolScope pool(participants);
        for (const Case& c : cases) {
            const int32_t bpp = getBytesPerPixel(c.format);
            const int32_t stride = c.w * bpp + c.pad;
            std::vector<uint8_t> bytes(static_cast<size_t>(stride) * c.h);
            std::uniform_int_distribution<int> byte(0, 255);
            std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<uint8_t>(byte(rng)); });
            const yenoImage src{c.format, c.w, c.h, {bytes.data()}, {stride}};
            Padded banded(c.pw, c.ph, c.format), whole(c.pw, c.ph, c.format);
            ASSERT_EQ(copyIntoPadded(pool.pool, src, banded.img), SORV_STATUS_OK);
            yenoImage src2 = src;
            ASSERT_EQ(padding(&src2, &whole.img, 0), SORV_STATUS_OK);
            EXPECT_EQ(banded.bytes(), mirrored(whole, c.w, c.h))
                << c.w << "x" << c.h << " into " << c.pw << "x" << c.ph << " participants " << participants;
        }
        const LogLevelScope errors(1);
        LogCapture log;
        std::vector<uint8_t> bytes(64 * 48);
        const yenoImage big{YENO_FMT_GRAY, 64, 48, {bytes.data()}, {64}};
        Padded small(64, 40, YENO_FMT_GRAY);
        EXPECT_EQ(copyIntoPadded(pool.pool, big, small.img), SORV_STATUS_INVALID_PARAM);
        const yenoImage nv21{YENO_FMT_NV21, 16, 16, {bytes.data()}, {16}};
        Padded gray(16, 16, YENO_FMT_GRAY);
        EXPECT_EQ(copyIntoPadded(pool.pool, nv21, gray.img), SORV_STATUS_INVALID_PARAM);
        EXPECT_EQ(log.count("invalid parameter! src format"), 2u) << log.text();
        // Columns of three-byte pixels other than "R8G8B8" have no mirror rule.
        const yenoImage bgr{YENO_FMT_B8G8R8, 10, 16, {bytes.data()}, {30}};
        Padded square(16, 16, YENO_FMT_B8G8R8);
        EXPECT_EQ(copyIntoPadded(pool.pool, bgr, square.img), SORV_STATUS_INVALID_PARAM);
        EXPECT_EQ(log.count("input params format is not support, format:1\n"), 1u) << log.text();
    }
}

// The copy makes the level rows of its padded image from the source's rows
// where its padding is rows (or there is none); padding by columns leaves
// them to the caller.
TEST(CopyIntoPadded, MakesTheLevelRowsWherePaddingIsRows) {
    struct Case {
        int32_t format, w, h, pad, pw, ph;
        bool made;
    };
    const Case cases[] = {{YENO_FMT_GRAY, 61, 37, 3, 61, 61, true},
                          {YENO_FMT_R8G8B8, 45, 45, 5, 45, 45, true},
                          {YENO_FMT_GRAY, 77, 39, 1, 77, 77, true},
                          {YENO_FMT_GRAY, 21, 50, 2, 50, 50, false}};
    std::mt19937 rng(19);
    for (const int32_t participants : {0, 4}) {
        PoolScope pool(participants);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " participants " << participants);
            const int32_t stride = c.w * getBytesPerPixel(c.format) + c.pad;
            std::vector<uint8_t> bytes(static_cast<size_t>(stride) * c.h);
            std::uniform_int_distribution<int> byte(0, 255);
            std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<uint8_t>(byte(rng)); });
            const yenoImage src{c.format, c.w, c.h, {bytes.data()}, {stride}};
            Padded plain(c.pw, c.ph, c.format), got(c.pw, c.ph, c.format);
            ASSERT_EQ(copyIntoPadded(pool.pool, src, plain.img), SORV_STATUS_OK);
            Levels levels(got.img, c.h, getWorkerCount(pool.pool));
            ASSERT_EQ(levels.planned, SORV_STATUS_OK);
            bool made = !c.made;
            EXPECT_EQ(copyIntoPadded(pool.pool, src, got.img, &levels.rows, &made), SORV_STATUS_OK);
            EXPECT_EQ(made, c.made);
            EXPECT_EQ(got.bytes(), plain.bytes());
            if (c.made) {
                levels.expectResizesOf(got.img);
            }
        }
    }
}

// A depth image into the disparity's image on a pool or the caller: the
// largest sample less each sample over the depth's size, nothing else written,
// the in-focus value and the blur taken from that largest sample wherever in
// the image it lies (a band of its own on the pool); a refused pair is logged.
TEST(CalDisparityMap, LargestSampleLessEachOnThePoolAndTheCaller) {
    struct Case {
        int32_t w, h, pad, pw, ph, peakX, peakY;
    };
    // The peak in the first row, in the last one, in a middle band; a single row.
    const Case cases[] = {{61, 37, 3, 61, 61, 5, 0},   {40, 90, 0, 90, 90, 39, 89},
                          {33, 70, 1, 40, 72, 0, 35},  {77, 1, 2, 77, 77, 76, 0}};
    std::mt19937 rng(12);
    std::uniform_int_distribution<int> byte(0, 199);
    for (const int32_t participants : {0, 4}) {
        PoolScope pool(participants);
        for (const Case& c : cases) {
            const int32_t stride = c.w + c.pad;
            std::vector<uint8_t> bytes(static_cast<size_t>(stride) * c.h);
            std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<uint8_t>(byte(rng)); });
            const uint8_t peak = static_cast<uint8_t>(200 + c.peakX % 50);
            bytes[static_cast<size_t>(c.peakY) * stride + c.peakX] = peak;
            const yenoImage depth{YENO_FMT_GRAY, c.w, c.h, {bytes.data()}, {stride}};
            Padded got(c.pw, c.ph, YENO_FMT_GRAY);
            std::vector<uint8_t> want = got.bytes();
            for (int32_t y = 0; y < c.h; ++y) {
                for (int32_t x = 0; x < c.w; ++x) {
                    want[static_cast<size_t>(y) * got.img.stride[0] + x] =
                        static_cast<uint8_t>(peak - bytes[static_cast<size_t>(y) * stride + x]);
                }
            }
            SorvProcessParams params{};
            float degreeOfBlur = 4.0f;
            ASSERT_EQ(calDisparityMap(depth, got.img, degreeOfBlur, params, pool.pool), SORV_STATUS_OK);
            EXPECT_EQ(got.bytes(), want) << c.w << "x" << c.h << " participants " << participants;
            EXPECT_EQ(params.focusDisparity, peak);
            EXPECT_EQ(degreeOfBlur, static_cast<float>(peak) / 4.0f);
        }
        const LogLevelScope errors(1);
        LogCapture log;
        std::vector<uint8_t> bytes(64 * 48);
        const yenoImage big{YENO_FMT_GRAY, 64, 48, {bytes.data()}, {64}};
        Padded small(64, 40, YENO_FMT_GRAY);
        SorvProcessParams params{};
        float degreeOfBlur = 1.0f;
        EXPECT_EQ(calDisparityMap(big, small.img, degreeOfBlur, params, pool.pool), SORV_STATUS_INVALID_PARAM);
        EXPECT_TRUE(log.contains("calDisparityMap input params error, srcImg format:9,w_h:64_48, dstImg "
                                 "format:9,w_h:64_40\n"))
            << log.text();
    }
}

TEST(FillPaddingArea, BandsOnThePoolAndTheCallerFillByTheMirrorRule) {
    struct Case {
        const char* what;
        int32_t aw, ah, pw, ph, format;
    };
    // Both directions appear with a side below and beyond twice the real size, so mirrored and
    // cleared parts are both tried. The square case has no padding and must come back unchanged.
    const Case cases[] = {
        {"rows", 67, 40, 67, 67, YENO_FMT_R8G8B8},       {"rows beyond twice", 90, 30, 90, 90, YENO_FMT_GRAY},
        {"columns", 41, 77, 77, 77, YENO_FMT_R8G8B8},    {"columns of grey", 50, 93, 93, 93, YENO_FMT_GRAY},
        {"columns beyond twice", 20, 61, 61, 61, YENO_FMT_R8G8B8}, {"nothing to fill", 33, 33, 33, 33, YENO_FMT_GRAY},
    };
    PoolScope four(4);
    std::mt19937 rng(6);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const Case& c : cases) {
        Padded start(c.pw, c.ph, c.format);
        // The area to be filled starts with random bytes too, so a part that the fill leaves out
        // keeps old values and is noticed, above all where zeros are expected.
        std::generate(start.img.data[0], start.img.data[0] + static_cast<size_t>(start.img.stride[0]) * c.ph,
                      [&] { return static_cast<uint8_t>(byte(rng)); });
        const std::vector<uint8_t> want = mirrored(start, c.aw, c.ah);
        for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), four.pool}) {
            // Each run starts from the same bytes in its own buffer, since the fill overwrites the
            // image and a second run would otherwise begin with the finished result.
            Padded img(c.pw, c.ph, c.format);
            const std::vector<uint8_t> bytes = start.bytes();
            std::copy(bytes.begin(), bytes.end(), img.img.data[0]);
            EXPECT_EQ(fillPaddingArea(c.aw, c.ah, img.img, pool), 0) << c.what;
            // The whole buffer is compared, so a change to a real pixel fails here just as a wrong
            // padding pixel does.
            EXPECT_EQ(img.bytes(), want) << c.what << (pool ? " with a pool" : " alone");
        }
    }
}

}  // namespace
