/*
 * Brings a disparity picture into the 8-bit form used here, fills its gaps, and checks, crops and
 * samples it against a frame. Zero means unknown only to the filling step; the median behind the
 * focus lookup counts zeros like other values, so gaps should be filled before a focus is read.
 * Maps are stored row by row without padding, and the steps that change one work in place.
 */
#include "disparity_prep.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

DisparityMap toEightBit(const GrayImage& picture) {
    DisparityMap map;
    map.width = picture.width;
    map.height = picture.height;
    map.values.resize(picture.samples.size());
    uint32_t largest = 0;
    for (uint16_t s : picture.samples) {
        largest = std::max<uint32_t>(largest, s);
    }
    for (size_t i = 0; i < picture.samples.size(); ++i) {
        const uint32_t s = picture.samples[i];
        // Samples deeper than 8 bits are stretched so that the largest one present becomes 255,
        // whatever the nominal range: with a largest of 1000, 500 gives 128. An all-zero picture
        // takes the plain copy, which avoids dividing by zero.
        map.values[i] = picture.bits == 8 || largest == 0
                            ? static_cast<uint8_t>(std::min<uint32_t>(s, 255))
                            : static_cast<uint8_t>((s * 255 + largest / 2) / largest);
    }
    return map;
}

namespace {

// Fills the zero runs of one row; false when the row has no known value.
bool fillRow(uint8_t* row, int width) {
    int previousKnown = -1;
    // Runs one step past the end, so a gap touching the right edge is closed by the same code as
    // the others.
    for (int x = 0; x <= width; ++x) {
        if (x < width && row[x] == 0) {
            continue;
        }
        const int runStart = previousKnown + 1;
        if (x > runStart) {
            if (previousKnown < 0 && x == width) {
                return false;  // the whole row is unknown
            }
            uint8_t fill = 0;
            if (previousKnown < 0) {
                fill = row[x];
            } else if (x == width) {
                fill = row[previousKnown];
            } else {
                // Between two known values the smaller wins, so a gap beside a near object extends
                // the background and not the object. The row 0 0 40 0 0 90 0 becomes 40 40 40 40
                // 40 90 90.
                fill = std::min(row[previousKnown], row[x]);
            }
            std::fill(row + runStart, row + x, fill);
        }
        previousKnown = x;
    }
    return true;
}

}  // namespace

// Rows with a known value are completed first, and rows without one then copy the nearest of
// those. Returns false, with the map unchanged, if no row has a known value.
bool fillUnknown(DisparityMap* map) {
    std::vector<bool> known(static_cast<size_t>(map->height));
    bool any = false;
    for (int y = 0; y < map->height; ++y) {
        known[static_cast<size_t>(y)] = fillRow(map->values.data() + static_cast<size_t>(y) * map->width, map->width);
        any = any || known[static_cast<size_t>(y)];
    }
    if (!any) {
        return false;
    }
    for (int y = 0; y < map->height; ++y) {
        if (known[static_cast<size_t>(y)]) {
            continue;
        }
        int source = -1;
        // Ends because at least one row is known. At equal distance the row above wins, and
        // `known` is not updated, so copies come only from rows that had values of their own.
        for (int d = 1; source < 0; ++d) {
            if (y - d >= 0 && known[static_cast<size_t>(y - d)]) {
                source = y - d;
            } else if (y + d < map->height && known[static_cast<size_t>(y + d)]) {
                source = y + d;
            }
        }
        std::copy_n(map->values.begin() + static_cast<ptrdiff_t>(source) * map->width, map->width,
                    map->values.begin() + static_cast<ptrdiff_t>(y) * map->width);
    }
    return true;
}

// The window is cut at the map's borders. With an even count the upper of the two middle values is
// returned: 1, 2, 3, 4 gives 3. A window wholly outside the map gives 0.
int medianAround(const DisparityMap& map, int x, int y, int radius) {
    std::vector<uint8_t> window;
    for (int yy = std::max(0, y - radius); yy <= std::min(map.height - 1, y + radius); ++yy) {
        for (int xx = std::max(0, x - radius); xx <= std::min(map.width - 1, x + radius); ++xx) {
            window.push_back(map.values[static_cast<size_t>(yy) * map.width + xx]);
        }
    }
    if (window.empty()) {
        return 0;
    }
    std::nth_element(window.begin(), window.begin() + static_cast<ptrdiff_t>(window.size() / 2), window.end());
    return window[window.size() / 2];
}

std::string sizeMismatch(int frameWidth, int frameHeight, const DisparityMap& map) {
    // Proportional within a pixel of the disparity's own size.
    const long long crossA = static_cast<long long>(frameWidth) * map.height;
    const long long crossB = static_cast<long long>(frameHeight) * map.width;
    // Cross products compare the proportions without division. A 1000 × 667 frame with a 500 × 333
    // map gives 333000 against 333500; the difference of 500 is within the 1000 allowed.
    if (map.width > 0 && map.height > 0 && std::llabs(crossA - crossB) <= std::max(frameWidth, frameHeight)) {
        return "";
    }
    return "the disparity is " + std::to_string(map.width) + "x" + std::to_string(map.height) + " but the image is " +
           std::to_string(frameWidth) + "x" + std::to_string(frameHeight) +
           ": it must have the image's size or proportions";
}

// Keeps the top-left part. The new size must not exceed the old one in either direction, as the
// rows are copied without a check.
void cropTo(DisparityMap* map, int width, int height) {
    if (width == map->width && height == map->height) {
        return;
    }
    std::vector<uint8_t> kept(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        std::copy_n(map->values.begin() + static_cast<ptrdiff_t>(y) * map->width, width,
                    kept.begin() + static_cast<ptrdiff_t>(y) * width);
    }
    map->width = width;
    map->height = height;
    map->values.swap(kept);
}

int focusAt(const DisparityMap& map, int frameWidth, int frameHeight, int x, int y) {
    const int dx = static_cast<int>(static_cast<long long>(x) * map.width / frameWidth);
    const int dy = static_cast<int>(static_cast<long long>(y) * map.height / frameHeight);
    // The median over at least 9 × 9 values keeps a single stray value from setting the focus. The
    // window grows with the map: a shorter side of 1000 gives radius 10.
    return medianAround(map, dx, dy, std::max(4, std::min(map.width, map.height) / 100));
}
