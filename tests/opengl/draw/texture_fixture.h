#pragma once

#include "norl3d/device/context/surface_state.h"
#include "testkit/gl_layer/gl_drawing.h"
#include "testkit/gl_layer/gl_textures.h"
#include "testkit/gl_layer/test_layer.h"
#include "testkit/support/seeds.h"

namespace testkit {

inline Bytes randomBytes(Random& random, std::size_t count) {
  Bytes bytes(count);
  for (u8& byte : bytes) byte = static_cast<u8>(random.next());
  return bytes;
}

// What the chip finds on the first sampled unit at a draw.
struct Sampled {
  Words surface, sampler, borderColor;

  explicit Sampled(KernelDriver& kernel) {
    constexpr u32 FIRST_TEXTURE = 1;
    const HeapReader heaps = kernel.heaps();
    surface = heaps.surface(Unit::PS, FIRST_TEXTURE);
    sampler = heaps.sampler(Unit::PS, 0);
    borderColor = heaps.borderColor(Unit::PS, 0);
  }

  u32 address() const { return norl3d::surface::ADDRESS.get(surface); }
};

// One image as it lies in kernel memory, all its slices or its one face, without padding.
inline Bytes imageBytes(const Allocation& memory, const dev::TextureLevel& level, u32 face = 0) {
  Bytes bytes;
  for (u32 slice = 0; slice < level.depth; ++slice) {
    const Allocation::Image& image = memory.image(level.index, face + slice);
    for (u32 row = 0; row < image.rows; ++row) {
      const auto first = memory.bytes.begin() + image.offset + row * memory.pitch;
      bytes.insert(bytes.end(), first, first + image.rowBytes);
    }
  }
  return bytes;
}

inline void drawTextured(GlLayer& layer) {
  const GlVertex corners[] = {{.position = {2, 2, 0, 1}}, {.position = {20, 2, 0, 1}}, {.position = {2, 20, 0, 1}}};
  layer.part<GlDrawing>().drawTransformed(dev::PrimitiveMode::TRIANGLES, corners,
                                          GlDrawing::COLORED | dev::texCoordField(0, 3));
}

// A context whose textures are at hand. Its tests look at what the library makes of a texture, with images or without,
// so the layer hands each unit over as it is bound, complete or not.
struct TextureLayer : TestLayer {
  explicit TextureLayer(const TestSetup& setup = {}) : TestLayer(setup) { textures.replacesMissingTextures = false; }

  GlTextures& textures = part<GlTextures>();
  Random random{1};

  // Gives the image new texels, and answers them.
  Bytes fill(GlTexture& texture, ImageId image = {}) {
    const Bytes texels = randomBytes(random, textures.byteCount(texture, image));
    textures.load(texture, texels, image);
    return texels;
  }

  // Draws with the texture in this context or another, and finishes. Nothing when the draw does not reach the chip.
  std::optional<Sampled> sample(GlTexture& texture, GlLayer* other = nullptr) {
    GlLayer& layer = other ? *other : *this;
    std::optional<Sampled> sampled;
    layer.finish();
    kernel.onDraw = [&](const Packet&) { sampled.emplace(kernel); };
    layer.part<GlTextures>().bind(0, &texture);
    drawTextured(layer);
    layer.finish();
    kernel.onDraw = nullptr;
    return sampled;
  }

  // The image as a draw finds it.
  Bytes sampledBytes(GlTexture& texture, ImageId image = {}, GlLayer* other = nullptr) {
    return imageBytes(kernel.memory.at(sample(texture, other).value().address()), texture.level(image), image.face);
  }

  std::size_t storageCount() const { return kernel.memory.count(Allocation::Kind::TEXTURE); }
};

}  // namespace testkit
