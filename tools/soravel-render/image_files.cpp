/*
 * Turns picture files into packed RGB or single-channel samples, and writes RGB pictures as PNG or
 * JPEG. A read loads the whole file into memory, picks a decoder from its first bytes and not from
 * its name, and checks the claimed size before allocating pixels. The decode functions work on
 * bytes in memory and give a bare reason, to which the path-based readers add the file name.
 * libjpeg and libpng report errors by jumping back to a setjmp point in the function that called
 * them, so objects with destructors are created before that point. When a decode fails, the output
 * picture may already have a new size or partial pixels, so it must be ignored.
 */
#include "image_files.h"

#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// unique_ptr skips the deleter for null, so a failed fopen is harmless. The result of fclose is
// dropped here, which is why writePicture closes its file by hand.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A dot before the last slash belongs to a folder: "shots.v2/frame" gives an empty extension,
// "a/Pic.JPG" gives "jpg".
std::string lowerExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// Other stands for whatever has no known signature, which for grey pictures means a raw plane.
enum class Kind { Jpeg, Png, Bmp, Other };

// Pictures beyond these are refused before their pixels are allocated: a
// header can claim any size.
constexpr uint32_t kMaxPictureSide = 32760;
// 134217728 pixels: 12000x11000 passes with 132000000, 12000x12000 is refused with 144000000,
// although both sides are within the side limit.
constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 27;

// The 64-bit parameters keep the product exact for sides read from 32-bit header fields. Zero
// passes, so a decoder that must refuse it tests for it itself.
bool usableSize(uint64_t width, uint64_t height) {
    return width <= kMaxPictureSide && height <= kMaxPictureSide && width * height <= kMaxPicturePixels;
}

// Each length test precedes the byte access it guards, so empty and very short files end up as
// Other.
Kind sniff(const std::vector<uint8_t>& b) {
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
        return Kind::Jpeg;
    }
    if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
        return Kind::Png;
    }
    if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') {
        return Kind::Bmp;
    }
    return Kind::Other;
}

// ---- JPEG ----

struct JpegError {
    // The base must stay the first member: libjpeg hands back a pointer to it, and jpegErrorExit
    // casts that to the whole struct.
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which ends the process. It must not return to the library,
// so it stores the message and jumps back into the function that made the call.
void jpegErrorExit(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, err->message);
    std::longjmp(err->jump, 1);
}

// The decoder state lives outside the function that sets the jump point, so
// that the jump skips no destructor.
bool decodeJpeg(const std::vector<uint8_t>& bytes, RgbImage* image, std::string* why) {
    jpeg_decompress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = jpegErrorExit;
    err.message[0] = '\0';
    // Returns 0 when the jump point is set and 1 when an error jumps back. It is set before the
    // first decoder call, since creating the decoder can already raise an error.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        *why = err.message;
        return false;
    }
    jpeg_create_decompress(&info);
    // The library reads straight from this buffer without copying it, so the bytes must stay
    // unchanged until decoding ends.
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    if (!usableSize(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        *why = "JPEG of an unusable size";
        return false;
    }
    // Has to come after the header is read, which sets a default, and before decompression starts.
    // Without it a grey JPEG would yield one byte per pixel, while the buffer below is laid out
    // for three.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    image->width = static_cast<int>(info.output_width);
    image->height = static_cast<int>(info.output_height);
    image->pixels.resize(static_cast<size_t>(image->width) * image->height * 3);
    // The library advances output_scanline as rows are delivered, so the loop needs no counter of
    // its own. For a width of 100, row 2 starts at byte 600.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image->pixels.data() + static_cast<size_t>(info.output_scanline) * image->width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Writes to an open file that stays the caller's to close. The pixels must hold width * height * 3
// bytes, because rows are addressed without a check.
bool encodeJpeg(FILE* f, const RgbImage& image, std::string* why) {
    jpeg_compress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = jpegErrorExit;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        *why = err.message;
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, f);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first; they also set a
    // quality, so the wanted quality comes after.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 92, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg's row type is not const, though compression only reads the samples.
        JSAMPROW row = const_cast<uint8_t*>(image.pixels.data()) +
                       static_cast<size_t>(info.next_scanline) * image.width * 3;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// ---- PNG ----

struct PngSource {
    // Borrowed from decodePng's caller; the offset is the position of the next unread byte.
    const std::vector<uint8_t>* bytes;
    size_t offset;
};

// libpng expects exactly the requested number of bytes. A short file goes to png_error, which does
// not return, so the copy never reads past the end.
void pngReadBytes(png_structp png, png_bytep out, png_size_t count) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (src->offset + count > src->bytes->size()) {
        png_error(png, "file ends early");
    }
    std::memcpy(out, src->bytes->data() + src->offset, count);
    src->offset += count;
}

// A plain array needs no destructor and no allocation while an error is being handled; longer
// messages are cut to 255 characters.
struct PngMessage {
    char text[256];
};

// Copies the text before jumping, as the message may not outlive the library call that raised it.
// Like the JPEG handler it must not return.
void pngError(png_structp png, png_const_charp message) {
    auto* m = static_cast<PngMessage*>(png_get_error_ptr(png));
    std::snprintf(m->text, sizeof m->text, "%s", message);
    png_longjmp(png, 1);
}

// Left empty so that libpng does not print its warnings to stderr; a file that only causes
// warnings still decodes.
void pngWarning(png_structp, png_const_charp) {}

// Decoded PNG: 8-bit RGB when `colour`, otherwise grey of the file's depth
// (8 or 16 bits); a grey request refuses colour files.
bool decodePng(const std::vector<uint8_t>& bytes, bool colour, int* width, int* height, int* bits,
               std::vector<uint8_t>* data, std::string* why) {
    PngMessage message{};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, pngError, pngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // Covers both failed creations: the destroy call accepts a null png, and frees it when only
    // the info struct is missing.
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        *why = "out of memory";
        return false;
    }
    PngSource src{&bytes, 0};
    // Declared ahead of the jump point so that an error jump does not skip its destructor.
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        *why = message.text;
        return false;
    }
    png_set_read_fn(png, &src, pngReadBytes);
    png_read_info(png, info);
    if (!usableSize(png_get_image_width(png, info), png_get_image_height(png, info))) {
        png_destroy_read_struct(&png, &info, nullptr);
        *why = "PNG of an unusable size";
        return false;
    }
    const int type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool greyFile = (type & PNG_COLOR_MASK_COLOR) == 0;
    // Palette files carry the colour bit in their type, so they are refused here even if their
    // entries are all grey.
    if (!colour && !greyFile) {
        png_destroy_read_struct(&png, &info, nullptr);
        *why = "a disparity or depth picture must be grey, not colour";
        return false;
    }
    // Palette entries become RGB, grey samples of 1, 2 or 4 bits are scaled up to 8 (a 4-bit 7
    // becomes 119), and transparency becomes an alpha channel, which the next call drops again.
    png_set_expand(png);
    png_set_strip_alpha(png);
    if (colour) {
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        *bits = 8;
    } else {
        *bits = depth == 16 ? 16 : 8;
        // PNG stores the high byte first. After the swap the sample 0x1234 lies as 34 12, the
        // order in which decodeGrayPicture puts 16-bit samples together.
        if (depth == 16) {
            png_set_swap(png);  // samples in host order
        }
    }
    // Applies the conversions requested above to the info struct. Without it the row size below
    // would still describe the file's own layout and the buffer could be too small.
    png_read_update_info(png, info);
    *width = static_cast<int>(png_get_image_width(png, info));
    *height = static_cast<int>(png_get_image_height(png, info));
    const size_t rowBytes = png_get_rowbytes(png, info);
    data->resize(rowBytes * static_cast<size_t>(*height));
    // png_read_image takes pointers to all rows at once, as interlaced files fill them in several
    // passes. The data must not be resized once these pointers are taken.
    rows.resize(static_cast<size_t>(*height));
    for (int y = 0; y < *height; ++y) {
        rows[static_cast<size_t>(y)] = data->data() + rowBytes * static_cast<size_t>(y);
    }
    png_read_image(png, rows.data());
    // Reads on to the end of the file, so damage after the pixels also makes the decode fail.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool encodePng(FILE* f, const RgbImage& image, std::string* why) {
    PngMessage message{};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, pngError, pngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        *why = "out of memory";
        return false;
    }
    // Sized before the jump point, so its memory is released on the error path too.
    std::vector<png_bytep> rows(static_cast<size_t>(image.height));
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *why = message.text;
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        // The cast drops const for libpng's row type; the pixels are only read.
        rows[static_cast<size_t>(y)] =
            const_cast<png_bytep>(image.pixels.data() + static_cast<size_t>(y) * image.width * 3);
    }
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---- BMP ----

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    // Low byte first: 36 04 00 00 gives 0x436 = 1078. The caller must make sure that four bytes
    // exist at the position.
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Uncompressed BMP of 8 (palette) or 24 bits: `channels` 1 gives the palette
// entries' grey value (their green), 3 gives R, G, B.
bool decodeBmp(const std::vector<uint8_t>& b, int channels, int* width, int* height, std::vector<uint8_t>* data,
               std::string* why) {
    // The 14-byte file header plus the 40-byte info header; with these present, the fixed offsets
    // read below are in range.
    if (b.size() < 54) {
        *why = "not a complete BMP header";
        return false;
    }
    const uint32_t offBits = le32(b, 10);
    const uint32_t infoSize = le32(b, 14);
    const int32_t w = static_cast<int32_t>(le32(b, 18));
    const int32_t hSigned = static_cast<int32_t>(le32(b, 22));
    const int bitCount = le16(b, 28);
    const uint32_t compression = le32(b, 30);
    // The signs are tested before the casts to unsigned, and INT32_MIN is excluded because its
    // absolute value does not fit an int.
    if (infoSize < 40 || w <= 0 || hSigned == 0 || hSigned == INT32_MIN ||
        !usableSize(static_cast<uint32_t>(w), static_cast<uint32_t>(std::abs(hSigned)))) {
        *why = "BMP header of an unusable size";
        return false;
    }
    const bool wantGrey = channels == 1;
    if ((wantGrey && bitCount != 8) || (!wantGrey && bitCount != 24) || (compression != 0 && compression != 3) ||
        (bitCount == 24 && compression != 0)) {
        *why = wantGrey ? "BMP must hold 8-bit samples with a palette" : "BMP must hold 24-bit colour";
        return false;
    }
    const int h = std::abs(hSigned);
    // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 * 4 = 16
    // bytes for 15 bytes of samples.
    const size_t rowBytes = (static_cast<size_t>(bitCount) * w + 31) / 32 * 4;
    // The offset is compared first so that the subtraction cannot wrap around. Passing this test
    // is what keeps the row reads below inside the file.
    if (offBits > b.size() || rowBytes * h > b.size() - offBits) {
        *why = "BMP pixel rows end early";
        return false;
    }
    uint8_t palette[256];
    // Starts as the identity, so an index without an entry in the file keeps its own value.
    for (int i = 0; i < 256; ++i) {
        palette[i] = static_cast<uint8_t>(i);
    }
    if (wantGrey) {
        const size_t paletteAt = 14 + static_cast<size_t>(infoSize);
        // The entries are counted from the gap between header and pixels: offset 1078 with a
        // 40-byte info header gives (1078 - 54) / 4 = 256. A pixel offset at or before the palette
        // position gives none.
        const size_t entries = std::min<size_t>(256, paletteAt < offBits ? (offBits - paletteAt) / 4 : 0);
        for (size_t i = 0; i < entries; ++i) {
            palette[i] = b[paletteAt + i * 4 + 1];
        }
    }
    *width = w;
    *height = h;
    data->resize(static_cast<size_t>(w) * h * channels);
    for (int y = 0; y < h; ++y) {
        const int fileRow = hSigned > 0 ? h - 1 - y : y;  // positive height: bottom row first
        const uint8_t* src = b.data() + offBits + rowBytes * fileRow;
        uint8_t* dst = data->data() + static_cast<size_t>(y) * w * channels;
        for (int x = 0; x < w; ++x) {
            if (wantGrey) {
                dst[x] = palette[src[x]];
            } else {
                // BMP stores blue first, so the outer two bytes trade places.
                dst[x * 3] = src[x * 3 + 2];
                dst[x * 3 + 1] = src[x * 3 + 1];
                dst[x * 3 + 2] = src[x * 3];
            }
        }
    }
    return true;
}

}  // namespace

// Replaces the old contents of the vector. An empty file counts as a success with no bytes, and
// after a read error the part read so far remains.
bool readFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        *error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    bytes->clear();
    uint8_t chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
        bytes->insert(bytes->end(), chunk, chunk + n);
    }
    // fread returns 0 both at the end of the file and on an error; only this test tells them
    // apart.
    if (std::ferror(f.get())) {
        *error = "cannot read '" + path + "'";
        return false;
    }
    return true;
}

bool decodeColourPicture(const std::vector<uint8_t>& bytes, RgbImage* image, std::string* why) {
    switch (sniff(bytes)) {
        case Kind::Jpeg:
            return decodeJpeg(bytes, image, why);
        case Kind::Png: {
            // decodePng needs a place for the depth, but colour output has 8 bits in any case, so
            // the value is dropped.
            int bits = 8;
            return decodePng(bytes, true, &image->width, &image->height, &bits, &image->pixels, why);
        }
        default:
            *why = "neither JPEG nor PNG (raw frames need --size)";
            return false;
    }
}

bool decodeColourBmp(const std::vector<uint8_t>& bytes, RgbImage* image, std::string* why) {
    if (sniff(bytes) != Kind::Bmp) {
        *why = "not a BMP file";
        return false;
    }
    return decodeBmp(bytes, 3, &image->width, &image->height, &image->pixels, why);
}

// The raw size matters only when no signature is found; PNG and BMP use the size in their own
// header.
bool decodeGrayPicture(const std::vector<uint8_t>& bytes, int rawWidth, int rawHeight, GrayImage* image,
                       std::string* why) {
    std::vector<uint8_t> data;
    bool ok = false;
    switch (sniff(bytes)) {
        case Kind::Png:
            ok = decodePng(bytes, false, &image->width, &image->height, &image->bits, &data, why);
            break;
        case Kind::Bmp:
            image->bits = 8;
            ok = decodeBmp(bytes, 1, &image->width, &image->height, &data, why);
            break;
        case Kind::Jpeg:
            *why = "JPEG would alter the values; use PNG, BMP or raw";
            break;
        case Kind::Other: {
            // A missing or negative size becomes 0 and is refused, so the casts never see a
            // negative number.
            const size_t pixels = rawWidth > 0 && rawHeight > 0
                                      ? static_cast<size_t>(rawWidth) * static_cast<size_t>(rawHeight)
                                      : 0;
            if (pixels == 0) {
                *why = "not PNG or BMP, and a raw file needs the frame size";
            } else if (bytes.size() == pixels || bytes.size() == 2 * pixels) {
                image->width = rawWidth;
                image->height = rawHeight;
                // The byte count alone decides the depth: for 640x480, 307200 bytes are 8-bit
                // samples and 614400 are 16-bit.
                image->bits = bytes.size() == pixels ? 8 : 16;
                data = bytes;
                ok = true;
            } else {
                *why = "raw file of " + std::to_string(bytes.size()) + " bytes, expected " + std::to_string(pixels) +
                       " (8-bit) or " + std::to_string(2 * pixels) + " (16-bit) for " + std::to_string(rawWidth) +
                       "x" + std::to_string(rawHeight);
            }
            break;
        }
    }
    if (!ok) {
        return false;
    }
    const size_t count = static_cast<size_t>(image->width) * image->height;
    image->samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        // Both depths end up in 16-bit samples without scaling; an 8-bit 200 stays 200, and the
        // bytes 34 12 become 0x1234.
        image->samples[i] = image->bits == 16 ? static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8) : data[i];
    }
    return true;
}

namespace {

// Reads the file and decodes it with `decode`; a failure names the file.
template <typename Decode>
bool readPicture(const std::string& path, std::string* error, Decode decode) {
    std::vector<uint8_t> bytes;
    if (!readFileBytes(path, &bytes, error)) {
        return false;
    }
    std::string why;
    // The decoder knows no path and gives a bare reason, which is wrapped here; readFileBytes has
    // already named the file itself.
    if (!decode(bytes, &why)) {
        *error = "cannot decode '" + path + "': " + why;
        return false;
    }
    return true;
}

}  // namespace

bool readColourPicture(const std::string& path, RgbImage* image, std::string* error) {
    return readPicture(path, error, [&](const std::vector<uint8_t>& b, std::string* why) {
        return decodeColourPicture(b, image, why);
    });
}

bool readColourBmp(const std::string& path, RgbImage* image, std::string* error) {
    return readPicture(path, error,
                       [&](const std::vector<uint8_t>& b, std::string* why) { return decodeColourBmp(b, image, why); });
}

bool readGrayPicture(const std::string& path, int rawWidth, int rawHeight, GrayImage* image, std::string* error) {
    return readPicture(path, error, [&](const std::vector<uint8_t>& b, std::string* why) {
        return decodeGrayPicture(b, rawWidth, rawHeight, image, why);
    });
}

bool isWritablePictureName(const std::string& path) {
    const std::string ext = lowerExtension(path);
    return ext == "png" || ext == "jpg" || ext == "jpeg";
}

// Encodes straight into the target file, so an existing picture is replaced as soon as the file is
// opened.
bool writePicture(const std::string& path, const RgbImage& image, std::string* error) {
    // Checked before fopen, which would otherwise cut an existing file to nothing for a name that
    // is refused anyway.
    if (!isWritablePictureName(path)) {
        *error = "'" + path + "': the file name must end in .png, .jpg or .jpeg";
        return false;
    }
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        *error = "cannot create '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::string why;
    // Cleared so that a value left by an earlier call is not reported as the cause of a failed
    // write.
    errno = 0;
    bool ok = lowerExtension(path) == "png" ? encodePng(f.get(), image, &why) : encodeJpeg(f.get(), image, &why);
    // Buffered bytes may meet a full disk only when flushed, so an encoder's success is not
    // enough.
    ok = ok && std::fflush(f.get()) == 0 && std::ferror(f.get()) == 0;
    // release() hands the file over so that it is not closed twice. fclose stands on the left so
    // that it runs even when encoding failed, and its own failure counts.
    ok = std::fclose(f.release()) == 0 && ok;
    // A write the system refused names its reason; the encoders' own words
    // only say that a write failed.
    if (!ok && errno != 0) {
        why = std::strerror(errno);
    }
    if (!ok) {
        // No empty or cut picture is left behind (a device named like one is not removed).
        struct stat info {};
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            std::remove(path.c_str());
        }
        *error = "cannot write '" + path + "': " + why;
        return false;
    }
    return true;
}
