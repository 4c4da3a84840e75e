// The renderer's picture writer when the picture does not fit: the reason is
// given and no empty or cut file is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include "file_size_limit.h"
#include "image_files.h"
#include "temp_folder.h"

namespace {

RgbImage noise(int width, int height) {
    RgbImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * height * 3);
    std::mt19937 random(5);
    for (uint8_t& p : image.pixels) {
        p = static_cast<uint8_t>(random());
    }
    return image;
}

TEST(PictureFiles, WriteThatDoesNotFitLeavesNoFile) {
    TempFolder dir("pictures");
    const RgbImage image = noise(96, 64);
    for (const std::string name : {"out.png", "out.jpg"}) {
        const std::string path = dir.path() + "/" + name;
        std::string error;
        {
            const FileSizeLimit limit(4096);
            EXPECT_FALSE(writePicture(path, image, &error)) << name;
        }
        EXPECT_EQ(error, "cannot write '" + path + "': File too large");
        struct stat info {};
        EXPECT_EQ(stat(path.c_str(), &info), -1) << name;
        // Without the limit the same picture is written.
        EXPECT_TRUE(writePicture(path, image, &error)) << error;
        EXPECT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_GT(info.st_size, 4096);
    }
    // A full device: the reason, and the device stays.
    const std::string full = dir.path() + "/full.png";
    ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
    std::string error;
    EXPECT_FALSE(writePicture(full, image, &error));
    EXPECT_EQ(error, "cannot write '" + full + "': No space left on device");
    struct stat info {};
    ASSERT_EQ(stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

}  // namespace
