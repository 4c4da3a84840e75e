// Dumps of quantised tensor images: the four conversion rules, the formats
// written unchanged, and the non-number clamp, read back from the BMP files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bmp_reader.h"
#include "image/image_format.h"
#include "image/img_dump.h"
#include "image/tensor_dump.h"
#include "log_capture.h"

namespace {

// A 16-bit image of one row per entry of `rows`, padded rows.
struct SampleImage {
    // Values are stored by their low 16 bits, so -32768 becomes 0x8000 and one type serves signed
    // and unsigned formats. The first row sets width and pitch, so no later row may be longer. The
    // stride is given in bytes, twice the pitch.
    SampleImage(int32_t format, int32_t channels, const std::vector<std::vector<int32_t>>& rows)
        : pitch(static_cast<int32_t>(rows[0].size()) + 2), samples(rows.size() * pitch, 0x5555) {
        for (size_t y = 0; y < rows.size(); ++y) {
            for (size_t i = 0; i < rows[y].size(); ++i) {
                samples[y * pitch + i] = static_cast<uint16_t>(rows[y][i]);
            }
        }
        img = yenoImage{format, static_cast<int32_t>(rows[0].size()) / channels, static_cast<int32_t>(rows.size()),
                        {reinterpret_cast<uint8_t*>(samples.data())}, {pitch * 2}};
    }
    // Counted in samples, not bytes. It must stay declared before samples, whose initialiser uses
    // it.
    int32_t pitch;
    std::vector<uint16_t> samples;
    // Points into samples, so a copy of this struct would still refer to the pixels of the
    // original.
    yenoImage img;
};

// Pixel bytes of a written BMP in file order; empty when unreadable.
std::vector<int> decode(const char* path) { return readBmp(path).bytes; }

// Owns the path of one dump and deletes the file at the end of the scope, also after a failed
// check. Copying is disabled because two owners would delete the same file. Tests hold several at
// once and compare them, which needs a different path for each.
class DumpFile {
public:
    DumpFile() : path_(LogCapture::makePath("tensor_dump") + ".bmp") {}
    ~DumpFile() { std::remove(path_.c_str()); }
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

constexpr double kScale = 1.0 / 32768;

// Colour samples become 127.5 * v * scale + 127.5, clamped to 0..255 and truncated. With scale
// 1/32767, 16384 gives 191.25 and is written as 191, while 0 gives 127.5 and is written as 127.
// With an infinite scale, 0 * inf is not a number and counts as -1, which gives 0.
TEST(TensorDump, ConversionRulesByFormatAndScale) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        int32_t format, channels;
        std::vector<std::vector<int32_t>> rows;
        int32_t zeroPt;
        double scale;
        std::vector<int> want;  // file bytes, top row first
    };
    // Grey shows the distance from zero instead, |v - zero point| * scale * 255: the unsigned
    // sample 49152 with zero point 32768 gives 0.5 * 255 = 127.5, so 127. Without a positive scale
    // the low byte of the magnitude is kept: 300 is 0x12C and gives 0x2C = 44, and 32768 is 0x8000
    // and gives 0.
    const std::vector<Case> cases = {
        // B8G8R8: the third channel comes first.
        {"signed colour", YENO_FMT_S16C3, 3, {{32767, 0, -32768, 16384, -16384, 100}}, 0, 1.0 / 32767,
         {0, 127, 255, 127, 63, 191}},
        {"signed colour: non-number -1, infinities their bound", YENO_FMT_S16C3, 3, {{0, 5, -5}}, 0, inf, {0, 255, 0}},
        {"signed grey |v| x 255", YENO_FMT_GRAY_S16, 1, {{-16384, 32767, -32768}, {0, 8192, -8192}}, 0, kScale,
         {127, 254, 255, 0, 63, 63}},
        {"unsigned grey", YENO_FMT_GRAY_U16, 1, {{49152, 0, 32768}}, 32768, kScale, {127, 255, 0}},
        {"unscaled signed grey: low byte of |q|", YENO_FMT_GRAY_S16, 1, {{300, -300, -32768, 255, -1}}, 0, 0.0,
         {44, 44, 0, 255, 1}},
        {"negative scale counts as unscaled", YENO_FMT_GRAY_S16, 1, {{-257}}, 0, -1.0, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SampleImage image(c.format, c.channels, c.rows);
        const DumpFile file;
        EXPECT_EQ(dumpTensorImage(file.path(), image.img, c.zeroPt, c.scale, TensorDumpColours::kSigned), 0);
        EXPECT_EQ(decode(file.path()), c.want);
    }
}

TEST(TensorDump, UnsignedColourIsConvertedOnlyWhenAsked) {
    const SampleImage image(YENO_FMT_R16G16B16, 3, {{65535, 32768, 0, 0xAB00, 0x1200, 0x0100}});
    const DumpFile asIs, direct, colour;
    EXPECT_EQ(dumpTensorImage(asIs.path(), image.img, 32768, kScale, TensorDumpColours::kSigned), 0);
    EXPECT_EQ(dumpToFile(direct.path(), &image.img), 0);
    EXPECT_EQ(fileBytes(asIs.path()), fileBytes(direct.path()));
    // Two files that both failed to be written would compare equal, so the content is checked as
    // well.
    EXPECT_FALSE(fileBytes(asIs.path()).empty());

    EXPECT_EQ(dumpTensorImage(colour.path(), image.img, 32768, kScale, TensorDumpColours::kSignedAndUnsigned), 0);
    // Third channel first again: 0, 32768 and 65535 become -1, 0 and just under 1, hence 0, 127
    // and 254. In the second pixel 0xAB00 is 43776, and 43776 / 32768 * 127.5 = 170.3 gives 170.
    EXPECT_EQ(decode(colour.path()), (std::vector<int>{0, 127, 254, 0, 17, 170}));
}

TEST(TensorDump, UnscaledUnsignedAndEightBitImagesAreWrittenAsTheyAre) {
    const SampleImage gray16(YENO_FMT_GRAY_U16, 1, {{0xAB00, 0x1234}});
    const DumpFile tensor, direct;
    EXPECT_EQ(dumpTensorImage(tensor.path(), gray16.img, 0, 0.0, TensorDumpColours::kSigned), 0);
    EXPECT_EQ(dumpToFile(direct.path(), &gray16.img), 0);
    EXPECT_EQ(fileBytes(tensor.path()), fileBytes(direct.path()));

    std::vector<uint8_t> bytes = {9, 200, 31, 0, 0, 0, 0, 0};
    // Three pixels in a stride of eight bytes; the zero padding must not appear in the dump, and
    // neither the zero point 5 nor the scale may change 8-bit samples.
    const yenoImage gray{YENO_FMT_GRAY, 3, 1, {bytes.data()}, {8}};
    const DumpFile grayFile;
    EXPECT_EQ(dumpTensorImage(grayFile.path(), gray, 5, kScale, TensorDumpColours::kSigned), 0);
    EXPECT_EQ(decode(grayFile.path()), (std::vector<int>{9, 200, 31}));
}

TEST(TensorDump, NothingToWriteIsRefused) {
    const SampleImage image(YENO_FMT_GRAY_S16, 1, {{1, 2}});
    EXPECT_EQ(dumpTensorImage(nullptr, image.img, 0, 0.0, TensorDumpColours::kSigned), 3);
    const DumpFile file;
    // Copies only the descriptor, so clearing its pointer leaves the sample image intact.
    yenoImage empty = image.img;
    empty.data[0] = nullptr;
    EXPECT_EQ(dumpTensorImage(file.path(), empty, 0, 0.0, TensorDumpColours::kSigned), 3);
    // The refusal has to come before anything is written to the path.
    EXPECT_TRUE(fileBytes(file.path()).empty());
}

}  // namespace
