// Reading and writing the picture files the renderer meets: JPEG and PNG
// through libjpeg-turbo and libpng, BMP (8-bit palette or 24-bit, as the
// library's own dumps are), and raw planes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Packed 8-bit R, G, B.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// One channel of 8 or 16 bits per sample.
struct GrayImage {
    int width = 0;
    int height = 0;
    int bits = 8;
    std::vector<uint16_t> samples;
};

// Failures come back as one message naming the file and the reason.
bool readColourPicture(const std::string& path, RgbImage* image, std::string* error);
// PNG (8- or 16-bit grey), BMP (8-bit palette) or raw: a raw file is width ×
// height bytes, or twice that for 16-bit little-endian samples, of the size
// given (both 0 when the caller has none, which refuses raw files).
bool readGrayPicture(const std::string& path, int rawWidth, int rawHeight, GrayImage* image, std::string* error);
// A 24-bit BMP, in R, G, B order.
bool readColourBmp(const std::string& path, RgbImage* image, std::string* error);
bool readFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// The same readers on a file's bytes already in memory; `why` gets the reason
// of a failure.
bool decodeColourPicture(const std::vector<uint8_t>& bytes, RgbImage* image, std::string* why);
bool decodeGrayPicture(const std::vector<uint8_t>& bytes, int rawWidth, int rawHeight, GrayImage* image,
                       std::string* why);
bool decodeColourBmp(const std::vector<uint8_t>& bytes, RgbImage* image, std::string* why);

// PNG or JPEG, chosen by the extension (.png, .jpg, .jpeg; any letter case).
bool writePicture(const std::string& path, const RgbImage& image, std::string* error);
bool isWritablePictureName(const std::string& path);
