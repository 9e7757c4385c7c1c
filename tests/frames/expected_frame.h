#pragma once

#include <optional>
#include <string>

#include "testkit/gl_layer/gl_drawing.h"

namespace testkit {

// The colour of a fragment, or nothing to discard it. Its attributes are interpolated, and its position is (x, y, z) in
// the window and 1 / w.
using Shading = std::function<std::optional<Vec4>(const GlVertex& fragment)>;

inline std::optional<Vec4> primaryColor(const GlVertex& fragment) { return fragment.color; }

// What OpenGL's formulas say that a window shows. It works in clip space, point by point, so it shares no step with the
// chip: nothing is projected, cut or set up. Both verbs follow the context's state as it is at the call.
class ExpectedFrame {
 public:
  ExpectedFrame(i32 width, i32 height, const Vec4& background);

  void clear(const dev::GlContext& gl);
  // The positions are in clip space.
  void draw(const dev::GlContext& gl, dev::PrimitiveMode mode, std::span<const GlVertex> vertices,
            const Shading& shading);

  // Empty when the pixels, bottom row first and with blue in the low byte, are right. Where the colour jumps within a
  // hair of a pixel's centre, at an edge or between two texels, either side will do.
  std::string compare(std::span<const u32> pixels) const;

 private:
  static constexpr u32 PROBES = 5;

  void paint(const dev::GlContext& gl, const std::function<std::optional<Vec4>(double x, double y)>& colorAt);

  i32 width_;
  std::vector<std::array<Vec4, PROBES>> pixels_;  // at the centre, and around it
};

}  // namespace testkit
