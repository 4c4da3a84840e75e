// Rectangle with exclusive right and bottom edges.
#pragma once

#include <cstdint>

struct yenoRect {
    int32_t left;
    int32_t top;
    int32_t right;   // exclusive
    int32_t bottom;  // exclusive
};
