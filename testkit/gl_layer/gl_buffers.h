#pragma once

#include <optional>
#include <ostream>
#include <span>

#include "testkit/gl_layer/gl_layer.h"

namespace testkit {

// The layer's verbs on the buffers of the current drawable. Positions are OpenGL's, from the lower left corner.
class GlBuffers final : public LayerPart {
 public:
  // Keeps, from now on, each copy of pixels that the library leaves to the layer's own routine.
  explicit GlBuffers(GlLayer& layer);

  // The mask has GlClearBits. As in OpenGL, only the scissor box limits a clear.
  void clear(u32 mask);

  // A shaded copy needs the colour sum or fog, which the library's rectangle adds; a textured one the application's
  // texturing or fragment program, which only the layer's own routine runs.
  enum class Copy : u32 { PLAIN, SHADED, TEXTURED };
  // What the copied pixels' fragments go through before the per-fragment operations, in the current state. A copy
  // may ask for more than its state needs, never for less.
  Copy copyMode() const;
  // The library's two entries for glCopyPixels: the first knows only the kernel driver's blit, and leaves every other
  // copy to the layer's own routine; the second draws a textured rectangle too.
  enum class CopyEntry : u32 { BLIT_ONLY, ANY_ROUTE };
  void copyPixels(const dev::Box& from, float rasterX, float rasterY, std::optional<Copy> mode = {},
                  u32 type = dev::GL_COLOR, CopyEntry entry = CopyEntry::ANY_ROUTE);
  // A copy as the layer's own routine was asked to make it: the raster position, the source rectangle in window
  // coordinates, what is copied and what its fragments go through.
  struct LeftCopy {
    float rasterX, rasterY;
    i32 x, y, width, height;
    u32 type, mode;
    bool operator==(const LeftCopy&) const = default;
    friend void PrintTo(const LeftCopy& copy, std::ostream* out) {
      *out << "from (" << copy.x << ", " << copy.y << "), " << copy.width << " by " << copy.height << " to ("
           << copy.rasterX << ", " << copy.rasterY << "), type " << copy.type << ", mode " << copy.mode;
    }
  };
  std::optional<LeftCopy> copyLeftToLayer;  // the latest

  // The pixels of a buffer, by its place in Framebuffer::buffers, bottom row first, each in a word whatever its size:
  // the colours, or the depth with the stencil value above it. Both finish first.
  std::vector<u32> read(u32 place);
  // Those of a rectangle alone, row by row.
  std::vector<u32> read(u32 place, const dev::Box& box);
  // The pixels of a rectangle of a buffer of any size, as it stores them, bottom row first. Finishes first.
  struct StoredPixels {
    u32 pixelBytes = 0;
    std::vector<u8> bytes;

    std::span<const u8> at(std::size_t pixel) const { return std::span(bytes).subspan(pixel * pixelBytes, pixelBytes); }
  };
  StoredPixels readStored(u32 place, const dev::Box& box);
  void write(u32 place, const std::vector<u32>& pixels);

 private:
  // Each row of the rectangle, from its left pixel.
  void forEachRow(u32 place, const dev::Box& box,
                  const std::function<void(u8* row, u32 pixelBytes, std::size_t firstPixel)>& visit);
  dev::Box whole() const;

  GlLayer& layer_;
  dev::GlContext& gl_;
};

// An occlusion query of the layer. It must go before its context.
class GlQuery {
 public:
  // Throws when the library cannot make it.
  explicit GlQuery(GlLayer& layer);
  GlQuery(const GlQuery&) = delete;
  ~GlQuery();

  bool begin() { return object_->begin(layer_.context()); }
  bool end() { return object_->end(layer_.context()); }
  // Flushes, and waits for the number of pixels that passed.
  std::optional<u64> result();
  // glGetQueryObjectiv(GL_QUERY_RESULT_AVAILABLE): flushes, so that a query that the program keeps asking about ends,
  // and answers without waiting.
  bool isResultAvailable();

 private:
  GlLayer& layer_;
  dev::QueryObject* object_;
};

}  // namespace testkit
