// Debug dumps of a frame: the input images and a parameter document before
// the frame, the output image after it. Dumps never change a result: every
// failure is only logged by the operation that failed.
#pragma once

#include <string>

#include "algo/sorv_handle.h"
#include "soravel.h"

class JsonWriter;

// The camera frame in place, the disparity repacked, and the parameters as
// the host passed them; all named by the handle's current frame number.
void dumpInputs(const SorvHandle& handle, const SorvProcessParams& params);
// The output image, repacked unless the camera frame's stride says otherwise.
void dumpOutput(const SorvHandle& handle, const SorvProcessParams& params);

// Writes img into the handle's dump folder under imageName; returns the full
// path whether or not the write succeeded.
std::string dumpImage(const SorvHandle& handle, const char* imageName, const yenoImage& img);
// Writes the document into the handle's dump folder under name; returns the full path.
std::string dumpJson(const SorvHandle& handle, const char* name, const JsonWriter& writer);
