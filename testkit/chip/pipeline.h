#pragma once

#include <memory>

#include "testkit/batch/vertex_fetch.h"
#include "testkit/chip/output_merger.h"
#include "testkit/chip/pixel_mode.h"
#include "testkit/chip/rasterizer.h"
#include "testkit/chip/surface.h"

namespace testkit {

// What the chip has been through, for a test to make sure that a scene took the path that it is about.
struct ChipActivity {
  u32 draws = 0;
  u32 shadedVertices = 0;   // by a vertex kernel
  u32 geometryObjects = 0;  // handed to a geometry kernel
  u32 clippedObjects = 0;   // neither accepted nor rejected whole
  u32 triangles = 0;        // with pixels; a rectangle counts as one
  u32 pixels = 0;           // written
};

struct AlphaTest {
  ChipCompare function = ChipCompare::ALWAYS;
  bool comparesFloats = false;  // or else bytes
  u32 reference = 0;
};

// The units of one platform, as the packets have set them up for one draw. All that the platforms share is the Chip's.
class Pipeline {
 public:
  virtual ~Pipeline() = default;

  // Takes a primitive through the vertex and geometry stages, and gives the runs that leave them.
  virtual std::vector<AssembledPrimitive> processVertices(TopologyCode topology,
                                                          std::span<const FetchedVertex> vertices) = 0;
  // What is left of one object, all of which is shaded before the next one is clipped.
  virtual std::vector<AssembledPrimitive> clip(const AssembledPrimitive& object) = 0;
  // (x/w, y/w, z/w, 1/w) of a vertex that has been through the clipper.
  virtual WindowPosition positionOf(const UrbVertex& vertex) const = 0;
  // The width of a point that takes it from its vertex, not from the state.
  virtual float pointWidthOf(const UrbVertex& point) const = 0;
  virtual RasterState rasterState() const = 0;
  // Sets the object up, and gives four pixels for each of its blocks; or none while the pixel unit runs no kernel.
  virtual std::vector<ShadedPixel> shade(const RasterizedObject& object) = 0;
  virtual AlphaTest alphaTest() const = 0;
  virtual MergerState mergerState() const = 0;
  virtual PixelControl pixelControl() const = 0;
  // Whether the pixel unit's statistics are on, so that the depth counter counts the samples that pass the stencil and
  // depth tests.
  virtual bool countsPixels() const = 0;
  // The surface of a binding-table entry, with the write masks of the pixel's target of this number.
  virtual Surface renderTarget(u32 bindingIndex, u32 number) const = 0;
};

std::unique_ptr<Pipeline> createPipelineP3467(CommandParser& parser, ChipActivity& activity);
std::unique_ptr<Pipeline> createPipelineP8(CommandParser& parser, ChipActivity& activity);

}  // namespace testkit
