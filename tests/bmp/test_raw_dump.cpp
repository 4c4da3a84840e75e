/*
 * Compares the files that dumpToFile writes with bytes assembled independently from the source
 * planes. A table of layouts says which runs of which plane belong in the file, and the fixture
 * fills planes with random bytes, dumps them and joins the same runs for comparison. The remaining
 * tests cover a format that comes out as a BMP file and images that are skipped or refused, where
 * a file already at the path must survive. The fixture owns both the path and the plane memory, so
 * an image is usable only while its fixture lives and until the next makeImage call.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bmp_test_util.h"
#include "image/image_buffer.h"
#include "image/image_format.h"
#include "image/img_dump.h"
#include "log_capture.h"
#include "soravel.h"

namespace {

// One contiguous run of a plane that the dump must reproduce, in file order.
struct Piece {
    int plane;
    int64_t offset, length;
};

// strides and rows run in parallel, one entry per plane. Piece offsets count from the start of
// their own plane, not from the start of the file.
struct Layout {
    const char* name;
    int32_t format, width, height;
    std::vector<int32_t> strides;
    std::vector<int32_t> rows;  // rows each plane holds: the dump may not read further
    std::vector<Piece> pieces;
    int64_t fileSize;
};

// Describes a dump that drops the padding after each row: rowPieces(0, 3, 5, 8) gives runs of 5
// bytes at offsets 0, 8 and 16, 15 bytes in all.
std::vector<Piece> rowPieces(int plane, int32_t count, int32_t length, int32_t stride) {
    std::vector<Piece> pieces;
    for (int32_t r = 0; r < count; ++r) {
        pieces.push_back({plane, static_cast<int64_t>(r) * stride, length});
    }
    return pieces;
}

std::vector<Piece> joined(std::vector<Piece> a, const std::vector<Piece>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class RawDumpTest : public ::testing::Test {
protected:
    void SetUp() override { path_ = LogCapture::makePath("raw") + ".yuv"; }
    void TearDown() override { std::remove(path_.c_str()); }

    // Planes of exactly stride x rows bytes each, random content.
    yenoImage makeImage(const Layout& layout) {
        // Discards the planes of the previous image, so its data pointers dangle from here on.
        planes_.assign(layout.strides.size(), {});
        yenoImage img{};
        img.format = layout.format;
        img.width = layout.width;
        img.height = layout.height;
        for (size_t p = 0; p < layout.strides.size(); ++p) {
            // The widening cast comes before the multiplication, so the product is not computed in
            // 32 bits. The pointer is taken only after the resize, which may move the storage.
            planes_[p].resize(static_cast<size_t>(layout.strides[p]) * layout.rows[p]);
            for (uint8_t& byte : planes_[p]) {
                byte = static_cast<uint8_t>(random_());
            }
            img.data[p] = planes_[p].data();
            img.stride[p] = layout.strides[p];
        }
        return img;
    }

    std::string path_;
    LogLevelScope level_{2};
    // The fixed seed gives every run the same plane bytes, so a failure can be repeated.
    std::mt19937 random_{77};
    std::vector<std::vector<uint8_t>> planes_;
};

TEST_F(RawDumpTest, PlaneBytesByLayout) {
    // Whether padding is dropped depends on the format as well as the stride: NV21 at width 636
    // and stride 640 is cut to 636 bytes a row, while YUV_422_SP at width 6 and stride 8 keeps all
    // 8. Odd heights differ too. Packed NV12 of 8 x 3 writes 8 * 3 / 2 = 12 chroma bytes, one and
    // a half rows, but the row-wise 5 x 3 case writes 3 / 2 = 1 chroma row, giving 15 + 5 = 20
    // bytes.
    const std::vector<Layout> layouts = {
        {"NV21 equal strides", YENO_FMT_NV21, 640, 480, {640, 640}, {480, 240}, {{0, 0, 307200}, {1, 0, 153600}},
         460800},
        {"NV21 wider stride", YENO_FMT_NV21, 636, 480, {640, 640}, {480, 240},
         joined(rowPieces(0, 480, 636, 640), rowPieces(1, 240, 636, 640)), 636 * 480 + 636 * 240},
        // Odd height: the last half chroma row stays out of the row-wise dump.
        {"NV12 odd height", YENO_FMT_NV12, 5, 3, {8, 16}, {3, 2},
         joined(rowPieces(0, 3, 5, 8), rowPieces(1, 1, 5, 16)), 20},
        {"NV12 odd height packed", YENO_FMT_NV12, 8, 3, {8, 8}, {3, 2}, {{0, 0, 24}, {1, 0, 12}}, 36},
        {"I420", YENO_FMT_I420, 8, 4, {8, 8, 8}, {4, 1, 1}, {{0, 0, 32}, {1, 0, 8}, {2, 0, 8}}, 48},
        {"YV12", YENO_FMT_YV12, 8, 6, {8, 8, 8}, {6, 2, 2}, {{0, 0, 48}, {1, 0, 12}, {2, 0, 12}}, 72},
        {"YUV_422_SP", YENO_FMT_YUV_422_SP, 6, 2, {8, 8}, {2, 2}, {{0, 0, 16}, {1, 0, 16}}, 32},
        {"YVYU_422", YENO_FMT_YVYU_422, 4, 3, {8}, {3}, {{0, 0, 24}}, 24},
        {"P010", YENO_FMT_P010, 100, 5, {512, 512}, {5, 2}, {{0, 0, 2560}, {1, 0, 1024}}, 3584},
        {"0x200C", YENO_FMT_P010_ALT, 4, 2, {512, 512}, {2, 1}, {{0, 0, 1024}, {1, 0, 512}}, 1536},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const yenoImage img = makeImage(layout);
        // A stale longer file must be replaced, not appended to.
        std::ofstream(path_, std::ios::binary) << std::string(5000, 'x');
        ASSERT_EQ(dumpToFile(path_.c_str(), &img), SORV_STATUS_OK);
        std::vector<uint8_t> expected;
        for (const Piece& piece : layout.pieces) {
            const auto from = planes_[piece.plane].begin() + piece.offset;
            expected.insert(expected.end(), from, from + piece.length);
        }
        // Checks the table against itself: a mistyped piece or size stops here instead of looking
        // like a dump error.
        ASSERT_EQ(static_cast<int64_t>(expected.size()), layout.fileSize);
        const std::vector<uint8_t> file = fileBytes(path_);
        EXPECT_EQ(static_cast<int64_t>(file.size()), layout.fileSize);
        EXPECT_TRUE(file == expected);
    }
}

// The format decides the file type, not the name: the path still ends in .yuv.
TEST_F(RawDumpTest, BmpFormatsGoToBmp) {
    ImageBuffer gray(nullptr, 4, 2, YENO_FMT_GRAY);
    ASSERT_NE(gray.data[0], nullptr);
    EXPECT_EQ(gray.dumpToFile(path_.c_str()), SORV_STATUS_OK);
    const std::vector<uint8_t> file = fileBytes(path_);
    // An 8-bit BMP has 14 + 40 header bytes and a palette of 256 * 4, together 1078. Rows of 4
    // pixels need no padding, so 4 x 2 adds 8.
    ASSERT_EQ(file.size(), 1078u + 8u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
}

TEST_F(RawDumpTest, RefusedAndSkippedImagesLeaveFilesAlone) {
    LogCapture capture;
    std::ofstream(path_, std::ios::binary) << "keep";
    Layout nv21{"", YENO_FMT_NV21, 8, 2, {8, 8}, {2, 1}, {}, 0};
    yenoImage img = makeImage(nv21);
    struct Case {
        int32_t format;
        int32_t status;
        const char* message;
    };
    // A null message means the call must log nothing at all. The planes stay those of the NV21
    // image and only the format field changes.
    for (const Case& c :
         {Case{YENO_FMT_YUV, SORV_STATUS_OK, nullptr}, Case{YENO_FMT_UBWC, SORV_STATUS_OK, nullptr},
          Case{YENO_FMT_RAW_UNPACKED14C4, SORV_STATUS_UNSUPPORTED,
               "E/Soravel: [IMG_OPS     ] dumpToFile      Unsupported image format 0x4003\n"},
          Case{0x77, SORV_STATUS_UNSUPPORTED, "Unsupported image format 0x77\n"},
          // Planar 4:2:0 needs three planes; this record has two.
          Case{YENO_FMT_I420, SORV_STATUS_INVALID_PARAM, "plane 2 missing!"}}) {
        capture.clear();
        img.format = c.format;
        EXPECT_EQ(dumpToFile(path_.c_str(), &img), c.status) << c.format;
        if (c.message != nullptr) {
            EXPECT_TRUE(capture.contains(c.message)) << capture.text();
        } else {
            EXPECT_EQ(capture.text(), "");
        }
    }

    // Restoring the format leaves the stride as the only defect: 4 bytes for a row that needs 8.
    img.format = YENO_FMT_NV21;
    img.stride[1] = 4;  // chroma rows narrower than the picture
    EXPECT_EQ(dumpToFile(path_.c_str(), &img), SORV_STATUS_INVALID_PARAM);
    EXPECT_TRUE(capture.contains("invalid image!")) << capture.text();
    EXPECT_EQ(fileBytes(path_), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));

    // The chroma stride is still 4 here, so the empty log also shows that a null path or null
    // first plane is rejected before the layout is examined.
    capture.clear();
    EXPECT_EQ(dumpToFile(nullptr, &img), SORV_STATUS_INVALID_PARAM);
    img.data[0] = nullptr;
    EXPECT_EQ(dumpToFile(path_.c_str(), &img), SORV_STATUS_INVALID_PARAM);
    EXPECT_EQ(capture.text(), "");
    // The member function logs the null plane that the free function rejects silently. The
    // expected (nil) is how glibc prints a null pointer.
    const ImageBuffer empty(img);
    EXPECT_EQ(empty.dumpToFile(path_.c_str()), SORV_STATUS_INVALID_PARAM);
    EXPECT_TRUE(capture.contains("[IMG_OPS     ] dumpToFile      invalid parameter! img.data (nil) filePath 0x"))
        << capture.text();
    EXPECT_EQ(fileBytes(path_), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

}  // namespace
