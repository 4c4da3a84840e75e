// The disparity (or depth) picture made ready for the library: 8-bit
// samples, unknown pixels filled, and the focus value picked from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_files.h"

struct DisparityMap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> values;
};

// 8-bit pictures as they are; 16-bit ones scaled so that their largest
// sample becomes 255 (an all-zero picture stays zero).
DisparityMap toEightBit(const GrayImage& picture);

// Zero marks an unknown disparity (an occlusion, as in stereo ground truth).
// Each run of zeros in a row takes the smaller of the known values at its two
// ends, that is the farther surface, which is what an occlusion hides behind;
// a row without any known value takes the nearest row that has one. False
// when no pixel is known at all.
bool fillUnknown(DisparityMap* map);

// Median of the values in the square of half-size `radius` around (x, y),
// clipped to the map.
int medianAround(const DisparityMap& map, int x, int y, int radius);

// The focus for frame pixel (x, y), which must lie inside the frame: the
// median around the matching map pixel, over a square that grows with the map.
int focusAt(const DisparityMap& map, int frameWidth, int frameHeight, int x, int y);

// The disparity must show the frame's scene: the same size or the same
// proportions (within one pixel). Empty when it does, else the reason.
std::string sizeMismatch(int frameWidth, int frameHeight, const DisparityMap& map);

// Keeps the top-left width × height part.
void cropTo(DisparityMap* map, int width, int height);
