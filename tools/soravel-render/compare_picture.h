// The comparison picture: input, disparity and result side by side, each
// scaled to one panel size and labelled with the built-in font.
#pragma once

#include <string>
#include <vector>

#include "disparity_prep.h"
#include "image_files.h"

struct Panel {
    const RgbImage* image;
    std::string label;
};

// Panels of the first panel's proportions, the longer side at most
// maxPanelSide (never enlarged beyond the first panel's size).
RgbImage comparePicture(const std::vector<Panel>& panels, int maxPanelSide);

// Grey picture of the disparity, stretched from its smallest to its largest value.
RgbImage disparityPicture(const DisparityMap& map);
