#pragma once

#include <span>

#include "testkit/chip/surface.h"

namespace testkit {

// The S3TC codings of a block of 4x4 texels. DXT1 keeps two colours and a 2-bit index for each texel in 8 bytes; DXT3
// adds 8 bytes of 4-bit alphas in front, DXT5 8 bytes of two alphas and a 3-bit index for each texel. Where a DXT1
// block's first colour is not above its second, it has three colours and black; black is transparent where the format
// keeps alpha.
enum class BlockCoding : u32 { DXT1_OPAQUE, DXT1, DXT3, DXT5 };

u32 blockBytesOf(BlockCoding coding);

// The texel at column x and row y of a block, both below 4. The two colours widen from 5, 6 and 5 bits to 8 by
// repeating their high bits, and the colours and alphas between them are exact blends of those 8-bit values.
Color decodeBlockTexel(BlockCoding coding, std::span<const u8> block, u32 x, u32 y);

}  // namespace testkit
