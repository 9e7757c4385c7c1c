#pragma once

#include <array>
#include <span>

#include "norl3d/core/surface_format.h"
#include "norl3d/device/sampler_desc.h"
#include "opengl/hw4/dev/abi/context_value_chain.h"
#include "opengl/hw4/dev/abi/escape.h"
#include "opengl/hw4/dev/abi/layout.h"
#include "opengl/hw4/dev/abi/pixel_format.h"

namespace dev {

class BufferStorage;

// How a texture image is stored. The OpenGL layer keeps a pointer to one in every image and reports its bit sizes.
struct TextureFormatDescriptor {
  ABI_FIELD(0, u32, baseFormat);
  ABI_FIELD(4, u32, compressedFormat);  // 0 when uncompressed
  ABI_FIELD(8, u32, componentType);
  ABI_GAP(12, 16);
  ABI_ARRAY(16, u32, colorBits, 4);
  ABI_FIELD(32, u32, luminanceBits);
  ABI_FIELD(36, u32, intensityBits);
  ABI_FIELD(40, u32, depthBits);
  ABI_FIELD(44, FormatId, formatId);
  ABI_FIELD(48, norl3d::SurfaceFormat, surfaceFormat);
  ABI_GAP(52, 56);

  bool isDepth() const { return formatId == FormatId::DEPTH16 || formatId == FormatId::DEPTH24; }
};

// Where the texels of one image lie. The rows of a compressed image are rows of blocks.
struct ImageLayout {
  ABI_FIELD(0, u64, address);
  ABI_FIELD(8, u32, rowPitch);
  ABI_FIELD(12, u32, slicePitch);
  ABI_FIELD(16, u32*, sliceOffsets);
  ABI_FIELD(24, u32, sliceCount);

  u8* bytes() const { return reinterpret_cast<u8*>(address); }
  u8* slice(u32 z) const { return bytes() + sliceOffsets[z]; }
};

// One mipmap level of one face.
struct TextureLevel {
  ABI_FIELD(0, u32, index);
  ABI_FIELD(4, u32, width);
  ABI_FIELD(8, u32, height);
  ABI_FIELD(12, u32, depth);
  ABI_FIELD(16, u32, unitsPerRow);  // a unit is a texel, or one column of a compressed block
  ABI_FIELD(20, u32, rowCount);
  ABI_FIELD(24, u32, levelCount);  // from this level down
  ABI_FIELD(28, u32, border);
  ABI_FIELD(32, u32, internalFormat);
  ABI_GAP(36, 48);
  ABI_FIELD(48, const TextureFormatDescriptor*, format);
  ABI_FIELD(56, ImageLayout, systemCopy);
  ABI_FIELD(88, ImageLayout, storage);  // its address is an offset in the kernel storage, except during an access
  ABI_FIELD(120, ImageLayout*, data);   // one of the two above, or null while the level has no texels
  ABI_FIELD(128, ImageLayout, uploadScratch);
  ABI_GAP(160, 184);
  ABI_FIELD(184, i32, accessCount);
  ABI_FIELD(188, u32, busyToken);
};
static_assert(sizeof(TextureLevel) == 192);

struct TextureFace {
  ABI_FIELD(0, u32, residentMask);  // the levels that live in the kernel storage
  ABI_FIELD(4, u32, storableMask);  // the levels that fit it
  ABI_GAP(8, 16);
  ABI_FIELD(16, TextureLevel**, levels);  // MAX_TEXTURE_LEVELS of them
};

// A link of the process's chain of textures, which runs from the lowest priority to the highest.
struct ResidencyNode {
  ABI_FIELD(0, ResidencyNode*, next);
  ABI_FIELD(8, ResidencyNode*, previous);
  ABI_FIELD(16, u32, pinned);  // non-zero: never evicted
  ABI_FIELD(20, u8, isSentinel);
};

enum class TextureTarget : u32 { ONE_D = 0, TWO_D = 1, RECTANGLE = 2, VOLUME = 3, CUBE = 4 };
enum class WrapIndex : u32 { CLAMP, REPEAT, CLAMP_TO_EDGE, CLAMP_TO_BORDER, MIRRORED_REPEAT, MIRROR_CLAMP };

enum class FilterIndex : u32 {
  NEAREST,
  LINEAR,
  NEAREST_MIPMAP_NEAREST,
  LINEAR_MIPMAP_NEAREST,
  NEAREST_MIPMAP_LINEAR,
  LINEAR_MIPMAP_LINEAR,
};

enum class CompareIndex : u32 { NEVER, LESS, EQUAL, LESS_EQUAL, GREATER, NOT_EQUAL, GREATER_EQUAL, ALWAYS };

struct StorageSize {
  u32 width, height, depth, internalFormat;
  bool operator==(const StorageSize&) const = default;
};

using AddressModes = std::array<norl3d::AddressMode, 3>;

struct TextureObject {
  ABI_FIELD(0, ResidencyNode, residency);
  ABI_FIELD(24, u32, storageGeneration);
  ABI_GAP(28, 32);
  ABI_ARRAY(32, TextureFace, faces, CUBE_FACES);
  ABI_FIELD(176, u32, faceCount);
  ABI_GAP(180, 216);
  ABI_FIELD(216, TextureTarget, target);
  ABI_ARRAY(220, WrapIndex, wrap, 3);
  ABI_FIELD(232, FilterIndex, minFilter);
  ABI_FIELD(236, FilterIndex, magFilter);
  ABI_GAP(240, 244);
  ABI_ARRAY(244, float, borderColor, 4);
  ABI_FIELD(260, float, priority);
  ABI_FIELD(264, float, minLod);
  ABI_FIELD(268, float, maxLod);
  ABI_FIELD(272, i32, baseLevel);
  ABI_FIELD(276, i32, maxLevel);
  ABI_FIELD(280, float, lodBias);
  ABI_FIELD(284, float, maxAnisotropy);
  ABI_GAP(288, 292);
  ABI_FIELD(292, u32, depthTextureMode);
  ABI_FIELD(296, u32, compareMode);
  ABI_FIELD(300, CompareIndex, compareFunction);
  ABI_FIELD(304, u32, paletteInternalFormat);
  ABI_FIELD(308, u32, paletteEntryCount);
  ABI_FIELD(312, const TextureFormatDescriptor*, paletteFormat);
  ABI_GAP(320, 384);
  ABI_FIELD(384, u8*, paletteData);  // the context's default palette while empty
  ABI_FIELD(392, i32, palettePitch);
  ABI_GAP(396, 448);
  ABI_FIELD(448, u32, neededLevels);
  ABI_FIELD(452, u32, viewsValid);
  ABI_FIELD(456, float, lastLevel);
  ABI_FIELD(460, u32, storageWidth);  // what new storage is created with
  ABI_FIELD(464, u32, storageHeight);
  ABI_FIELD(468, u32, storageDepth);
  ABI_FIELD(472, u32, wantedWidth);
  ABI_FIELD(476, u32, wantedHeight);
  ABI_FIELD(480, u32, internalFormat);
  ABI_GAP(484, 496);
  ABI_FIELD(496, u8, isBufferBacked);  // its storage is neither saved nor restored around a display change
  ABI_FIELD(497, u8, isRenderTarget);
  ABI_GAP(498, 504);
  ABI_FIELD(504, BufferStorage*, storage);
  ABI_FIELD(512, StorageSize, createdSize);
  ABI_GAP(528, 529);
  ABI_FIELD(529, u8, layoutFlag);
  ABI_GAP(530, 536);
  ABI_FIELD(536, AddressModes, addressModes);
  ABI_GAP(548, 552);
  ABI_ARRAY(552, void*, layerBlocks, 2);  // freed with the device's part of the texture
  ABI_FIELD(568, u32, deviceFlags);
  ABI_FIELD(576, ContextValueChain, views);
  ABI_FIELD(608, ContextValueChain, samplers);
  ABI_GAP(640, 648);
  ABI_FIELD(648, u32, initialized);

  std::span<TextureFace> usedFaces() { return {faces, faceCount}; }
  std::span<const TextureFace> usedFaces() const { return {faces, faceCount}; }
  // Null when the base level lies beyond the levels, or its record has no image format: the texture is then
  // incomplete, and nothing of it may be read by its base level.
  TextureLevel* findBaseLevel() const {
    if (baseLevel < 0 || baseLevel >= static_cast<i32>(MAX_TEXTURE_LEVELS) || !faces[0].levels) return nullptr;
    TextureLevel* level = faces[0].levels[baseLevel];
    return level && level->format ? level : nullptr;
  }
};
static_assert(sizeof(TextureObject) == 656);

}  // namespace dev
