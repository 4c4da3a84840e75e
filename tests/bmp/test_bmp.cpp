/*
 * Writes small images to a temporary path, reads the files back and compares them with values
 * worked out from the source pixels. The layout tests call writeBmpImg, which stores rows as they
 * stand, and check headers, palette, row order and padding byte by byte. The colour tests mostly
 * go through writeBmp, which first converts a format BMP can't hold, and let stb_image decode the
 * result as an independent reader. The failure tests look at three things together: the status,
 * the log line and that no file is left behind.
 */
#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bmp_pixel_gap.h"
#include "bmp_test_util.h"
#include "file_size_limit.h"
#include "image/image_buffer.h"
#include "image/image_format.h"
#include "image/img_bmp.h"
#include "image/img_dump.h"
#include "log_capture.h"
#include "soravel.h"

namespace {

// Builds the value from single bytes, low byte first, so neither alignment nor the host's byte
// order matters: 0x42, 0x4D gives 0x4D42. There is no bounds check, so callers compare the file
// size first.
uint32_t u16At(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t u32At(const std::vector<uint8_t>& b, size_t at) { return u16At(b, at) | (u16At(b, at + 2) << 16); }

// Describes one plane and borrows the vector's memory: the vector must outlive the record and must
// not be resized meanwhile.
yenoImage recordOf(int32_t format, int32_t width, int32_t height, int32_t stride, std::vector<uint8_t>& pixels) {
    yenoImage img{};
    img.format = format;
    img.width = width;
    img.height = height;
    img.stride[0] = stride;
    img.data[0] = pixels.data();
    return img;
}

class BmpTest : public ::testing::Test {
protected:
    void SetUp() override { path_ = LogCapture::makePath("bmp") + ".bmp"; }
    // Runs after a failed assertion too, so a broken test leaves no file for the next.
    void TearDown() override { std::remove(path_.c_str()); }

    std::string path_;
    // High enough for the warning and error lines that the tests search for.
    LogLevelScope level_{2};
    // The fixed seed makes a failure repeatable. Each test gets a new fixture and so starts the
    // sequence afresh.
    std::mt19937 random_{20240611};
};

TEST_F(BmpTest, HeadersPaletteAndBottomUpRows) {
    struct Case {
        int32_t format, width, height, stride;
        uint32_t bitCount, compression, offBits, bytesPerLine, fileSize;
    };
    // The pixel offset is 14 + 40 header bytes plus 256 palette entries of 4, giving 1078, or plus
    // four 4-byte masks, giving 70. Rows round up to a multiple of 4: three B8G8R8 pixels take 9
    // bytes, stored as 12, so the file has 1078 + 3 * 12 = 1114. The float image goes out
    // unconverted under an 8-bit header, so each of its rows contributes just the first 4 bytes.
    for (const Case& c : {Case{YENO_FMT_GRAY, 5, 2, 8, 8, 0, 1078, 8, 1094},
                          Case{YENO_FMT_B8G8R8, 3, 3, 16, 24, 0, 1078, 12, 1114},
                          Case{YENO_FMT_R8G8B8, 5, 2, 16, 24, 0, 1078, 16, 1110},
                          Case{YENO_FMT_GRAY_U16, 4, 4, 8, 16, 3, 70, 8, 102},
                          Case{YENO_FMT_GRAY_F32C1, 3, 2, 16, 8, 0, 1078, 4, 1086}}) {
        SCOPED_TRACE(formatName(c.format));
        std::vector<uint8_t> pixels(static_cast<size_t>(c.stride) * c.height);
        std::generate(pixels.begin(), pixels.end(), [this] { return static_cast<uint8_t>(random_()); });
        const yenoImage img = recordOf(c.format, c.width, c.height, c.stride, pixels);
        ASSERT_EQ(writeBmpImg(path_.c_str(), &img), SORV_STATUS_OK);
        const std::vector<uint8_t> file = fileBytes(path_);
        // Stops the test on a wrong size, since the reads below index the file without checks.
        ASSERT_EQ(file.size(), c.fileSize);
        const uint32_t dataSize = c.bytesPerLine * c.height;
        // The fields of the 14-byte file header and the 40-byte info header in file order, read
        // with their differing widths of 2 and 4 bytes.
        const std::vector<uint32_t> header = {u16At(file, 0),  u32At(file, 2),  u16At(file, 6),  u16At(file, 8),
                                              u32At(file, 10), u32At(file, 14), u32At(file, 18), u32At(file, 22),
                                              u16At(file, 26), u16At(file, 28), u32At(file, 30), u32At(file, 34),
                                              u32At(file, 38), u32At(file, 42), u32At(file, 46), u32At(file, 50)};
        const std::vector<uint32_t> expected = {0x4D42,
                                                c.fileSize,
                                                0,
                                                0,
                                                c.offBits,
                                                40,
                                                static_cast<uint32_t>(c.width),
                                                static_cast<uint32_t>(c.height),
                                                1,
                                                c.bitCount,
                                                c.compression,
                                                dataSize,
                                                0,
                                                0,
                                                0,
                                                0};
        EXPECT_EQ(header, expected);
        if (c.format == YENO_FMT_GRAY_U16) {
            // The red, green and blue masks of 5, 6 and 5 bits, then an empty fourth one, stand
            // where the other formats have their palette.
            EXPECT_EQ(u32At(file, 54), 0xF800u);
            EXPECT_EQ(u32At(file, 58), 0x07E0u);
            EXPECT_EQ(u32At(file, 62), 0x001Fu);
            EXPECT_EQ(u32At(file, 66), 0u);
        } else {
            for (uint32_t i = 0; i < 256; ++i) {
                // Entry i repeats i in blue, green and red and leaves the fourth byte zero: entry
                // 2 reads 0x020202.
                ASSERT_EQ(u32At(file, 54 + 4 * i), i * 0x010101u) << i;
            }
        }
        // The last image row comes first, each row taken whole up to bytesPerLine.
        for (int32_t r = 0; r < c.height; ++r) {
            // File row 0 is image row height - 1. Every stride in the table is at least
            // bytesPerLine, so the comparison stays inside the row; for the 5-pixel grey image the
            // three padding bytes must equal the source's own bytes 5 to 7.
            const auto source = pixels.begin() + static_cast<ptrdiff_t>(c.height - 1 - r) * c.stride;
            const auto written = file.begin() + c.offBits + r * c.bytesPerLine;
            EXPECT_TRUE(std::equal(written, written + c.bytesPerLine, source)) << "file row " << r;
        }
    }
}

TEST_F(BmpTest, TightRowsArePaddedNotOverread) {
    // Rows of 5 bytes in a block of exactly 3 rows; BMP rows are 8 bytes.
    std::vector<uint8_t> pixels(15);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Distinct values from 1 up show which row a byte came from and can't be mistaken for zero
        // padding.
        pixels[i] = static_cast<uint8_t>(i + 1);
    }
    const yenoImage img = recordOf(YENO_FMT_GRAY, 5, 3, 5, pixels);
    ASSERT_EQ(writeBmpImg(path_.c_str(), &img), SORV_STATUS_OK);
    const std::vector<uint8_t> file = fileBytes(path_);
    ASSERT_EQ(file.size(), 1078u + 24u);
    const std::vector<uint8_t> rows(file.begin() + 1078, file.end());
    // With no spare bytes in the source rows, the padding must be zeros. Copying 8 bytes per row
    // would bring in the next row's pixels and, for the last row, read past the block.
    EXPECT_EQ(rows, (std::vector<uint8_t>{11, 12, 13, 14, 15, 0, 0, 0, 6, 7, 8, 9, 10, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0}));
}

TEST_F(BmpTest, RefusedWritesTouchNoFile) {
    LogCapture capture;
    std::vector<uint8_t> pixels(64);
    yenoImage img = recordOf(YENO_FMT_GRAY, 4, 4, 8, pixels);
    // The folder doesn't exist, so fopen itself fails and supplies the system's error text.
    const std::string missing = path_ + ".d/none.bmp";
    EXPECT_EQ(writeBmpImg(missing.c_str(), &img), SORV_STATUS_FILE);
    EXPECT_TRUE(capture.contains("E/Soravel: [IMG_BMP     ] writeBmpImg     fopen " + missing +
                                 " failed! error No such file or directory\n"))
        << capture.text();
    EXPECT_EQ(writeBmp(missing.c_str(), &img), SORV_STATUS_FILE);

    img.format = YENO_FMT_B8G8R8_P;
    EXPECT_EQ(writeBmp(path_.c_str(), &img), SORV_STATUS_UNSUPPORTED);
    EXPECT_TRUE(capture.contains("W/Soravel: [IMG_BMP     ] writeBmp        Unsuported format 4096\n"))
        << capture.text();
    // The dump passes any BMP format on and reports success whatever writeBmp says.
    EXPECT_EQ(dumpToFile(path_.c_str(), &img), SORV_STATUS_OK);
    EXPECT_FALSE(fileExists(path_));

    // Records far too large for a converted copy: nothing is read or written.
    for (int32_t format : {YENO_FMT_GRAY_F32C1, YENO_FMT_GRAY_U16C3, YENO_FMT_R8G8B8}) {
        capture.clear();
        // The record claims 60000 rows of 720000 bytes over a 64-byte vector, so reading pixels in
        // earnest would leave the block at once. The stride suits even the widest format here, 12
        // bytes a pixel, so the size is what gets refused.
        yenoImage huge = recordOf(format, 60000, 60000, 720000, pixels);
        // The failed allocation of the copy reports differently by route: the R8G8B8 swap gives an
        // invalid parameter, the reductions to 8 bits give no memory.
        const int32_t expected = format == YENO_FMT_R8G8B8 ? SORV_STATUS_INVALID_PARAM : SORV_STATUS_NO_MEMORY;
        EXPECT_EQ(writeBmp(path_.c_str(), &huge), expected) << formatName(format);
        EXPECT_TRUE(capture.contains("createImage failed!")) << capture.text();
        EXPECT_FALSE(fileExists(path_));
    }

    // Rows shorter than their pixels: the conversion refuses, and its unfilled copy is not written.
    for (int32_t format : {YENO_FMT_GRAY_U16, YENO_FMT_R8G8B8}) {
        capture.clear();
        // Four pixels need 8 bytes a row as 16-bit grey and 12 as R8G8B8, both more than the
        // stride of 6.
        yenoImage narrow = recordOf(format, 4, 4, 6, pixels);
        EXPECT_EQ(writeBmp(path_.c_str(), &narrow), SORV_STATUS_INVALID_PARAM) << formatName(format);
        EXPECT_TRUE(capture.contains("convert wid    4 hei    4 str    6")) << capture.text();
        EXPECT_FALSE(fileExists(path_));
    }

    // A supported format again, so the refusals below are due to the null path and the null plane.
    img.format = YENO_FMT_GRAY;
    EXPECT_EQ(writeBmp(nullptr, &img), SORV_STATUS_INVALID_PARAM);
    EXPECT_EQ(writeBmpImg(nullptr, &img), SORV_STATUS_INVALID_PARAM);
    img.data[0] = nullptr;
    EXPECT_EQ(writeBmp(path_.c_str(), &img), SORV_STATUS_INVALID_PARAM);
    EXPECT_EQ(writeBmpImg(path_.c_str(), &img), SORV_STATUS_INVALID_PARAM);
    EXPECT_FALSE(fileExists(path_));
}

using Rgb = std::array<int, 3>;

// Copies the sample out because a pixel's address need not be aligned for T. The index counts
// samples, not bytes: index 2 of a uint16_t pixel reads bytes 4 and 5.
template <typename T>
T sample(const uint8_t* pixel, int index) {
    T value;
    std::memcpy(&value, pixel + index * sizeof(T), sizeof(T));
    return value;
}

// Decodes a written file with stb_image into RGB rows, top row first; the gap
// ahead of the pixels that stb cannot take is checked byte for byte in
// HeadersPaletteAndBottomUpRows.
std::vector<int> decodeBmp(const std::string& path, int* width, int* height) {
    const std::vector<uint8_t> file = withoutPixelGap(fileBytes(path));
    // Too short for both headers. The caller's width and height stay at their initial 0, so its
    // size assertions fail before it indexes the empty result.
    if (file.size() < 54) {
        return {};
    }
    int channels = 0;
    // The final 3 asks for RGB whatever the file holds, so palette and mask files come back in the
    // same shape as 24-bit ones.
    stbi_uc* decoded =
        stbi_load_from_memory(file.data(), static_cast<int>(file.size()), width, height, &channels, 3);
    if (decoded == nullptr) {
        ADD_FAILURE() << "stb_image: " << stbi_failure_reason();
        return {};
    }
    // Widened to int for comparison with Rgb, and copied before the decoder's own buffer is
    // released.
    std::vector<int> rgb(decoded, decoded + static_cast<size_t>(*width) * *height * 3);
    stbi_image_free(decoded);
    return rgb;
}

// Divides by 256, clamps and drops the fraction: 512 gives 2, -300 gives 0, and 70000, about 273
// after the division, gives 255.
int floatTo8(float v) { return static_cast<int>(std::min(std::max(v / 256.0f, 0.0f), 255.0f)); }
// Maps the signed range onto 0 to 255 and truncates: 0 gives 127, 32767 gives 255, and -32768
// lands just below zero and truncates to 0.
int signedTo8(int16_t v) { return static_cast<int>((v / 32767.0 + 1.0) * 127.5); }

// A BMP or raw dump that does not fit is one error line naming the file, and
// no file is left: the raw dump stops at its first failed piece.
TEST_F(BmpTest, WritesThatDoNotFitLeaveNoFile) {
    // Room for either image: grey takes 64 * 64 = 4096 bytes, and NV21 adds 32 chroma rows of 64,
    // 6144 together.
    std::vector<uint8_t> pixels(64 * 96 * 3 / 2, 7);
    const yenoImage gray = recordOf(YENO_FMT_GRAY, 64, 64, 64, pixels);
    yenoImage nv21 = recordOf(YENO_FMT_NV21, 60, 64, 64, pixels);
    nv21.data[1] = pixels.data() + 64 * 64;
    nv21.stride[1] = 64;
    for (const yenoImage& img : {gray, nv21}) {
        LogCapture capture;
        {
            // Both outputs exceed the limit: the BMP needs 1078 + 4096 bytes, and the NV21 luma
            // alone has 60 * 64 = 3840. The inner block lifts the limit again before the log is
            // examined.
            const FileSizeLimit limit(2000);
            if (img.format == YENO_FMT_GRAY) {
                EXPECT_EQ(writeBmpImg(path_.c_str(), &img), SORV_STATUS_FILE);
            } else {
                EXPECT_EQ(dumpToFile(path_.c_str(), &img), SORV_STATUS_OK);  // dumps stay best effort
            }
        }
        EXPECT_EQ(capture.count("write " + path_ + " failed! error File too large"), 1u) << capture.text();
        // A single newline in the whole capture means a single line, so a failed write isn't
        // reported again for later pieces.
        EXPECT_EQ(capture.count("\n"), 1u) << capture.text();
        EXPECT_EQ(std::fopen(path_.c_str(), "rb"), nullptr) << img.format;
    }
}

TEST_F(BmpTest, DecoderReadsBackEveryWrittenFormat) {
    struct Case {
        int32_t format;
        int bytesPerPixel;
        // Fills one pixel from random bits; floats stay finite.
        std::function<void(uint8_t*, std::mt19937&)> fill;
        // Colour the decoder must see for a source pixel.
        std::function<Rgb(const uint8_t*)> expect;
    };
    const auto randomBytes = [](uint8_t* p, int n, std::mt19937& g) {
        for (int i = 0; i < n; ++i) {
            p[i] = static_cast<uint8_t>(g());
        }
    };
    const auto randomFloats = [](uint8_t* p, int n, std::mt19937& g) {
        // Reaches below 0 and above 65535, so both clamps in floatTo8 are exercised.
        std::uniform_real_distribution<float> value(-300.0f, 70000.0f);
        for (int i = 0; i < n; ++i) {
            const float v = value(g);
            std::memcpy(p + 4 * i, &v, 4);
        }
    };
    // The fill lambdas refer to the two helpers above by reference, which is fine as the table is
    // used within this test. Each expect function works from the source pixel and gives red,
    // green, blue in that order, as the decoder returns them.
    const std::vector<Case> cases = {
        {YENO_FMT_B8G8R8, 3, [&](uint8_t* p, std::mt19937& g) { randomBytes(p, 3, g); },
         [](const uint8_t* p) { return Rgb{p[2], p[1], p[0]}; }},
        // Written as B8G8R8, so the decoder sees the source's own colours.
        {YENO_FMT_R8G8B8, 3, [&](uint8_t* p, std::mt19937& g) { randomBytes(p, 3, g); },
         [](const uint8_t* p) { return Rgb{p[0], p[1], p[2]}; }},
        {YENO_FMT_GRAY, 1, [&](uint8_t* p, std::mt19937& g) { randomBytes(p, 1, g); },
         [](const uint8_t* p) { return Rgb{p[0], p[0], p[0]}; }},
        {YENO_FMT_GRAY_U16, 2, [&](uint8_t* p, std::mt19937& g) { randomBytes(p, 2, g); },
         [](const uint8_t* p) {
             const int v = sample<uint16_t>(p, 0) >> 8;
             return Rgb{v, v, v};
         }},
        {YENO_FMT_GRAY_S16, 2, [&](uint8_t* p, std::mt19937& g) { randomBytes(p, 2, g); },
         [](const uint8_t* p) {
             // Takes the upper byte's bit pattern without shifting the range: -1 gives 255 and
             // -32768 gives 128, unlike the three-channel signed format below.
             const int v = (sample<int16_t>(p, 0) >> 8) & 0xFF;
             return Rgb{v, v, v};
         }},
        {YENO_FMT_GRAY_I32C1, 4, [&](uint8_t* p, std::mt19937& g) { randomBytes(p, 4, g); },
         [](const uint8_t* p) {
             // The low byte alone is kept, with no scaling or clamping, so 256 comes out as 0.
             const int v = sample<int32_t>(p, 0) & 0xFF;
             return Rgb{v, v, v};
         }},
        {YENO_FMT_GRAY_F32C1, 4, [&](uint8_t* p, std::mt19937& g) { randomFloats(p, 1, g); },
         [](const uint8_t* p) {
             const int v = floatTo8(sample<float>(p, 0));
             return Rgb{v, v, v};
         }},
        // Three signed channels are stored in reverse order: the decoder sees c0 as red.
        {YENO_FMT_S16C3, 6, [&](uint8_t* p, std::mt19937& g) { randomBytes(p, 6, g); },
         [](const uint8_t* p) {
             return Rgb{signedTo8(sample<int16_t>(p, 0)), signedTo8(sample<int16_t>(p, 1)),
                        signedTo8(sample<int16_t>(p, 2))};
         }},
        {YENO_FMT_GRAY_U16C3, 6, [&](uint8_t* p, std::mt19937& g) { randomBytes(p, 6, g); },
         [](const uint8_t* p) {
             // The first channel is stored first and BMP order begins with blue, so sample 2 is
             // the one seen as red.
             return Rgb{sample<uint16_t>(p, 2) >> 8, sample<uint16_t>(p, 1) >> 8, sample<uint16_t>(p, 0) >> 8};
         }},
        {YENO_FMT_GRAY_F32C3, 12, [&](uint8_t* p, std::mt19937& g) { randomFloats(p, 3, g); },
         [](const uint8_t* p) {
             return Rgb{floatTo8(sample<float>(p, 2)), floatTo8(sample<float>(p, 1)), floatTo8(sample<float>(p, 0))};
         }},
        {YENO_FMT_R16G16B16, 6, [&](uint8_t* p, std::mt19937& g) { randomBytes(p, 6, g); },
         [](const uint8_t* p) {
             return Rgb{sample<uint16_t>(p, 0) >> 8, sample<uint16_t>(p, 1) >> 8, sample<uint16_t>(p, 2) >> 8};
         }},
    };
    // Seven pixels make rows of 7 or 21 bytes, neither a multiple of 4, so every format also
    // passes through row padding.
    const int32_t width = 7;
    const int32_t height = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(formatName(c.format));
        ImageBuffer source(nullptr, width, height, c.format);
        ASSERT_NE(source.data[0], nullptr);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                // Steps by the buffer's own stride, which may be larger than the width in bytes.
                c.fill(source.data[0] + y * source.stride[0] + x * c.bytesPerPixel, random_);
            }
        }
        const yenoImage img = source.getImage();
        ASSERT_EQ(writeBmp(path_.c_str(), &img), SORV_STATUS_OK);
        int w = 0;
        int h = 0;
        const std::vector<int> decoded = decodeBmp(path_, &w, &h);
        // Also catches a failed decode, which leaves w at 0, before the decoded vector is indexed.
        ASSERT_EQ(w, width);
        ASSERT_EQ(h, height);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                // Decoded rows are packed without padding, so the index uses the width and not a
                // stride.
                const int* got = &decoded[(y * width + x) * 3];
                EXPECT_EQ((Rgb{got[0], got[1], got[2]}),
                          c.expect(source.data[0] + y * source.stride[0] + x * c.bytesPerPixel))
                    << "x " << x << " y " << y;
            }
        }
    }
}

TEST_F(BmpTest, SixteenAndFloatSamplesReduceToEightBits) {
    struct Case {
        int32_t format;
        std::vector<uint8_t> sample;
        int grey;
    };
    const auto bytesOfFloat = [](float v) {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    // The bytes 0xCD, 0xAB form the little-endian sample 0xABCD, whose upper byte 0xAB is the grey
    // value. As floats, 512 / 256 gives 2, and -1 is clamped to 0.
    for (const Case& c : {Case{YENO_FMT_GRAY_U16, {0xCD, 0xAB}, 0xAB}, Case{YENO_FMT_GRAY_F32C1, bytesOfFloat(512.0f), 2},
                          Case{YENO_FMT_GRAY_F32C1, bytesOfFloat(-1.0f), 0}}) {
        std::vector<uint8_t> pixels(8);
        std::copy(c.sample.begin(), c.sample.end(), pixels.begin());
        const yenoImage img = recordOf(c.format, 1, 1, 8, pixels);
        ASSERT_EQ(writeBmp(path_.c_str(), &img), SORV_STATUS_OK);
        const std::vector<uint8_t> file = fileBytes(path_);
        // One grey byte padded to a 4-byte row after the 1078 bytes of headers and palette; bit
        // count 8 below confirms that the sample was reduced.
        ASSERT_EQ(file.size(), 1082u);
        EXPECT_EQ(u16At(file, 28), 8u);
        EXPECT_EQ(file[1078], c.grey) << formatName(c.format);
    }
}

TEST_F(BmpTest, DecoderReadsSixteenBitMasks) {
    // Straight to writeBmpImg, GrayU16 keeps its 16 bits under 5-6-5 masks.
    std::vector<uint8_t> pixels(16);
    // Each value fills one mask completely, so the three pixels must decode as pure red, green and
    // blue at 255.
    const uint16_t values[3] = {0xF800, 0x07E0, 0x001F};
    std::memcpy(pixels.data(), values, sizeof(values));
    const yenoImage img = recordOf(YENO_FMT_GRAY_U16, 3, 1, 16, pixels);
    ASSERT_EQ(writeBmpImg(path_.c_str(), &img), SORV_STATUS_OK);
    int w = 0;
    int h = 0;
    EXPECT_EQ(decodeBmp(path_, &w, &h), (std::vector<int>{255, 0, 0, 0, 255, 0, 0, 0, 255}));
}

}  // namespace
