// Frame files for the install tests, made and compared in the build tree so
// that the installed programs under test get plain raw inputs.
//   frame_files prepare PHOTO DISPARITY FRAME.nv21 DISPARITY.gray
//       the photo as soravel-render makes its NV21 frame, the disparity with
//       its unknown pixels filled; prints "WIDTHxHEIGHT"
//   frame_files same PICTURE PICTURE
//       exit status 0 when the two (PNG, JPEG or binary PPM) hold the same pixels
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "disparity_prep.h"
#include "image_files.h"
#include "yuv_frame.h"

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "frame_files: %s\n", message.c_str());
    return 1;
}

bool writeBytes(const std::string& path, const uint8_t* bytes, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f != nullptr && std::fwrite(bytes, 1, size, f) == size;
    return f != nullptr && std::fclose(f) == 0 && ok;
}

// Binary PPM with a maximum of 255, as the README's example writes it.
bool readPpm(const std::string& path, RgbImage* image, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!readFileBytes(path, &bytes, error)) {
        return false;
    }
    int consumed = 0;
    const std::string head(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(std::min<size_t>(bytes.size(), 64)));
    if (std::sscanf(head.c_str(), "P6\n%d %d\n255\n%n", &image->width, &image->height, &consumed) != 2 ||
        consumed == 0 || image->width <= 0 || image->height <= 0 ||
        bytes.size() - consumed != static_cast<size_t>(image->width) * image->height * 3) {
        *error = "'" + path + "' is not a binary PPM of 8-bit samples";
        return false;
    }
    image->pixels.assign(bytes.begin() + consumed, bytes.end());
    return true;
}

int prepare(const char* photoPath, const char* disparityPath, const char* framePath, const char* grayPath) {
    std::string error;
    RgbImage photo;
    GrayImage picture;
    if (!readColourPicture(photoPath, &photo, &error) || !readGrayPicture(disparityPath, 0, 0, &picture, &error)) {
        return fail(error);
    }
    if (photo.width % 2 != 0 || photo.height % 2 != 0 || picture.width != photo.width ||
        picture.height != photo.height) {
        return fail("the photo must have an even size and the disparity the same size");
    }
    const YuvFrame frame = yuvFromRgb(photo, ChromaOrder::VU);
    DisparityMap disparity = toEightBit(picture);
    if (!fillUnknown(&disparity)) {
        return fail("no known disparity");
    }
    if (!writeBytes(framePath, frame.bytes.data(), frame.bytes.size()) ||
        !writeBytes(grayPath, disparity.values.data(), disparity.values.size())) {
        return fail("cannot write the frame files");
    }
    std::printf("%dx%d\n", frame.width, frame.height);
    return 0;
}

bool readPicture(const std::string& path, RgbImage* image, std::string* error) {
    const bool ppm = path.size() > 4 && path.compare(path.size() - 4, 4, ".ppm") == 0;
    return ppm ? readPpm(path, image, error) : readColourPicture(path, image, error);
}

int same(const char* firstPath, const char* secondPath) {
    std::string error;
    RgbImage first;
    RgbImage second;
    if (!readPicture(firstPath, &first, &error) || !readPicture(secondPath, &second, &error)) {
        return fail(error);
    }
    if (first.width != second.width || first.height != second.height || first.pixels != second.pixels) {
        return fail(std::string("'") + firstPath + "' and '" + secondPath + "' differ");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "prepare") == 0) {
        return prepare(argv[2], argv[3], argv[4], argv[5]);
    }
    if (argc == 4 && std::strcmp(argv[1], "same") == 0) {
        return same(argv[2], argv[3]);
    }
    return fail("usage: frame_files prepare PHOTO DISPARITY FRAME.nv21 DISPARITY.gray | same PICTURE PICTURE");
}
