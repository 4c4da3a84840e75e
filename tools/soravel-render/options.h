// Command line of soravel-render.
#pragma once

#include <string>

struct Options {
    std::string image;
    std::string disparity;
    std::string depth;
    std::string out;
    std::string compare;
    std::string config;
    std::string replay;
    std::string dumpDir;
    int rawWidth = 0;  // --size: the image is a raw 4:2:0 frame
    int rawHeight = 0;
    bool nv12 = false;  // raw frame layout; NV21 unless asked or named *.nv12
    bool focusGiven = false;
    int focus = 0;
    bool focusAtGiven = false;
    int focusX = 0;
    int focusY = 0;
    float blur = 0.0f;
    bool timing = false;
    bool help = false;
    int logLevel = 1;
};

// Default degree of blur.
constexpr float kDefaultBlur = 120.0f;

// False with one message for a command line that cannot be run.
bool parseOptions(int argc, char** argv, Options* options, std::string* error);
const char* helpText();
