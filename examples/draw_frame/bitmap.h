#pragma once

#include <span>

#include "platform/types.h"

// Writes a BMP file. The pixels come bottom row first, with blue in the low byte. Throws when it cannot.
void writeBitmap(const char* path, u32 width, std::span<const u32> pixels);
