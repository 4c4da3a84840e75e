/*
 * Writes an image as an uncompressed BMP file. writeBmp picks a route by format: B8G8R8 and Gray
 * go straight to writeBmpImg, while other supported formats are first converted into a temporary
 * heap image. writeBmpImg works out all sizes before it opens the file, then writes the headers
 * and colour table as one block, followed by the rows from bottom to top. After the file is open,
 * the first write error stops further output and is passed to finishWrittenFile.
 */
#include "image/img_bmp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/file_ops.h"
#include "common/log.h"
#include "image/image_buffer.h"
#include "image/image_format.h"
#include "image/image_text.h"
#include "image/img_convert.h"

namespace {

constexpr const char* kLabel = "IMG_BMP";

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kPaletteEntries = 256;
constexpr uint32_t kMaskCount = 4;
constexpr uint16_t kBmpType = 0x4D42;  // "BM"
constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionBitFields = 3;
// 5-6-5 masks: viewers show 16-bit samples as colour, which is enough to see structure.
constexpr uint32_t kMasks[kMaskCount] = {0xF800, 0x07E0, 0x001F, 0};
// The palette form is the larger one, 14 + 40 + 1024 = 1078 bytes; the mask form needs only 70.
// HeaderBytes does not check its bounds, so a new header field means raising this size.
constexpr uint32_t kMaxHeaderSize = kFileHeaderSize + kInfoHeaderSize + kPaletteEntries * 4;

// Little-endian fields into a header buffer.
class HeaderBytes {
public:
    void u16(uint32_t value) { put(value, 2); }
    void u32(uint32_t value) { put(value, 4); }
    const uint8_t* bytes() const { return bytes_; }
    uint32_t size() const { return size_; }

private:
    // Shifting out the low byte first gives the file's byte order on any host: 0x4D42 is stored as
    // 0x42, 0x4D, which reads "BM".
    void put(uint32_t value, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            bytes_[size_++] = static_cast<uint8_t>(value >> (8 * i));
        }
    }

    uint8_t bytes_[kMaxHeaderSize] = {};
    uint32_t size_ = 0;
};

// Writes `count` zero bytes; the errno of a short write, else 0.
int writeZeros(FILE* file, size_t count) {
    static const uint8_t kZeros[64] = {};
    int error = 0;
    while (count > 0 && error == 0) {
        // A request for 100 zeros goes out as 64 and then 36; a request for none writes nothing
        // and returns 0.
        const size_t chunk = count < sizeof(kZeros) ? count : sizeof(kZeros);
        error = writeBytes(file, kZeros, chunk);
        count -= chunk;
    }
    return error;
}

// A refused conversion leaves the copy uninitialised; it is not written.
int32_t convertAndWrite(const char* path, const yenoImage* img, yenoImage* target, int bitDepth) {
    const int32_t ret = convert(img, target, bitDepth);
    if (ret != SORV_STATUS_OK) {
        LOGW(kLabel, "writeBmp", "convert %s failed! ret %d", imageToString(*img).c_str(), ret);
        return ret;
    }
    return writeBmpImg(path, target);
}

// Converts into a heap copy of the target format and writes that.
int32_t writeConverted(const char* path, const yenoImage* img, int32_t targetFormat, int bitDepth) {
    // The null pool handle puts the copy on the heap. The record taken from it below only borrows
    // its planes, so this object must live until the file is written; its destructor then frees
    // the copy on each return path.
    ImageBuffer converted(nullptr, img->width, img->height, targetFormat);
    if (converted.data[0] == nullptr) {
        LOGW(kLabel, "writeBmp", "%d: createImage failed!", __LINE__);
        return SORV_STATUS_NO_MEMORY;
    }
    yenoImage target = converted.getImage();
    return convertAndWrite(path, img, &target, bitDepth);
}

}  // namespace

int32_t writeBmp(const char* path, const yenoImage* img) {
    // The conversions read the source without checking it.
    if (path == nullptr || img == nullptr || img->data[0] == nullptr) {
        return SORV_STATUS_INVALID_PARAM;
    }
    switch (img->format) {
        case YENO_FMT_B8G8R8:
        case YENO_FMT_GRAY:
            return writeBmpImg(path, img);
        case YENO_FMT_R8G8B8: {
            ImageBuffer swapped(nullptr, img->width, img->height, YENO_FMT_B8G8R8);
            if (swapped.data[0] == nullptr) {
                // The bytes as they are still show the picture, with red and blue exchanged.
                LOGW(kLabel, "writeBmp", "%d: createImage failed!", __LINE__);
                return writeBmpImg(path, img);
            }
            yenoImage target = swapped.getImage();
            return convertAndWrite(path, img, &target, 0);
        }
        // Single-channel samples wider than 8 bits are reduced to a Gray copy here. The 16-bit
        // form with colour masks is reached by passing a GrayU16 image to writeBmpImg directly.
        case YENO_FMT_GRAY_S16:
        case YENO_FMT_GRAY_U16:
        case YENO_FMT_GRAY_I32C1:
        case YENO_FMT_GRAY_F32C1:
            return writeConverted(path, img, YENO_FMT_GRAY, 16);
        case YENO_FMT_S16C3:
        case YENO_FMT_GRAY_U16C3:
        case YENO_FMT_GRAY_F32C3:
        case YENO_FMT_R16G16B16:
            return writeConverted(path, img, YENO_FMT_B8G8R8, 16);
        default:
            LOGW(kLabel, "writeBmp", "Unsuported format %d", img->format);
            return SORV_STATUS_UNSUPPORTED;
    }
}

// Writes plane 0 without converting it. R8G8B8 is accepted with its bytes in their stored order,
// and a format not named below is written as one 8-bit channel.
int32_t writeBmpImg(const char* path, const yenoImage* img) {
    if (path == nullptr || img == nullptr || img->data[0] == nullptr || img->width < 0 || img->height < 0 ||
        img->stride[0] < 0) {
        LOGE(kLabel, "writeBmpImg", "invalid parameter! img %p filePath %p", static_cast<const void*>(img),
             static_cast<const void*>(path));
        return SORV_STATUS_INVALID_PARAM;
    }
    const bool maskedU16 = img->format == YENO_FMT_GRAY_U16;
    const int32_t pixelSize = maskedU16 ? 16 : 8;
    const int32_t chanNum = (img->format == YENO_FMT_B8G8R8 || img->format == YENO_FMT_R8G8B8) ? 3 : 1;
    const int32_t bitsPerPixel = pixelSize * chanNum;
    // Offset of the first pixel byte: 14 + 40 + 16 = 70 with masks, 14 + 40 + 1024 = 1078 with a
    // palette. It must match the number of bytes put into the header below, or readers start in
    // the wrong place.
    const uint32_t offBits =
        kFileHeaderSize + kInfoHeaderSize + (maskedU16 ? kMaskCount * 4 : kPaletteEntries * 4);
    // BMP rows are padded to whole 32-bit words. Five pixels of 24 bits are 120 bits, and (120 +
    // 31) / 32 * 4 gives 16 bytes. The 64-bit product keeps large widths from overflowing.
    const int64_t lineBytes = (static_cast<int64_t>(bitsPerPixel) * img->width + 31) / 32 * 4;
    const int64_t totalBytes = lineBytes * img->height;
    // Keeps the pixel data and the complete file within 31 bits, so the casts for dataSize and
    // fileSize lose nothing.
    if (totalBytes + offBits > INT32_MAX) {
        LOGE(kLabel, "writeBmpImg", "image too large! img %s", imageToString(*img).c_str());
        return SORV_STATUS_INVALID_PARAM;
    }
    const int32_t bytesPerLine = static_cast<int32_t>(lineBytes);
    const int32_t dataSize = static_cast<int32_t>(totalBytes);
    const uint32_t fileSize = static_cast<uint32_t>(dataSize) + offBits;

    FILE* file = std::fopen(path, "wb+");
    if (file == nullptr) {
        // Saved before logging, since later library calls may change errno.
        const int error = errno;
        LOGE(kLabel, "writeBmpImg", "fopen %s failed! error %s", path, std::strerror(error));
        return SORV_STATUS_FILE;
    }
    LOGV(kLabel, "writeBmpImg",
         "img %s pixelSize %d chanNum %d bitsPerPixel %d bytesPerLine %d dataSize %d dumpPath %s",
         imageToString(*img).c_str(), pixelSize, chanNum, bitsPerPixel, bytesPerLine, dataSize, path);

    // Fields are appended one by one because a plain struct would get padding after the 2-byte
    // type. The order of these calls is the file layout.
    HeaderBytes header;
    header.u16(kBmpType);
    header.u32(fileSize);
    header.u16(0);
    header.u16(0);
    header.u32(offBits);
    LOGV(kLabel, "writeBmpImg", "bfHeader: sizeof(bfHeader) %ld flag %x size %d offBits %d",
         static_cast<long>(kFileHeaderSize), kBmpType, static_cast<int32_t>(fileSize), static_cast<int32_t>(offBits));
    header.u32(kInfoHeaderSize);
    header.u32(static_cast<uint32_t>(img->width));
    header.u32(static_cast<uint32_t>(img->height));  // positive: bottom-up rows
    header.u16(1);
    header.u16(static_cast<uint32_t>(bitsPerPixel));
    header.u32(maskedU16 ? kCompressionBitFields : kCompressionNone);
    header.u32(static_cast<uint32_t>(dataSize));
    // Two zeros for the resolution, then two for the colour counts; a zero count of used colours
    // means the full 256-entry palette for 8-bit pixels.
    header.u32(0);
    header.u32(0);
    header.u32(0);
    header.u32(0);
    LOGV(kLabel, "writeBmpImg", "biHeader: sizeof(biHeader) %ld size %d width %d height %d planes %d bitCount %d",
         static_cast<long>(kInfoHeaderSize), static_cast<int32_t>(kInfoHeaderSize), img->width, img->height, 1,
         bitsPerPixel);
    if (maskedU16) {
        // With bit-field compression the masks directly follow the 40-byte info header, taking the
        // place of the palette.
        for (uint32_t mask : kMasks) {
            header.u32(mask);
        }
    } else {
        // Grey palette, also ahead of 24-bit pixels.
        for (uint32_t i = 0; i < kPaletteEntries; ++i) {
            // Entries are stored as blue, green, red and a zero byte, so index 128 becomes
            // 0x00808080, a mid grey.
            header.u32(i | (i << 8) | (i << 16));
        }
    }
    int error = writeBytes(file, header.bytes(), header.size());

    // A row holds bytesPerLine bytes; a source row shorter than that (a tight
    // stride) is padded with zeros rather than read past its end.
    const size_t fromRow = static_cast<size_t>(img->stride[0] < bytesPerLine ? img->stride[0] : bytesPerLine);
    // With a width of 5 in B8G8R8, a tight stride of 15 gives 15 bytes from the source and 1 zero.
    // A stride of 24 gives 16 bytes and no padding, and the rest of the source row is skipped.
    const size_t padding = static_cast<size_t>(bytesPerLine) - fromRow;
    for (int32_t r = 0; r < img->height && error == 0; ++r) {
        // The last source row goes first, to match the positive height in the header: with 4 rows,
        // r = 0 reads row 3. The offset is computed in 64 bits because rows times stride can
        // exceed 32.
        const uint8_t* row = img->data[0] + static_cast<int64_t>(img->height - 1 - r) * img->stride[0];
        error = writeBytes(file, row, fromRow);
        if (error == 0) {
            error = writeZeros(file, padding);
        }
    }
    // Every path after a successful fopen ends here, with the first error or 0. An early return
    // added above would skip this step and leave the file open.
    return finishWrittenFile(file, path, error, kLabel, "writeBmpImg");
}
