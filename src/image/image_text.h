// One-line texts of image records and rectangles for log messages (at most 127
// characters).
#pragma once

#include <string>

#include "image/yeno_rect.h"
#include "soravel.h"

// "wid %4d hei %4d str %4d dat %p fmt %s"
std::string imageToString(const yenoImage& img);
// "ltrd %4d %4d %4d %4d w %4d h %4d"
std::string rectToString(const yenoRect& rect);
