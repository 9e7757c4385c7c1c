#pragma once

#include <optional>
#include <string>

#include "testkit/gl_layer/gl_drawing.h"

namespace testkit {

// The colour of a fragment, or nothing to discard it. Its attributes are interpolated, and its position is (x, y, z) in
// the window and 1 / w.
using Shading = std::function<std::optional<Vec4>(const GlVertex& fragment)>;

inline std::optional<Vec4> primaryColor(const GlVertex& fragment) { return fragment.color; }

// The depth of a fragment in the window, where a program writes it.
using DepthShading = std::function<float(const GlVertex& fragment)>;

// OpenGL's blend of a source colour over a destination by the context's equations and factors, with the blend colour as
// the buffer takes it: held to [0, 1] for a fixed-point buffer, as it is for a float one. The result is not held.
Vec4 blendedColor(const dev::GlContext& gl, const Vec4& constant, const Vec4& source, const Vec4& destination);

// What OpenGL's formulas say that one colour buffer of a window shows. It works in clip space, point by point, so it
// shares no step with the chip: nothing is projected, cut or set up. Both verbs follow the context's state as it is at
// the call, through the stencil and depth tests and blending, and keep the depth and stencil buffers as well as the
// colours. The colours change only where a draw buffer names this one.
class ExpectedFrame {
 public:
  // The depth buffer starts at its far end, and the stencil at 0. The place is the buffer's in Framebuffer::buffers.
  ExpectedFrame(i32 width, i32 height, const Vec4& background, u32 depthBits, u32 place);

  // The mask has GlClearBits.
  void clear(const dev::GlContext& gl, u32 mask);
  // The positions are in clip space. Under two-sided lighting, back-facing polygons take the vertices' back colours.
  // The fragments of a program that writes no colour leave the colours as they are, and only their depths and
  // stencils count.
  void draw(const dev::GlContext& gl, dev::PrimitiveMode mode, std::span<const GlVertex> vertices,
            const Shading& shading, const DepthShading& depthShading = {}, bool hasBackColors = false,
            bool writesColor = true);
  // A copy of pixels whose lower left corner goes to the raster position, in window coordinates, and is zoomed as the
  // context says. A copy of colours reads them from the source frame; one of depths reads this frame's depth buffer,
  // and its fragments take the raster colour.
  void copyPixels(const dev::GlContext& gl, const ExpectedFrame& source, const dev::Box& from, float rasterX,
                  float rasterY, u32 type, const Vec4& rasterColor);

  // As the window shows its buffer once the buffer's rows are taken in the other order: the memory stays as it was.
  void mirrorRows();
  // As the buffer shows once the colours of another buffer of the window are copied over it word for word.
  void takeColors(const ExpectedFrame& source);

  // Empty when the pixels, bottom row first and with blue in the low byte, are right. Where the colour jumps within a
  // hair of a pixel's centre, at an edge or between two texels, either side will do.
  std::string compare(std::span<const u32> pixels) const;
  // The same for the depth buffer's words, which have the stencil value above a depth of 24 bits; a buffer without
  // stencil leaves what is there unread.
  std::string compareDepthAndStencil(std::span<const u32> words, bool hasStencil = true) const;
  // What the buffer starts with.
  u32 farthestWord() const { return largestDepth_; }

 private:
  static constexpr u32 PROBES = 5;

  struct Sample {
    Vec4 color;
    u32 depth;
    u32 stencil;
  };
  struct Fragment {
    Vec4 color;
    double depth;
    bool isBackFacing;
  };
  using Probes = std::array<Sample, PROBES>;

  // A fragment that faces the front, of a point or a line, with its depth where the shading and the offset of the
  // polygon that it outlines, if any, leave it.
  static std::optional<Fragment> shaded(const dev::GlContext& gl, const GlVertex& fragment, const Shading& shading,
                                        double depthOffset);
  // OpenGL's offset of a polygon's depths where the enable of the polygon's mode is on; otherwise 0.
  double depthOffset(const dev::GlContext& gl, std::span<const GlVertex> corners, dev::GlEnableBit enable) const;
  static double withinDepthRange(const dev::GlContext& gl, double depth);

  void fill(const dev::GlContext& gl, const std::array<GlVertex, 3>& corners, bool isBackFacing, const Shading& shading,
            const DepthShading& depthShading);
  void paint(const dev::GlContext& gl, const std::function<std::optional<Fragment>(double x, double y)>& fragmentAt);
  void merge(const dev::GlContext& gl, const Fragment& fragment, Sample& sample) const;
  // The colour mask, in the channels of a draw buffer that names this frame's buffer; otherwise none.
  std::array<bool, 4> channelsWritten(const dev::GlContext& gl) const;
  u32 quantize(double depth) const;
  std::string mismatches(const std::function<bool(std::size_t index, u32 probe, const Sample&)>& matches,
                         const std::function<std::string(std::size_t index)>& describe) const;

  // In expected_points_and_lines.cpp: OpenGL's rules for points and lines, and for the outlines of polygons.
  void drawPoint(const dev::GlContext& gl, const GlVertex& vertex, const Vec4& color, const Shading& shading,
                 double depthOffset = 0);
  void drawLine(const dev::GlContext& gl, const GlVertex& from, const GlVertex& to, const std::optional<Vec4>& flat,
                const Shading& shading, double depthOffset = 0);
  void drawSmoothLine(const dev::GlContext& gl, const GlVertex& from, const GlVertex& to,
                      const std::optional<Vec4>& flat, const Shading& shading, double depthOffset);
  // The vertices or the edges of a polygon whose edge flags are set, or all of them where the faces of its primitive
  // share edges, offset as the polygon is. Flat shading has given its corners one colour.
  void drawOutline(const dev::GlContext& gl, std::span<const GlVertex> corners, bool hasEdgeFlags, bool asPoints,
                   const Shading& shading);
  // False for a mode that has no points or lines.
  bool drawPointsOrLines(const dev::GlContext& gl, dev::PrimitiveMode mode, std::span<const GlVertex> vertices,
                         const Shading& shading);

  i32 width_;
  u32 place_;
  u32 largestDepth_;
  std::vector<Probes> pixels_;          // at the centre, and around it
  std::vector<float> alphaTolerances_;  // wider where a smooth line leaves the coverage to the chip
  bool writesColor_ = true;             // by the draw under way
};

}  // namespace testkit
