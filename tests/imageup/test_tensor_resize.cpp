// The tensor resize on whole images: every destination sample against the
// formula (grouped columns within the lowest bits, the rest exactly), on and
// off the worker pool, and its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common/worker_pool.h"
#include "image/image_format.h"
#include "image/sample_access.h"
#include "imageup/fused_rows.h"
#include "imageup/image_access.h"
#include "imageup/tensor_resize.h"
#include "simd_targets.h"
#include "test_images.h"

namespace {

// Source position of destination index i: (i + 0.5) x n / d - 0.5 fused, in
// [0, n - 1]; lower index at most n - 2, negative Q15 weight of the next.
void tap(int32_t i, int32_t n, int32_t d, int32_t* index, int32_t* weight) {
    // The fused multiply-add rounds once, so splitting it into a product and a subtraction could
    // move a position by a last bit and change the weight.
    float x = std::fma(static_cast<float>(i) + 0.5f, static_cast<float>(n) / static_cast<float>(d), -0.5f);
    // Enlarging puts the first positions left of the source: 37 columns to 83 gives 0.5 x 37 / 83
    // - 0.5 = -0.28 for index 0, which is held at 0.
    x = std::max(x, 0.0f);
    // At the other end, index 82 of 83 gives 36.28, held at 36. The lower index is then 35 and the
    // weight -32768, so the last source column counts in full and x0 + 1 stays inside the image.
    x = std::min(x, static_cast<float>(n - 1));
    *index = std::min(static_cast<int32_t>(x), n - 2);
    *weight = static_cast<int32_t>((x - static_cast<float>(*index)) * -32768.0f);
}

// Rounds to the nearest integer, ties upward: 16384 gives 1 and -16384 gives 0. Where it is
// applied matters, since each early rounding can shift the final sample.
int64_t q15(int64_t a) { return (a + 16384) >> 15; }

// The formula for sample c of destination pixel (j, i).
int32_t formulaSample(const TestImage& src, int32_t j, int32_t i, int32_t c, int32_t dstW, int32_t dstH) {
    int32_t x0, wx, y0, wy;
    tap(j, src.img.width, dstW, &x0, &wx);
    tap(i, src.img.height, dstH, &y0, &wy);
    // Both weights of a pair are zero or negative and add up to -32768. One pass therefore negates
    // the value and the second pass restores its sign.
    const int64_t vx = -wx - 32768;
    const int64_t vy = -wy - 32768;
    // 8-bit samples carry 7 extra fraction bits through both passes, and the final (r + 64) >> 7
    // removes them. With both pixels 200 and wx -8192, the terms are -6400 and -19200, t is
    // -25600, r is 25600 and the result is 200.
    const int64_t scale = src.sampleBytes() == 1 ? 128 : 1;
    // The horizontal terms are rounded one by one and then added, while the vertical pass below
    // adds first and rounds once. Exact comparison with the remaining columns depends on this
    // order.
    const int64_t t = q15(wx * scale * src.at(x0 + 1, y0, c)) + q15(vx * scale * src.at(x0, y0, c));
    const int64_t b = q15(wx * scale * src.at(x0 + 1, y0 + 1, c)) + q15(vx * scale * src.at(x0, y0 + 1, c));
    const int64_t r = q15(t * vy + wy * b);
    if (src.sampleBytes() == 1) {
        return static_cast<uint8_t>((r + 64) >> 7);
    }
    return src.isSigned() ? static_cast<int16_t>(r) : static_cast<uint16_t>(r);
}

// One resize from source to destination size. The tolerance is read only by the test against the
// formula; the tests that compare two runs demand equal bytes and ignore it.
struct Case {
    int32_t format;
    int32_t srcW, srcH, dstW, dstH;
    int32_t tolerance;  // of the grouped columns
};

// The destination widths cover both kinds of columns: 64 consists of groups of 8 only, while 83
// leaves columns 80 to 82 and 11 leaves columns 8 to 10 for the exact check.
const Case kCases[] = {
    {YENO_FMT_R8G8B8, 37, 29, 83, 61, 1},     {YENO_FMT_R8G8B8, 301, 203, 64, 45, 1},
    {YENO_FMT_GRAY, 19, 23, 131, 7, 1},       {YENO_FMT_GRAY_S16, 64, 64, 141, 139, 2},
    {YENO_FMT_GRAY_S16, 250, 17, 33, 40, 2},  {YENO_FMT_R16G16B16, 45, 31, 91, 77, 6},
    {YENO_FMT_R16G16B16, 97, 96, 11, 9, 6},   {YENO_FMT_S16C3, 2, 2, 17, 13, 2},
    {YENO_FMT_S16C3, 129, 65, 258, 130, 2},
};

TEST(TensorResize, EverySampleFollowsTheFormula) {
    std::mt19937 gen(11);
    for (const Case& k : kCases) {
        SCOPED_TRACE(testing::Message() << formatName(k.format) << " " << k.srcW << "x" << k.srcH << " -> " << k.dstW
                                        << "x" << k.dstH);
        // Odd row padding for 8-bit samples; 16-bit rows stay on sample boundaries.
        const int32_t pad = imgup::sampleBytesOf(k.format) == 1 ? 5 : 6;
        // The destination gets two padding bytes more per row than the source, and paddingIntact()
        // then shows whether a row was written past its pixels.
        TestImage src(k.format, k.srcW, k.srcH, pad);
        src.fillRandom(gen);
        TestImage dst(k.format, k.dstW, k.dstH, pad + 2);
        ASSERT_EQ(resizeTensor(nullptr, src.img, dst.img), SORV_STATUS_OK);
        EXPECT_TRUE(dst.paddingIntact());
        const int32_t groupCols = k.dstW / 8 * 8;
        int32_t worst = 0;
        for (int32_t i = 0; i < k.dstH; ++i) {
            for (int32_t j = 0; j < k.dstW; ++j) {
                for (int32_t c = 0; c < src.channels(); ++c) {
                    const int32_t exact = formulaSample(src, j, i, c, k.dstW, k.dstH);
                    if (j >= groupCols) {
                        ASSERT_EQ(dst.at(j, i, c), exact) << "column " << j << " row " << i;
                    }
                    // Grouped columns only raise the worst difference, so a case reports one
                    // figure at the end instead of a failure for each sample.
                    worst = std::max(worst, std::abs(dst.at(j, i, c) - exact));
                }
            }
        }
        EXPECT_LE(worst, k.tolerance);
    }
}

// With equal sizes the position of index i is i itself, so the weight is 0 and the lower pixel is
// taken whole. The last column and row use index n - 2 with weight -32768, which takes the next
// pixel whole instead.
TEST(TensorResize, EqualSizeKeepsTheImage) {
    std::mt19937 gen(3);
    // Seven columns: all of them take the formula, which returns the source.
    for (const int32_t format :
         {YENO_FMT_R8G8B8, YENO_FMT_GRAY, YENO_FMT_GRAY_S16, YENO_FMT_R16G16B16, YENO_FMT_S16C3}) {
        TestImage src(format, 7, 9, 2);
        src.fillRandom(gen);
        TestImage dst(format, 7, 9, 4);
        ASSERT_EQ(resizeTensor(nullptr, src.img, dst.img), SORV_STATUS_OK);
        for (int32_t y = 0; y < 9; ++y) {
            // Rows are compared one by one over their 7 pixels because the two images differ in
            // padding.
            EXPECT_EQ(0, std::memcmp(src.img.data[0] + y * src.img.stride[0], dst.img.data[0] + y * dst.img.stride[0],
                                     7 * getBytesPerPixel(format)))
                << formatName(format) << " row " << y;
        }
    }
    // 8-bit groups keep the image as well.
    TestImage src(YENO_FMT_R8G8B8, 45, 12);
    src.fillRandom(gen);
    // Width 45 gives 40 grouped columns and 5 remaining ones. Both images are built with the same
    // arguments, so their whole buffers can be compared.
    TestImage dst(YENO_FMT_R8G8B8, 45, 12);
    ASSERT_EQ(resizeTensor(nullptr, src.img, dst.img), SORV_STATUS_OK);
    EXPECT_EQ(src.bytes, dst.bytes);
}

TEST(TensorResize, PoolGivesTheSameImage) {
    WorkerPool* pool = createWorkerPool(4, false, "resizeTest", 0);
    // This check has to come first: resizeTensor accepts a null pool, so without it the loop could
    // compare two runs made without a pool and still pass.
    ASSERT_NE(pool, nullptr);
    std::mt19937 gen(8);
    for (const Case& k : kCases) {
        TestImage src(k.format, k.srcW, k.srcH);
        src.fillRandom(gen);
        // Forty more rows than the case asks for, so even the destination of 7 rows has 47 to
        // share out.
        TestImage alone(k.format, k.dstW, k.dstH + 40);
        TestImage shared(k.format, k.dstW, k.dstH + 40);
        ASSERT_EQ(resizeTensor(nullptr, src.img, alone.img), SORV_STATUS_OK);
        ASSERT_EQ(resizeTensor(pool, src.img, shared.img), SORV_STATUS_OK);
        // No tolerance here: the grouped columns may differ from the formula, but they must differ
        // in the same way with and without the pool.
        EXPECT_EQ(alone.bytes, shared.bytes) << formatName(k.format);
    }
    destroyWorkerPool(pool);
}

// Several resizes in one pass give the images of each made alone, on the
// pool and off it: one source shrunk to several sizes (the largest first or
// last), sources of other heights and formats, an enlargement and a
// destination taller than every other. A refused job leaves every
// destination unwritten.
TEST(TensorResize, ResizesInOnePassGiveEachResizeAlone) {
    struct Job {
        int32_t source;  // index into the sources below
        int32_t dstW, dstH;
    };
    std::mt19937 gen(31);
    TestImage rgb(YENO_FMT_R8G8B8, 403, 397, 5);
    TestImage gray(YENO_FMT_GRAY, 397, 203, 3);
    TestImage s16(YENO_FMT_S16C3, 61, 37, 6);
    for (TestImage* src : {&rgb, &gray, &s16}) {
        src->fillRandom(gen);
    }
    const TestImage* sources[] = {&rgb, &gray, &s16};
    const std::vector<std::vector<Job>> lists = {
        {{0, 199, 195}, {0, 101, 99}, {0, 51, 50}, {1, 199, 101}, {1, 101, 51}, {1, 51, 26}},
        {{1, 13, 7}, {0, 51, 50}, {2, 150, 161}, {0, 199, 195}, {1, 399, 205}},
    };
    WorkerPool* pool = createWorkerPool(4, false, "resizeTest", 0);
    ASSERT_NE(pool, nullptr);
    for (size_t l = 0; l < lists.size(); ++l) {
        for (WorkerPool* on : {static_cast<WorkerPool*>(nullptr), pool}) {
            SCOPED_TRACE(testing::Message() << "list " << l << (on ? " on the pool" : " alone"));
            std::vector<std::unique_ptr<TestImage>> alone;
            std::vector<std::unique_ptr<TestImage>> together;
            std::vector<TensorResizeJob> jobs;
            for (const Job& job : lists[l]) {
                const TestImage& src = *sources[job.source];
                alone.push_back(std::make_unique<TestImage>(src.img.format, job.dstW, job.dstH, 4));
                together.push_back(std::make_unique<TestImage>(src.img.format, job.dstW, job.dstH, 4));
                ASSERT_EQ(resizeTensor(nullptr, src.img, alone.back()->img), SORV_STATUS_OK);
                jobs.push_back({src.img, together.back()->img});
            }
            ASSERT_EQ(resizeTensors(on, jobs.data(), static_cast<int32_t>(jobs.size())), SORV_STATUS_OK);
            for (size_t j = 0; j < jobs.size(); ++j) {
                EXPECT_EQ(alone[j]->bytes, together[j]->bytes) << "job " << j;
            }
            // The same jobs with a refused one last write nothing.
            for (auto& img : together) {
                std::fill(img->bytes.begin(), img->bytes.end(), kPadByte);
            }
            TestImage narrow(YENO_FMT_GRAY, 1, 9);
            TestImage unwritten(YENO_FMT_GRAY, 20, 20);
            jobs.push_back({narrow.img, unwritten.img});
            EXPECT_EQ(resizeTensors(on, jobs.data(), static_cast<int32_t>(jobs.size())), SORV_STATUS_INVALID_PARAM);
            for (const auto& img : together) {
                EXPECT_TRUE(std::all_of(img->bytes.begin(), img->bytes.end(), [](uint8_t v) { return v == kPadByte; }));
            }
        }
    }
    destroyWorkerPool(pool);
}

// Source rows made by the caller: the resize of the image those rows form,
// on the pool and off it, whatever src's own pixels hold (they are not read),
// for reductions by more and less than 2, an enlargement and a destination
// narrower than a group of 8 (every column by the formula).
TEST(TensorResize, MadeSourceRowsGiveTheResizeOfTheirImage) {
    std::mt19937 gen(43);
    const Case cases[] = {
        {YENO_FMT_R8G8B8, 101, 67, 45, 30, 0},    {YENO_FMT_GRAY, 37, 41, 5, 50, 0},
        {YENO_FMT_S16C3, 45, 31, 91, 77, 0},      {YENO_FMT_R16G16B16, 97, 95, 95, 93, 0},
    };
    WorkerPool* pool = createWorkerPool(4, false, "resizeTest", 0);
    ASSERT_NE(pool, nullptr);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << formatName(k.format) << " " << k.srcW << "x" << k.srcH << " -> " << k.dstW
                                        << "x" << k.dstH);
        TestImage made(k.format, k.srcW, k.srcH, 2 * imgup::sampleBytesOf(k.format));
        made.fillRandom(gen);
        TestImage want(k.format, k.dstW, k.dstH, 3 * imgup::sampleBytesOf(k.format));
        ASSERT_EQ(resizeTensor(nullptr, made.img, want.img), SORV_STATUS_OK);
        // Another stride, and samples the made rows do not hold.
        TestImage shape(k.format, k.srcW, k.srcH, 4 * imgup::sampleBytesOf(k.format));
        shape.fillRandom(gen);
        TestImage ofShape(k.format, k.dstW, k.dstH, 3 * imgup::sampleBytesOf(k.format));
        ASSERT_EQ(resizeTensor(nullptr, shape.img, ofShape.img), SORV_STATUS_OK);
        const size_t rowBytes = static_cast<size_t>(k.srcW) * getBytesPerPixel(k.format);
        const TensorSourceRow source = [&made, rowBytes](int32_t y, void* out) {
            std::memcpy(out, made.img.data[0] + static_cast<size_t>(y) * made.img.stride[0], rowBytes);
        };
        for (WorkerPool* on : {static_cast<WorkerPool*>(nullptr), pool}) {
            TestImage got(k.format, k.dstW, k.dstH, 3 * imgup::sampleBytesOf(k.format));
            TensorRowResize rows;
            const TensorResizeJob job{shape.img, got.img, source};
            ASSERT_EQ(resizeTensors(on, &job, 1, &rows), SORV_STATUS_OK);
            EXPECT_EQ(want.bytes, got.bytes) << (on ? "on the pool" : "alone");
            // The plan kept, its source rows read from the image again.
            const TensorResizeJob plain{shape.img, got.img};
            ASSERT_EQ(resizeTensors(on, &plain, 1, &rows), SORV_STATUS_OK);
            EXPECT_EQ(ofShape.bytes, got.bytes) << (on ? "on the pool" : "alone") << ", without made rows";
        }
    }
    destroyWorkerPool(pool);
}

// A plan made again for a source of the same size and format keeps its
// tables but takes the new source (other samples, another stride) and none of
// the lanes made from the old one; another size is planned anew. Kept plans
// in resizeTensors likewise.
TEST(TensorResize, KeptPlansTakeTheNewSource) {
    std::mt19937 gen(41);
    struct Step {
        int32_t srcW, srcH, pad, dstW, dstH;
    };
    // An enlargement (rows share source rows and keep their lanes), the same
    // again with another stride, then other sizes; rows in ascending and
    // descending order in turn, so that a step starts on the source rows
    // whose lanes the step before kept.
    const Step steps[] = {{61, 40, 0, 133, 97}, {61, 40, 9, 133, 97}, {61, 40, 3, 133, 97}, {97, 61, 0, 45, 30}};
    for (const int32_t format : {YENO_FMT_R8G8B8, YENO_FMT_S16C3}) {
        SCOPED_TRACE(formatName(format));
        TensorRowResize kept;
        TensorRowResize keptInPass[1];
        bool descending = false;
        for (const Step& step : steps) {
            TestImage src(format, step.srcW, step.srcH, step.pad * imgup::sampleBytesOf(format));
            src.fillRandom(gen);
            TestImage want(format, step.dstW, step.dstH);
            ASSERT_EQ(resizeTensor(nullptr, src.img, want.img), SORV_STATUS_OK);
            ASSERT_EQ(kept.plan(src.img, step.dstW, step.dstH, step.dstW, 1), SORV_STATUS_OK);
            std::vector<uint8_t> row(static_cast<size_t>(kept.rowSamples()) * imgup::sampleBytesOf(format));
            const size_t used = static_cast<size_t>(step.dstW) * getBytesPerPixel(format);
            for (int32_t k = 0; k < step.dstH; ++k) {
                const int32_t i = descending ? step.dstH - 1 - k : k;
                kept.row(i, 0, row.data());
                ASSERT_EQ(0, std::memcmp(row.data(), want.img.data[0] + static_cast<size_t>(i) * want.img.stride[0],
                                         used))
                    << step.srcW << "x" << step.srcH << " + " << step.pad << " row " << i;
            }
            TestImage got(format, step.dstW, step.dstH);
            const TensorResizeJob job{src.img, got.img};
            ASSERT_EQ(resizeTensors(nullptr, &job, 1, keptInPass), SORV_STATUS_OK);
            EXPECT_EQ(want.bytes, got.bytes) << step.srcW << "x" << step.srcH << " + " << step.pad;
            descending = !descending;
        }
    }
}

// Rows made one at a time in any order give resizeTensor's rows: a row never
// reuses lanes its participant did not keep. Reductions by less than 2 (rows
// share source rows), by more (they do not), and an enlargement.
TEST(TensorResize, RowsInAnyOrderGiveTheImage) {
    // A named sequence of destination rows; the name appears in the failure message.
    struct Order {
        const char* what;
        std::vector<int32_t> rows;
    };
    std::mt19937 gen(21);
    // In the first case, 96 rows to 57, row 1 lies at 2.03 and reads source rows 2 and 3, while
    // row 2 lies at 3.71 and reads 3 and 4. Going down, source row 3 is met first as the upper row
    // and then as the lower one.
    const Case cases[] = {
        {YENO_FMT_R8G8B8, 97, 96, 61, 57, 0}, {YENO_FMT_GRAY, 203, 301, 136, 140, 0},
        {YENO_FMT_R8G8B8, 301, 203, 64, 45, 0}, {YENO_FMT_GRAY, 40, 33, 83, 71, 0},
        {YENO_FMT_S16C3, 129, 65, 90, 50, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << formatName(k.format) << " " << k.srcW << "x" << k.srcH << " -> " << k.dstW
                                        << "x" << k.dstH);
        TestImage src(k.format, k.srcW, k.srcH, 3 * imgup::sampleBytesOf(k.format));
        src.fillRandom(gen);
        TestImage whole(k.format, k.dstW, k.dstH);
        ASSERT_EQ(resizeTensor(nullptr, src.img, whole.img), SORV_STATUS_OK);
        std::vector<int32_t> ascending(k.dstH);
        for (int32_t i = 0; i < k.dstH; ++i) {
            ascending[i] = i;
        }
        std::vector<int32_t> shuffled = ascending;
        std::shuffle(shuffled.begin(), shuffled.end(), gen);
        const Order orders[] = {{"descending", {ascending.rbegin(), ascending.rend()}}, {"shuffled", shuffled}};
        for (const Order& order : orders) {
            TensorRowResize resize;
            // Planned anew for each order, so nothing kept from the previous order can supply a
            // row.
            ASSERT_EQ(resize.plan(src.img, k.dstW, k.dstH, k.dstW, 1), SORV_STATUS_OK);
            const size_t rowBytes = static_cast<size_t>(resize.rowSamples()) * imgup::sampleBytesOf(k.format);
            std::vector<uint8_t> row(rowBytes);
            // The buffer is sized by rowSamples(), but only the bytes of the dstW pixels are
            // compared with the whole image.
            const size_t used = static_cast<size_t>(k.dstW) * getBytesPerPixel(k.format);
            for (const int32_t i : order.rows) {
                resize.row(i, 0, row.data());
                ASSERT_EQ(0, std::memcmp(row.data(), whole.img.data[0] + static_cast<size_t>(i) * whole.img.stride[0],
                                         used))
                    << order.what << " row " << i;
            }
        }
    }
}

// Rows of 16-bit sources made straight into bytes, in any order and on every
// target, are the rows row() makes with each sample taken to a byte, for
// their first count bytes (a whole row, one ending inside a pixel, one inside
// the last group of 8); nothing is written past them. 8-bit sources are
// refused without a write.
TEST(TensorResize, RowsToBytesAreTheRowsTakenToBytes) {
    struct BytesCase {
        int32_t format;
        int32_t srcW, srcH, dstW, dstH, columns;
        float a, b;
    };
    const BytesCase cases[] = {
        {YENO_FMT_S16C3, 97, 89, 203, 150, 203, 127.5f / 32767, 127.5f},
        {YENO_FMT_R16G16B16, 64, 61, 77, 77, 40, 127.5f / 20000, -63.75f},
        {YENO_FMT_R16G16B16, 301, 299, 123, 119, 121, 127.5f / 32767, 0.0f},
        {YENO_FMT_GRAY_S16, 33, 40, 70, 19, 69, 0.5f, 100.0f},
    };
    std::mt19937 gen(23);
    for (const BytesCase& k : cases) {
        SCOPED_TRACE(testing::Message() << formatName(k.format) << " " << k.srcW << "x" << k.srcH << " -> " << k.dstW
                                        << "x" << k.dstH);
        TestImage src(k.format, k.srcW, k.srcH, 2 * imgup::sampleBytesOf(k.format));
        src.fillRandom(gen);
        const int32_t channels = src.channels();
        const int32_t wanted = k.columns * channels;
        std::vector<int32_t> order(k.dstH);
        for (int32_t i = 0; i < k.dstH; ++i) {
            order[i] = i;
        }
        std::shuffle(order.begin(), order.end(), gen);
        TensorRowResize rows;
        ASSERT_EQ(rows.plan(src.img, k.dstW, k.dstH, k.columns, 1), SORV_STATUS_OK);
        std::vector<std::vector<uint8_t>> want(k.dstH, std::vector<uint8_t>(wanted));
        std::vector<uint8_t> row(static_cast<size_t>(rows.rowSamples()) * 2);
        for (int32_t i = 0; i < k.dstH; ++i) {
            rows.row(i, 0, row.data());
            for (int32_t s = 0; s < wanted; ++s) {
                const float q = src.isSigned() ? static_cast<float>(loadAt<int16_t>(row.data(), s))
                                               : static_cast<float>(loadAt<uint16_t>(row.data(), s));
                want[i][s] = static_cast<uint8_t>(imgup::fusedQuantise(q, k.a, k.b, 0.0f, 255.0f));
            }
        }
        for (const int32_t count : {wanted, wanted - 1, wanted - 3 * channels - 1}) {
            forEachSimdTarget([&](const std::string& target) {
                TensorRowResize bytes;
                ASSERT_EQ(bytes.plan(src.img, k.dstW, k.dstH, k.columns, 1), SORV_STATUS_OK);
                const imgup::LaneBytes rule = bytes.bytesRule(k.a, k.b);
                for (const int32_t i : order) {
                    std::vector<uint8_t> out(static_cast<size_t>(wanted) + 1, 0xEE);
                    ASSERT_EQ(bytes.rowBytes(i, 0, out.data(), count, rule), SORV_STATUS_OK);
                    ASSERT_TRUE(std::equal(out.begin(), out.begin() + count, want[i].begin()))
                        << target << " row " << i << " count " << count;
                    ASSERT_TRUE(std::all_of(out.begin() + count, out.end(), [](uint8_t v) { return v == 0xEE; }))
                        << target << " row " << i << " count " << count;
                }
            });
        }
    }
    TestImage rgb(YENO_FMT_R8G8B8, 16, 16);
    TensorRowResize refused;
    ASSERT_EQ(refused.plan(rgb.img, 20, 20, 20, 1), SORV_STATUS_OK);
    std::vector<uint8_t> out(60, 0xEE);
    EXPECT_EQ(refused.rowBytes(0, 0, out.data(), 60, refused.bytesRule(1.0f, 0.0f)), SORV_STATUS_UNSUPPORTED);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xEE; }));
}

// Resizes of a source whose rows from its real height on mirror the real
// rows above, made as bands of real rows come, each participant its bands in
// ascending order from copies of the two rows it is given: the images
// resizeTensors makes of the whole source (whose own pixels are junk by
// then), for sources without mirrored rows, with some, and with the most the
// real rows give; reductions by more and less than 2, an enlargement and a
// destination narrower than a group of 8. Sources that do not fit the rule
// are refused.
TEST(TensorResize, ResizesByRealRowsGiveTheImagesOfTheSource) {
    struct ByRowCase {
        int32_t format;
        int32_t width, height, realHeight;
        std::vector<std::pair<int32_t, int32_t>> sizes;
    };
    const ByRowCase cases[] = {
        {YENO_FMT_R8G8B8, 97, 97, 60, {{45, 44}, {23, 22}, {130, 131}, {5, 7}}},
        {YENO_FMT_GRAY, 131, 131, 131, {{61, 61}, {33, 33}, {131, 140}}},
        {YENO_FMT_GRAY, 99, 99, 50, {{48, 48}, {25, 25}, {12, 12}}},
        {YENO_FMT_R8G8B8, 41, 64, 33, {{17, 29}, {40, 63}}},
    };
    std::mt19937 gen(57);
    constexpr int32_t kWorkers = 3;
    for (const ByRowCase& k : cases) {
        SCOPED_TRACE(testing::Message() << formatName(k.format) << " " << k.width << "x" << k.height << " real "
                                        << k.realHeight);
        TestImage src(k.format, k.width, k.height, 5);
        src.fillRandom(gen);
        const size_t rowBytes = static_cast<size_t>(k.width) * getBytesPerPixel(k.format);
        const auto rowOf = [&](int32_t y) { return src.img.data[0] + static_cast<size_t>(y) * src.img.stride[0]; };
        for (int32_t p = k.realHeight; p < k.height; ++p) {
            std::memcpy(rowOf(p), rowOf(2 * k.realHeight - 2 - p), rowBytes);
        }
        std::vector<std::vector<uint8_t>> real;
        for (int32_t r = 0; r < k.realHeight; ++r) {
            real.emplace_back(rowOf(r), rowOf(r) + rowBytes);
        }
        std::vector<std::unique_ptr<TestImage>> whole, byRow;
        std::vector<TensorResizeJob> wholeJobs, jobs;
        for (const auto& size : k.sizes) {
            whole.push_back(std::make_unique<TestImage>(k.format, size.first, size.second, 2));
            byRow.push_back(std::make_unique<TestImage>(k.format, size.first, size.second, 2));
            wholeJobs.push_back({src.img, whole.back()->img});
            jobs.push_back({src.img, byRow.back()->img});
        }
        const int32_t count = static_cast<int32_t>(jobs.size());
        ASSERT_EQ(resizeTensors(nullptr, wholeJobs.data(), count), SORV_STATUS_OK);
        std::fill(src.bytes.begin(), src.bytes.end(), kPadByte);
        std::vector<TensorRowResize> resizes(jobs.size());
        RealRowResizes rows;
        ASSERT_EQ(rows.plan(jobs.data(), count, resizes.data(), k.realHeight, kWorkers), SORV_STATUS_OK);
        EXPECT_TRUE(rows.isFor(src.img, k.realHeight));
        EXPECT_FALSE(rows.isFor(src.img, k.realHeight + 1));
        // Bands of 1 to 9 rows, dealt to the participants in turn; each row
        // given as fresh copies, overwritten once used.
        std::uniform_int_distribution<int32_t> bandRows(1, 9);
        std::vector<uint8_t> above(rowBytes), row(rowBytes);
        for (int32_t r = 0, band = 0; r < k.realHeight; ++band) {
            const int32_t end = std::min(k.realHeight, r + bandRows(gen));
            for (; r < end; ++r) {
                if (r > 0) {
                    above = real[r - 1];
                }
                row = real[r];
                rows.rowsAt(r, band % kWorkers, r > 0 ? above.data() : nullptr, row.data());
                std::fill(above.begin(), above.end(), kPadByte);
                std::fill(row.begin(), row.end(), kPadByte);
            }
        }
        for (size_t j = 0; j < jobs.size(); ++j) {
            EXPECT_EQ(whole[j]->bytes, byRow[j]->bytes) << "job " << j;
        }
    }
    // Rows beyond 2 realHeight - 1, or jobs of different sources, are refused.
    TestImage src(YENO_FMT_GRAY, 40, 40), other(YENO_FMT_GRAY, 40, 40), dst(YENO_FMT_GRAY, 20, 20);
    TensorRowResize resizes[2];
    RealRowResizes rows;
    const TensorResizeJob tall[] = {{src.img, dst.img}};
    EXPECT_EQ(rows.plan(tall, 1, resizes, 20, 1), SORV_STATUS_INVALID_PARAM);
    EXPECT_FALSE(rows.isFor(src.img, 20));
    EXPECT_EQ(rows.plan(tall, 1, resizes, 21, 1), SORV_STATUS_OK);
    const TensorResizeJob mixed[] = {{src.img, dst.img}, {other.img, dst.img}};
    EXPECT_EQ(rows.plan(mixed, 2, resizes, 21, 1), SORV_STATUS_INVALID_PARAM);
}

TEST(TensorResize, Refusals) {
    TestImage u16a(YENO_FMT_GRAY_U16, 16, 16), u16b(YENO_FMT_GRAY_U16, 32, 32);
    EXPECT_EQ(resizeTensor(nullptr, u16a.img, u16b.img), SORV_STATUS_UNSUPPORTED);
    TestImage rgb(YENO_FMT_R8G8B8, 16, 16), gray(YENO_FMT_GRAY, 16, 16);
    // Equal sizes but different formats: the resize does not convert.
    EXPECT_EQ(resizeTensor(nullptr, rgb.img, gray.img), SORV_STATUS_INVALID_PARAM);
    // The interpolation needs two source columns and rows.
    TestImage narrow(YENO_FMT_R8G8B8, 1, 16), low(YENO_FMT_R8G8B8, 16, 1), dst(YENO_FMT_R8G8B8, 40, 40);
    EXPECT_EQ(resizeTensor(nullptr, narrow.img, dst.img), SORV_STATUS_INVALID_PARAM);
    EXPECT_EQ(resizeTensor(nullptr, low.img, dst.img), SORV_STATUS_INVALID_PARAM);
    EXPECT_TRUE(dst.paddingIntact());
    // A copy of the record, so clearing its pointer leaves dst itself usable for the next check.
    yenoImage empty = dst.img;
    empty.data[0] = nullptr;
    EXPECT_EQ(resizeTensor(nullptr, rgb.img, empty), SORV_STATUS_INVALID_PARAM);
    yenoImage shortRows = dst.img;
    // Forty pixels of 3 bytes need 120 bytes per row; 119 is one too few.
    shortRows.stride[0] = 40 * 3 - 1;
    EXPECT_EQ(resizeTensor(nullptr, rgb.img, shortRows), SORV_STATUS_INVALID_PARAM);
    // 16-bit samples are read in place: rows must start on a sample.
    TestImage s16(YENO_FMT_GRAY_S16, 16, 16, 1), s16dst(YENO_FMT_GRAY_S16, 8, 8);
    EXPECT_EQ(resizeTensor(nullptr, s16.img, s16dst.img), SORV_STATUS_INVALID_PARAM);
}

}  // namespace
