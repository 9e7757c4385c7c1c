#pragma once

#include "norl3d/device/context/packet_words.h"
#include "norl3d/device/context/render_context.h"

namespace norl3d {

class InputUsageSet;

// What the vertex fetcher stores into one component of an element.
enum class ComponentControl : u8 {
  NOTHING = 0,
  SOURCE = 1,
  ZERO = 2,
  ONE = 3,
  VERTEX_ID = 5,
  INSTANCE_ID = 6,
  PRIMITIVE_ID = 7,
};
using ComponentControls = std::array<ComponentControl, 4>;

// What a format lacks is filled in from (0, 0, 0, 1).
ComponentControls controlsFor(SurfaceFormat format);

// Lays the elements of one vertex out for the fetcher of platforms 3 to 8, in the order in which they are added. An
// element that it cannot fetch, or one too many, fails the list with STATUS_INVALID.
class ElementList {
 public:
  // The entries must be zero.
  ElementList(const RenderContext& context, std::span<VertexElementEntry> entries)
      : context_(context), entries_(entries) {}

  void add(const VertexElement& source, const ComponentControls& controls);
  // The description of an attribute, which is noted in the layout.
  void addAttribute(u32 index, const VertexElement& element);
  // An element that the fetcher makes up without reading a buffer.
  void addGenerated(const ComponentControls& controls, SurfaceFormat format = SurfaceFormat::RGBA32_FLOAT);
  // One that is (0, 0, 0, 1).
  void addDefault();
  // One for each of a program's inputs, but for those whose description has the usage `leftOut`.
  void addProgramInputs(const InputUsageSet& inputs, DeclarationKind leftOut);
  // Platform 8: the element goes to the clipper, and not into the vertex.
  void addEdgeFlag(const VertexElement& element);

  Status status() const { return status_; }

  VertexInputLayout layout;

 private:
  const RenderContext& context_;
  std::span<VertexElementEntry> entries_;
  Status status_;
};

}  // namespace norl3d
