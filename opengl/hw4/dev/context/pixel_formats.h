#pragma once

#include "opengl/hw4/dev/abi/pixel_format.h"

namespace dev {

// Both answer the number of formats and, given a record, fill `size` bytes of it for the format `index`, counted
// from 1. They answer 0 for an index that is not this library's, and on a display of neither 16 nor 32 bits.
u32 devDescribePixelFormatOwn(void* unused, void* deviceContext, i32 index, i32 size, PixelFormatRecord* out);
// Counts the display's own formats in, and adds the floating-point ones after them.
u32 devDescribePixelFormatMerged(void* unused, void* deviceContext, i32 index, i32 size, PixelFormatRecord* out);

}  // namespace dev
