// The benchmark's fixed scenes: the shipped Aloe photograph with its
// disparity, and synthetic ones whose ground truth is known by construction.
#pragma once

#include <string>
#include <vector>

#include "disparity_prep.h"
#include "image_files.h"

enum class SceneKind {
    Photo,       // overall and per-region figures
    NearSquare,  // a blurred square in front of a sharp background: spill and corners
    FarSquare,   // a sharp square in front of a blurred background
    Points,      // small clipped highlights and a bright diffuse patch on a dark far background
    InFocus,     // everything in focus: the result should be the input
    Texture,     // a uniform texture at one small radius: detail kept
};

struct Scene {
    std::string name;
    SceneKind kind = SceneKind::Photo;
    RgbImage picture;        // what the camera saw (even size)
    DisparityMap disparity;  // disparity, or depth with isDepth
    bool isDepth = false;
    int focus = 0;
    float blur = 0.0f;
    // Synthetic squares: the square and its mean colour; the background
    // alone (NearSquare) for the share of the square's colour.
    int squareX0 = 0, squareY0 = 0, squareX1 = 0, squareY1 = 0;
    float squareColour[3] = {0, 0, 0};
    RgbImage background;
    // Points: centres of the highlights and the diffuse patch.
    std::vector<std::pair<int, int>> points;
    int patchX0 = 0, patchY0 = 0, patchX1 = 0, patchY1 = 0;
};

// Every scene of the set, in the order of the report; false with a message
// when the sample files cannot be read.
bool makeScenes(const std::string& sampleDir, std::vector<Scene>* scenes, std::string* error);
