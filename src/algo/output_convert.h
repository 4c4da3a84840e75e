// The frame's last step before the host's image: the image-up result, 16-bit
// three-channel samples of the standard quantisation, back to 8-bit RGB.
#pragma once

#include <cstdint>

#include "algo/output_convert_focus.h"
#include "common/worker_pool.h"
#include "imageup/tensor_resize.h"
#include "soravel.h"

// Converts src16 (0x4001 signed, or 0x1004 unsigned with zeroPoint) into dst8
// ("R8G8B8", at least src16's size) on the pool, in bands of rows; the
// dequantised value (q - zeroPoint) * scale in [-1, 1] maps to [0, 255]. Any
// other pair of formats, or an image without pixels, is left alone.
void convertOutput(WorkerPool* pool, const yenoImage& src16, yenoImage& dst8, double scale, int32_t zeroPoint);

// The frame's tail in one pass on the pool, writing the host's rows directly:
// result (0x4001, or 0x1004 with zeroPoint) resized to side x side as
// resizeTensor resizes, converted as convertOutput converts, and the top-left
// part of that 8-bit image copied into host: rows [0, min(host height, side)),
// min(host stride, 3 x side) bytes of each; host's format is not examined.
// Nothing is written when the resize cannot be planned. 0, 3 for another
// result format or a host image without pixels, else the resize's status.
// With detail and map, the frame's in-focus detail is put back (map is built
// for the frame first, its status returned on failure); without, the rows
// are as described. With kept, the resize is planned there, so that a frame
// of the sizes and quantisation of the last one plans nothing anew.
int32_t writeOutputTail(WorkerPool* pool, const yenoImage& result, int32_t side, yenoImage& host, double scale,
                        int32_t zeroPoint, const InFocusDetail* detail = nullptr, InFocusMap* map = nullptr,
                        TensorRowResize* kept = nullptr);
