#pragma once

#include <array>
#include <type_traits>

#include "norl3d/core/compare_function.h"
#include "norl3d/core/raster_modes.h"
#include "norl3d/core/shader_enums.h"
#include "norl3d/core/topology.h"
#include "platform/types.h"

// All that a kernel depends on besides its token programs. The state manager fills a key, the cache hashes and compares
// its bytes, and the kernel is built from it. So keys have no padding, are a whole number of words long, and keep a
// field at its default while the kernel cannot depend on it.
namespace norl3d {

constexpr u32 MAX_KEY_VERTEX_ELEMENTS = 18;
constexpr u32 MAX_KEY_ATTRIBUTES = 34;  // that leave the vertex side
constexpr u32 MAX_KEY_PIXEL_INPUTS = 32;
constexpr u32 MAX_KEY_SAMPLERS = 16;
constexpr u32 MAX_KEY_CLIP_SETS = 8;

template <class Key>
constexpr bool IS_PLAIN_KEY = std::has_unique_object_representations_v<Key> && sizeof(Key) % sizeof(u32) == 0;

// What each component of an attribute is declared as.
struct ComponentKinds {
  std::array<DeclarationKind, 4> kinds{};

  static constexpr ComponentKinds all(DeclarationKind kind) { return {{kind, kind, kind, kind}}; }
  constexpr DeclarationKind operator[](u32 component) const { return kinds[component]; }
  constexpr bool contains(DeclarationKind kind) const {
    return kinds[0] == kind || kinds[1] == kind || kinds[2] == kind || kinds[3] == kind;
  }
  bool operator==(const ComponentKinds&) const = default;
};

// The modes that stand in for InterpolationMode::SHADE_MODE.
struct ShadeModes {
  InterpolationMode color = InterpolationMode::NONE;  // both colours, but for the secondary colour's w
  InterpolationMode fog = InterpolationMode::NONE;    // the fog factor or coordinate, and the secondary colour's w
  InterpolationMode texCoord = InterpolationMode::NONE;
  bool operator==(const ShadeModes&) const = default;
};

struct VertexKey {
  static constexpr u8 NO_ELEMENT = MAX_KEY_VERTEX_ELEMENTS;

  u32 programId = 0;

  // Either of these pushes the vertex constant register.
  bool replacesDepth = false;
  bool writesPointSize = false;  // clamps the point size and packs it into the vertex header

  // Two ways around a clipper that mishandles vertices behind the eye; at most one is set.
  bool flagsNegativeW = false;
  bool zeroesNegativeW = false;

  bool passesPrimitiveId = false;   // a later stage reads it, so it takes a row of the input and of the output
  bool writesVertexHeader = false;  // no geometry program follows

  // Without a program the vertex elements pass through.
  u8 elementCount = 0;
  u8 positionElement = NO_ELEMENT;
  u8 pointSizeElement = NO_ELEMENT;
  std::array<u8, 3> padding{};

  constexpr bool pushesVertexConstant() const { return replacesDepth || writesPointSize; }
  bool operator==(const VertexKey&) const = default;
};

struct GsKernelKey {
  u32 programId = 0;  // none: the kernel generates its program and copies the input vertices' headers
  u32 streamOutputId = 0;
  u32 vertexProgramId = 0;
  u32 pixelProgramId = 0;

  // What a generated program copies when there is no vertex program either.
  u32 enabledElements = 0;  // one bit each
  std::array<DeclarationKind, MAX_KEY_VERTEX_ELEMENTS> elementKinds{};
  u8 lastElement = 0;

  Topology inputTopology = Topology::POINT_LIST;
  Topology outputTopology = Topology::POINT_LIST;
  InterpolationMode colorShadeMode = InterpolationMode::NONE;  // FLAT takes the provoking vertex's value
  InterpolationMode texCoordShadeMode = InterpolationMode::NONE;

  bool urbOutputEnabled = false;     // the pixel stage is active, so the vertices are passed on
  bool primitiveIdInMemory = false;  // counted through a surface of its own
  bool primitiveIdInHeader = false;  // each vertex carries it behind its header rows
  bool forcesPassThrough = false;    // generate the stream-output program even without stream output
  bool writesPayloadAsPoint = false;

  bool operator==(const GsKernelKey&) const = default;
};

struct ClipKernelKey {
  struct Attribute {
    ComponentKinds kinds;
    bool interpolated = false;                         // else new vertices copy it from the first input vertex
    InterpolationMode mode = InterpolationMode::NONE;  // FLAT copies it from the provoking vertex
    bool operator==(const Attribute&) const = default;
  };

  std::array<Attribute, MAX_KEY_ATTRIBUTES> attributes{};  // in URB order, two to a row
  u8 attributeCount = 0;

  Topology topology = Topology::POINT_LIST;
  FillMode frontFillMode = FillMode::SOLID;  // decides how both faces are drawn
  FillMode backFillMode = FillMode::SOLID;
  CullMode cullMode = CullMode::BOTH;
  bool frontFaceFlip = false;
  bool screenSpacePositions = false;  // positions arrive divided by w and mapped to the viewport
  bool depthOffsetEnable = false;
  bool clipsXY = false;          // against planes 0 to 3
  bool clipsZ = false;           // against planes 4 and 5
  bool emitPlaceholder = false;  // a rejected primitive still emits one vertex
  u8 padding = 0;

  bool operator==(const ClipKernelKey&) const = default;
};

// Which pairs of barycentric planes the setup kernel adds for the pixel kernel to interpolate with.
enum class BarycentricSetup : u8 { NONE = 0, LINEAR = 1, PERSPECTIVE = 2, BOTH = 3 };

constexpr bool includes(BarycentricSetup setup, BarycentricSetup part) {
  return (static_cast<u8>(setup) & static_cast<u8>(part)) != 0;
}

struct SfKernelKey {
  struct Output {
    bool valid = false;
    ComponentKinds kinds;
    std::array<u8, 4> semanticIndices{};
    bool operator==(const Output&) const = default;
  };
  struct Input {
    bool valid = false;
    ComponentKinds kinds;
    InterpolationMode mode = InterpolationMode::NONE;
    bool operator==(const Input&) const = default;
  };

  // One bit per texture-coordinate set.
  u16 pointCoordReplace = 0;
  u16 pointCoordOrigin = 0;

  std::array<Output, MAX_KEY_ATTRIBUTES> upstreamOutputs{};  // of the stage before setup, in URB order
  std::array<Input, MAX_KEY_PIXEL_INPUTS> pixelInputs{};
  std::array<u8, MAX_KEY_PIXEL_INPUTS> inputRemap{};  // the upstream output of each pixel input
  bool inputRemapValid = false;
  bool matchesSemantics = false;  // the first 16 entries of `inputRemap` map coordinate sets instead

  PrimitiveClass primitiveClass = PrimitiveClass::POINTS;
  FillMode frontFillMode = FillMode::SOLID;
  FillMode backFillMode = FillMode::SOLID;
  ShadeModes shadeModes;
  bool color0Constant = false;  // taken from the pushed constants instead of the vertices
  bool color1Constant = false;
  bool twoSidedColor = false;

  // Copied from the pixel kernel's key.
  bool fogInputEnable = false;
  u8 fogInputIndex = 0;
  BarycentricSetup barycentricSetup = BarycentricSetup::NONE;

  bool operator==(const SfKernelKey&) const = default;
};

struct FogKey {
  bool enabled = false;
  FogMode mode = FogMode::NONE;
  FogSource source = FogSource::DEPTH;
  u8 inputIndex = 0;  // the pixel input, unused by the program, that brings the fog factor or coordinate
  u8 component = 0;

  constexpr bool readsInput() const {
    return enabled && (mode == FogMode::NONE || source == FogSource::FOG_COORDINATE);
  }
  bool operator==(const FogKey&) const = default;
};

// The samplers that need code around their messages; one bit each.
struct SamplerKey {
  u16 killPixel = 0;  // texels that match a chroma key discard their pixel
  u16 killMaskInverted = 0;
  u16 yuv = 0;  // texels are converted to RGB
  u16 yuvStandard = 0;

  constexpr bool isKillPixelSampler(u32 sampler) const { return test(killPixel, sampler); }
  constexpr bool invertsKillMask(u32 sampler) const { return test(killMaskInverted, sampler); }
  constexpr bool isYuvSampler(u32 sampler) const { return test(yuv, sampler); }
  constexpr bool getYuvStandard(u32 sampler) const { return test(yuvStandard, sampler); }
  bool operator==(const SamplerKey&) const = default;

 private:
  static constexpr bool test(u32 bits, u32 sampler) { return sampler < MAX_KEY_SAMPLERS && (bits >> sampler & 1) != 0; }
};

// The whole key of platform 8's pixel kernels, and the part that the other platforms have in common with it.
struct PixelStateKeyP8 {
  u32 programId = 0;
  SamplerKey samplers;
  ShadeModes shadeModes;
  FogKey fog;
  bool replicatesColor = false;  // a clear: one constant colour is written to every pixel
  std::array<u8, 3> padding{};

  bool operator==(const PixelStateKeyP8&) const = default;
};

struct PsKernelKey : PixelStateKeyP8 {
  // What the thread's payload holds, and what the render-target write hands back.
  bool sourceDepthInPayload = false;
  bool writesSourceDepth = false;
  bool passesDestinationDepth = false;
  bool passesStencil = false;
  bool antialiasInPayload = false;  // smooth lines; with dual-source blending the kernel applies the coverage itself
  bool passesAntialias = false;

  bool colorWriteEnable = false;
  bool dualSourceBlend = false;
  bool multipleColorOutputs = false;

  bool alphaTestEnable = false;
  bool alphaTestIsFloat = false;     // else alpha is compared as eight bits
  bool alphaTestBeyondUnit = false;  // the colour calculator would compare the floats of the target as bytes
  bool alphaTestClamps = false;      // floats compared as the colour calculator holds them, within [0, 1]
  CompareFunction alphaTestFunction = CompareFunction::ALWAYS;

  BarycentricSetup barycentricSetup = BarycentricSetup::NONE;

  // The vertex side's outputs with clip distances, and which of their components those are.
  u8 clipSetCount = 0;
  std::array<u8, MAX_KEY_CLIP_SETS> clipSetMasks{};

  // The colour calculator cannot test alpha when it gets more than one colour, nor compare it as floats for every
  // target that stores them.
  constexpr bool testsAlphaInKernel() const {
    return alphaTestEnable && (dualSourceBlend || multipleColorOutputs || alphaTestBeyondUnit);
  }
  bool operator==(const PsKernelKey&) const = default;
};

// What keeps a program's pixel kernel from being built under any state of a draw.
enum class ProgramExcess : u8 {
  NONE,
  SCRATCH_SPACE,  // its arrays need more scratch memory than the chip gives a thread, even eight pixels wide
  PIXEL_INPUTS,   // it reads more attributes than the setup unit hands a pixel
};

// What the auxiliary kernel does for the thread that calls it.
enum class AuxKernelMode : u32 { FULL_SAVE = 1, MASK_REPAIR = 2 };

static_assert(IS_PLAIN_KEY<VertexKey> && IS_PLAIN_KEY<GsKernelKey> && IS_PLAIN_KEY<ClipKernelKey>);
static_assert(IS_PLAIN_KEY<SfKernelKey> && IS_PLAIN_KEY<PixelStateKeyP8> && IS_PLAIN_KEY<PsKernelKey>);

}  // namespace norl3d
