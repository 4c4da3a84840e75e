// Moving tensor data between layouts.
#pragma once

#include "tensor_desc.h"

namespace knrt {

// Copies every element of `src` (laid out per srcDesc) to `dst` (per dstDesc).
// The caller has checked that both have the same shape and storage type.
void copyElements(const TensorDesc& srcDesc, const void* src, const TensorDesc& dstDesc, void* dst);

}  // namespace knrt
