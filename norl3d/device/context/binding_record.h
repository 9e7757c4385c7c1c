#pragma once

#include "norl3d/device/context/state_descriptions.h"
#include "norl3d/device/resource.h"
#include "norl3d/mlib/flags.h"

namespace norl3d {

// What has changed in a binding record since the last validation. The bits of one kind follow the order of the stages.
enum class BindingChange : u64 {
  VERTEX_SHADER = 1ull << 1,
  GEOMETRY_SHADER = 1ull << 2,
  PIXEL_SHADER = 1ull << 3,
  VS_SAMPLERS = 1ull << 4,
  GS_SAMPLERS = 1ull << 5,
  PS_SAMPLERS = 1ull << 6,
  VS_VIEWS = 1ull << 7,
  GS_VIEWS = 1ull << 8,
  PS_VIEWS = 1ull << 9,
  RENDER_TARGETS = 1ull << 10,
  DEPTH_STENCIL_VIEW = 1ull << 11,
  VS_CONSTANT_BUFFERS = 1ull << 12,
  GS_CONSTANT_BUFFERS = 1ull << 13,
  PS_CONSTANT_BUFFERS = 1ull << 14,
  VERTEX_BUFFER_VIEWS = 1ull << 15,
  INDEX_BUFFER_VIEW = 1ull << 16,
  AUX_VIEWS = 1ull << 17,
  TOPOLOGY = 1ull << 18,
  FRONT_FACE_WINDING = 1ull << 19,
  FRONT_FILL_MODE = 1ull << 20,
  BACK_FILL_MODE = 1ull << 21,
  CULL_MODE = 1ull << 22,
  POINT_SIZE_RANGE = 1ull << 23,
  VERTEX_ELEMENTS = 1ull << 24,
  INDEX_STREAM = 1ull << 25,
  INDEX_FORMAT = 1ull << 26,
  INDEX_STREAM_OFFSET = 1ull << 27,
  INDEX_CUT = 1ull << 28,
  VERTEX_STREAMS = 1ull << 29,
  VERTEX_STREAM_STRIDES = 1ull << 30,
  VERTEX_STREAM_OFFSETS = 1ull << 31,

  STREAM_OUTPUT_DECLARATION = 1ull << 32,
  STREAM_OUTPUT_TARGETS = 1ull << 33,
  STREAM_OUTPUT_OFFSETS = 1ull << 34,
  ATTRIBUTE_MAP = 1ull << 35,
  BLEND_STATE = 1ull << 36,
  DEPTH_STENCIL_STATE = 1ull << 37,
  RASTERIZER_STATE = 1ull << 38,

  ALL = ~0ull,
};
using BindingChanges = Flags<BindingChange>;

// The ways of binding a resource, as kept in its `boundRoles` and `pendingRoles`.
enum class BindingRole : u32 {
  VS_VIEW = 1u << 0,
  GS_VIEW = 1u << 1,
  PS_VIEW = 1u << 2,
  VS_CONSTANT_BUFFER = 1u << 3,
  GS_CONSTANT_BUFFER = 1u << 4,
  PS_CONSTANT_BUFFER = 1u << 5,
  RENDER_TARGET = 1u << 6,
  DEPTH_STENCIL = 1u << 7,
  VERTEX_BUFFER = 1u << 8,
  INDEX_BUFFER = 1u << 9,
  AUX_VIEW = 1u << 10,
  STREAM_OUTPUT = GS_VIEW,
};

// The bit of `stage` in a run of per-stage bits, given the vertex stage's.
template <typename Bit>
constexpr Bit forStage(Bit vertexBit, ShaderStage stage) {
  return static_cast<Bit>(valueOf(vertexBit) << valueOf(stage));
}

constexpr u32 ALL_VERTEX_STREAMS = (1u << MAX_VERTEX_STREAMS) - 1;

// What validation has learnt from the vertex elements that it programmed.
struct VertexInputLayout {
  u32 elementCount = 0;  // hardware elements, among them those that the library adds
  u32 lastElement = 0;   // the last description that is fetched
  std::array<u32, MAX_VERTEX_STREAMS> streamBytes{};
  u32 vertexBytes = 0;  // fetched from all streams together
  u32 inputBytes = 0;   // that a vertex takes on the chip
  bool hasPointSize = false;
  bool hasTexCoord = false;
  bool hasPrimitiveId = false;   // known only without a program on the vertex side
  bool hasVertexHeader = false;  // the same
};

// The part of a state shadow that names objects. A handle holds no reference: the context's pools own the objects.
struct BindingRecord {
  static constexpr i32 NO_ELEMENT = -1;

  Handle vertexShader = NO_HANDLE;
  Handle geometryShader = NO_HANDLE;
  Handle pixelShader = NO_HANDLE;
  PerStage<std::array<Handle, MAX_SAMPLERS>> samplers{};
  PerStage<std::array<Handle, MAX_SHADER_VIEWS>> shaderViews{};
  PerStage<std::array<Handle, MAX_CONSTANT_BUFFERS>> constantBuffers{};
  std::array<Handle, MAX_RENDER_TARGETS> renderTargets{};
  Handle depthStencilView = NO_HANDLE;
  std::array<Handle, MAX_AUX_VIEWS> auxViews{};
  Handle contextBufferView = NO_HANDLE;  // 16 bytes in which a geometry kernel counts primitive ids

  Handle streamOutputDeclaration = NO_HANDLE;
  std::array<Handle, MAX_STREAM_OUTPUT_TARGETS> streamOutputTargets{};
  std::array<Handle, MAX_STREAM_OUTPUT_TARGETS> streamOutputCounters{};  // vertices written to each target
  std::array<u32, MAX_STREAM_OUTPUT_TARGETS> streamOutputOffsets{};
  Handle streamOutputStatisticsView = NO_HANDLE;  // platforms 3, 4 and 6, whose geometry kernels keep the statistics
  Handle vertexStreamCounter = NO_HANDLE;         // the counters of the vertex stream that was set last

  Handle blendState = NO_HANDLE;
  Handle depthStencilState = NO_HANDLE;
  Handle rasterizerState = NO_HANDLE;
  BlendDescription blendDescription;                // platform 8, while no blend state is bound
  DepthStencilDescription depthStencilDescription;  // the same

  Topology primitiveTopology = Topology::POINT_LIST;
  Winding frontFaceWinding = Winding::COUNTER_CLOCKWISE;
  FillMode frontFillMode = FillMode::SOLID;
  FillMode backFillMode = FillMode::SOLID;
  CullMode cullMode = CullMode::NONE;
  float pointSizeMin = 0.0f;
  float pointSizeMax = 0.0f;

  std::array<VertexElement, MAX_VERTEX_ELEMENTS> vertexElements{};
  i32 edgeFlagElement = NO_ELEMENT;
  VertexInputLayout vertexInput;

  // A bound view takes the place of the stream.
  Handle indexBufferView = NO_HANDLE;
  RefPtr<Resource> indexStream;
  SurfaceFormat indexFormat = SurfaceFormat::UNKNOWN;
  u32 indexStreamOffset = 0;
  bool indexCutEnable = false;

  std::array<Handle, MAX_VERTEX_STREAMS> vertexBufferViews{};
  std::array<RefPtr<Resource>, MAX_VERTEX_STREAMS> vertexStreams;
  std::array<u32, MAX_VERTEX_STREAMS> vertexStreamStrides{};
  std::array<u32, MAX_VERTEX_STREAMS> vertexStreamOffsets{};
  bool vertexStreamFlag = false;  // the next emission must invalidate the vertex cache

  bool matchesTexCoordSemantics = false;  // setStateFlagE: pixel inputs find their coordinate set through the unit map
  bool usesAttributeMap = false;          // setVertexStateFlag
  std::array<u32, MAX_MAPPED_ATTRIBUTES> vertexAttributeMap = identityMap<MAX_MAPPED_ATTRIBUTES>();

  BindingChanges bindingChanges;
  u32 vertexBufferChangeBits = ALL_VERTEX_STREAMS;  // one for each stream
};

}  // namespace norl3d
