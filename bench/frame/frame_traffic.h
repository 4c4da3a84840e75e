// The bytes each section of a frame must read and write: the inputs it
// needs once and the results it must leave, whatever working images the
// code keeps on the way. A section's floor is these bytes at the copy rate
// the machine reaches; the ratio of its time to that floor is how far it is
// from what memory allows.
//
// Counted: the host's NV21 frame and disparity read, the padded colour and
// disparity written (conversion and padding); the rows of the padded images
// that a bilinear shrink touches (at most two per output row) and the small
// render-size tensors; the rows the shrinks to the levels' sizes touch, read
// once for all levels (the largest level's share: one pass can make them
// all); per image-up level the level's colour, disparity and background
// images written (the mask takes the blur radii row by row, so their level
// image is not counted) and the lower level read for the background, the
// fusion mask, per tile the tile's inputs read and its
// tensors written and its result read, the level's result written once and
// read again by the merge with the mask and the lower level it up-samples;
// the part of the last level's result that the host's frame covers read and
// the host's RGB image written by the tail. The constant spot plane is
// counted once per frame.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One level as the image-up stage plans it (its verbose "multiple:" line).
struct LevelGeometry {
    int multiple = 0;
    int blockNum = 0;  // tiles per side
    int width = 0;     // working area
    int height = 0;
};

struct FrameGeometry {
    int width = 0;  // the host's frame
    int height = 0;
    int dispWidth = 0;
    int dispHeight = 0;
    std::vector<LevelGeometry> levels;
};

namespace traffic {

constexpr double kRender = 256.0;  // render network side
constexpr double kTile = 512.0;    // image-up network tile side
constexpr double kRgb8 = 3.0;      // bytes per pixel of the 8-bit colour images
constexpr double kRgb16 = 6.0;     // of the 16-bit colour images and tensors

// Source rows a bilinear shrink (or enlargement) to dstRows touches.
inline double touchedRows(double srcRows, double dstRows) { return std::min(srcRows, 2.0 * dstRows); }

}  // namespace traffic

// Essential bytes by section key ("init", "iuAlgo.process/resize#2", ...); a
// stage's entry holds the sum of its parts.
inline std::map<std::string, double> essentialBytes(const FrameGeometry& g) {
    using namespace traffic;
    const double w = g.width;
    const double h = g.height;
    const double m = std::max(w, h);
    const double d = std::max(g.dispWidth, g.dispHeight);
    const double render = kRender * kRender;
    std::map<std::string, double> bytes;
    bytes["init"] = 1.5 * w * h + static_cast<double>(g.dispWidth) * g.dispHeight + kRgb8 * m * m + d * d;
    bytes["arAlgo.process/scatterDilImg"] = 2.0 * render + 2.0 * render;
    // Shrinks of the padded images; the colour, defocus, spot and blur-radius
    // tensors written; the network's result read and kept.
    bytes["arAlgo.process"] = touchedRows(m, kRender) * m * kRgb8 + touchedRows(d, kRender) * d +
                              render * (kRgb16 + 2.0 + 2.0 + 2.0) + render * kRgb16 * 2.0 +
                              bytes["arAlgo.process/scatterDilImg"];
    double imageUp = 0.0;
    double lowerArea = 0.0;
    double levelRows = 0.0;
    for (const LevelGeometry& l : g.levels) {
        levelRows = std::max(levelRows, static_cast<double>(l.height));
    }
    const double frameShrinks = touchedRows(m, levelRows) * m * kRgb8 + touchedRows(d, levelRows) * d;
    for (size_t i = 0; i < g.levels.size(); ++i) {
        const LevelGeometry& l = g.levels[i];
        const std::string n = "#" + std::to_string(i + 1);
        const double area = static_cast<double>(l.width) * l.height;
        const double tiles = static_cast<double>(l.blockNum) * l.blockNum;
        const double tile = kTile * kTile;
        const double lower = i == 0 ? render * kRgb16 : lowerArea * kRgb16;
        const double resize = (i == 0 ? frameShrinks : 0.0) + render * 2.0 + lower + area * (kRgb8 + 1.0) +
                              area / 4.0 * kRgb16;
        const double mask = area * 2.0 + area;
        const double tileInputs = tile * (kRgb8 + 1.0) + tile / 4.0 * kRgb16;
        const double tileTensors = tile * (kRgb16 + 2.0) + tile / 4.0 * kRgb16;
        const double spot = i == 0 ? tile * 2.0 : 0.0;
        const double process = tiles * (tileInputs + tileTensors + tile * kRgb16) + area * kRgb16 + spot;
        const double merge = area * (kRgb16 + 1.0) + lower + area * kRgb16;
        bytes["iuAlgo.process/allocate" + n] = 0.0;
        bytes["iuAlgo.process/resize" + n] = resize;
        bytes["iuAlgo.process/FusionMask" + n] = mask;
        bytes["iuAlgo.process/process" + n] = process;
        bytes["iuAlgo.process/merge" + n] = merge;
        imageUp += resize + mask + process + merge;
        lowerArea = area;
    }
    bytes["iuAlgo.process"] = imageUp;
    // The tail enlarges the last level to m x m and keeps the host's w x h of it.
    bytes["ext"] = lowerArea * (w / m) * (h / m) * kRgb16 + w * h * kRgb8;
    return bytes;
}

// The whole frame's essential bytes: the stages' sums and the driver's own.
inline double frameEssentialBytes(const std::map<std::string, double>& bytes) {
    double total = 0.0;
    for (const auto& [key, value] : bytes) {
        if (key.find('/') == std::string::npos) {
            total += value;
        }
    }
    return total;
}
