#pragma once

#include <array>
#include <map>
#include <optional>
#include <span>

#include "testkit/gl_layer/arb_assembler.h"
#include "testkit/gl_layer/gl_layer.h"

namespace testkit {

class GlPrograms;

constexpr u32 CLIP_PLANES = 6;

struct GlVertex {
  Vec4 position{0, 0, 0, 1};
  Vec4 color{1, 1, 1, 1};
  std::array<Vec4, dev::FIXED_TEXTURE_UNITS> texCoords{};
  Vec4 secondaryColor{0, 0, 0, 1};
  Vec4 normal{0, 0, 1, 1};
  float fogCoordinate = 0;
  bool edgeFlag = true;
  // Only a transformed vertex has these.
  Vec4 backColor{1, 1, 1, 1}, backSecondaryColor{0, 0, 0, 1};  // of back faces under two-sided lighting
  float fogFactor = 1;
  float pointSize = 1;
  std::array<float, CLIP_PLANES> clipDistances{};
  // The generic attributes by their numbers, but for 0, which is the position.
  std::array<Vec4, dev::GENERIC_ATTRIBUTES> generic = [] {
    std::array<Vec4, dev::GENERIC_ATTRIBUTES> values;
    values.fill({0, 0, 0, 1});
    return values;
  }();
};

constexpr u32 attributeBits(std::initializer_list<u32> attributes) {
  u32 mask = 0;
  for (u32 attribute : attributes) mask |= 1u << attribute;
  return mask;
}

// The layer's verbs that draw. Once its arrays have grown, drawing again allocates nothing.
class GlDrawing final : public LayerPart {
 public:
  using Mode = dev::PrimitiveMode;

  static constexpr u32 STORE_CAPACITY = 256;
  static constexpr u32 COLORED = dev::FORMAT_Z | dev::FORMAT_W | dev::FORMAT_COLOR;
  static constexpr u32 POSITION_AND_COLOR = attributeBits({dev::ATTRIBUTE_POSITION, dev::ATTRIBUTE_COLOR});

  explicit GlDrawing(GlLayer& layer);

  // ---- Vertices that the layer has transformed, with positions in the window. They need the library to leave the
  // transformation to the layer. `drawBits` are DrawWordBits.

  void loadTransformed(std::span<const GlVertex> vertices, u32 format = COLORED);
  // An output of a GLSL vertex stage, for the vertices just loaded.
  void loadVarying(u32 attribute, std::span<const Vec4> values);
  dev::DrawResult drawRun(Mode mode, u32 first, u32 count, u32 drawBits = 0);
  dev::DrawResult drawIndexedPolygon(std::span<const u32> indices, u32 colorVertex, u32 drawBits = 0);
  dev::DrawResult drawIndexedTriangle(const std::array<u32, 3>& corners, u32 colorVertex, u32 drawBits = 0);
  dev::DrawResult drawTransformed(Mode mode, std::span<const GlVertex> vertices, u32 format = COLORED);

  // ---- Vertices as the application gives them, for the bound vertex program. Where the library leaves them to the
  // layer, `vertexStage` stands for that program; it gives clip coordinates and the distances to the user's clip
  // planes, by which the layer then clips. The layer culls only the faces that the library outlines, as it leaves the
  // rest to the chip.

  std::function<void(GlVertex&)> vertexStage;

  // An array of floats, or of bytes for the edge flags; null switches it off. The library cannot tell the
  // application's memory from a buffer object's, which the layer keeps.
  void setArray(u32 attribute, const void* data, i32 components, i32 stride);
  void setBufferArray(u32 attribute, std::span<const float> contents, i32 components);
  dev::DrawResult drawArrays(Mode mode, u32 first, u32 count);
  dev::DrawResult drawElements(Mode mode, std::span<const u32> indices);

  // Immediate mode: up to STORE_CAPACITY vertices go into the attribute stores, which replace all arrays. Texture
  // coordinates given so are the current value, which has all four: where q is not 1 the lookups are projective.
  void loadStores(std::span<const GlVertex> vertices, u32 attributes = POSITION_AND_COLOR);
  dev::DrawResult draw(Mode mode, std::span<const GlVertex> vertices, u32 attributes = POSITION_AND_COLOR);

  // Lists a primitive, to be drawn ahead of the next one of drawArrays or drawElements.
  void queue(Mode mode, u32 first, u32 count);

  // Draws that the layer makes for itself, such as the rectangle of a clear that it draws, are none of the
  // application's fragments and count for no query. The library hears of them through the query counting switch.
  template <class Draws>
  void drawForItself(Draws draws) {
    gl_.queryFlagSwitch->clear(layer_.context());
    draws();
    gl_.queryFlagSwitch->set(layer_.context());
  }

 private:
  template <typename Value>
  void loadArray(dev::VertexArrayRecord& array, u32 count, Value valueOf);
  dev::DrawResult dispatchRun(Mode mode, u32 first, u32 count, u32 drawBits);
  dev::DrawResult drawQueued(Mode lastMode, const u32* indexMap);
  // With four for each set of coordinates that the fixed-function stage works out, whose q it may change.
  u32 texCoordSizes() const;
  // What the fixed-function stage works out for a draw on the layer's path before `vertexStage` runs.
  struct FixedVertexWork {
    bool attributes = false;  // lit colours or coordinates
    bool fog = false;         // the fog coordinate, and the factors of `fogMode` if it has one
    std::optional<dev::FogModeIndex> fogMode;
  };
  FixedVertexWork fixedVertexWork() const;
  // The vertex in clip space, as the vertex stage leaves it, and then in the window.
  GlVertex fetchAndShade(u32 vertex, const FixedVertexWork& work) const;
  void moveIntoWindow(GlVertex& vertex) const;
  // Whether the face of a polygon in clip space is drawn as its outline or its corners.
  bool drawsUnfilled(std::span<const GlVertex> corners) const;
  dev::DrawResult transformQueued();
  dev::DrawResult dispatchByFace(Mode mode, std::span<const GlVertex> vertices, u32 format, bool hasBackColors);

  GlLayer& layer_;
  dev::GlContext& gl_;
  GlPrograms& programs_;

  // Transformed vertices lie in reverse order, so that a reader who skips the index map is found out.
  std::map<const dev::VertexArrayRecord*, std::vector<Vec4>> transformed_;
  std::vector<u32> reversedMap_;
  dev::VertexArrayRecord primaryColor_{}, secondaryColor_{};

  // The coordinate count of each texture coordinate array that is on, laid out as in the vertex format. The stores of
  // immediate mode hold OpenGL's current value, which has four.
  u32 arrayTexCoordSizes_ = 0;
  std::array<std::vector<float>, dev::ATTRIBUTE_COUNT> bufferObjects_;
  std::array<std::vector<Vec4>, dev::ATTRIBUTE_COUNT> ownStores_;  // while the library gives the stores no memory
  std::vector<u32> identityMap_;
  std::array<std::array<u32, 256>, 2> listWords_{};
  std::array<dev::PrimitiveList, 2> lists_{};
  dev::BatchRange batchRange_{};
};

}  // namespace testkit
