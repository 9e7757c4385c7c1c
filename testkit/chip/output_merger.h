#pragma once

#include <optional>

#include "testkit/batch/chip_state.h"
#include "testkit/chip/compare_code.h"
#include "testkit/chip/surface.h"

namespace testkit {

// The codes of the colour calculator, which the model reads with its own tables.
enum class ChipStencilOp : u32 {
  KEEP,
  ZERO,
  REPLACE,
  INCREMENT_SATURATE,
  DECREMENT_SATURATE,
  INCREMENT,
  DECREMENT,
  INVERT
};
enum class ChipBlendFunction : u32 { ADD, SUBTRACT, REVERSE_SUBTRACT, MINIMUM, MAXIMUM };
// What the colour calculator holds a target's colours to where it clamps them: [0, 1], [-1, 1], or what the target's
// format can hold, which for floats is anything.
enum class ChipClampRange : u32 { UNSIGNED_NORMALIZED, SIGNED_NORMALIZED, TARGET_FORMAT };

struct ChipStencilFace {
  ChipCompare function = ChipCompare::ALWAYS;
  ChipStencilOp fail = ChipStencilOp::KEEP;
  ChipStencilOp depthFail = ChipStencilOp::KEEP;
  ChipStencilOp pass = ChipStencilOp::KEEP;
  u32 reference = 0;
  u32 testMask = 0xFF;
  u32 writeMask = 0xFF;
};

// A factor is a code of five bits: the quantity in the low four, and "one minus" in the fifth.
struct BlendEquation {
  ChipBlendFunction function = ChipBlendFunction::ADD;
  u32 source = 0;
  u32 destination = 0;
};

struct BlendState {
  bool enabled = false;
  ChipClampRange clampRange = ChipClampRange::UNSIGNED_NORMALIZED;
  BlendEquation color;
  std::optional<BlendEquation> alpha;  // none: alpha blends as the colour does
  std::optional<LogicOp> logicOp;      // where one is on
};

// The polygon offset of filled objects. The constant counts steps of the depth buffer.
struct DepthOffset {
  float constant = 0;
  float scale = 0;
  float clamp = 0;  // 0 for none
};

// What the colour calculator does after the pixel kernel, as the packets and records of one draw set it up.
struct MergerState {
  bool depthTest = false;
  bool depthWrite = false;
  ChipCompare depthFunction = ChipCompare::ALWAYS;
  bool stencilTest = false;
  bool stencilWrite = false;
  bool twoSidedStencil = false;
  std::array<ChipStencilFace, 2> stencil;  // front, back
  std::array<float, 2> depthRange{0, 1};
  std::optional<DepthOffset> depthOffset;
  Color constantColor{};
  std::vector<BlendState> blends;  // by render target; one for all where there is only one
  // Platforms 3 to 7 blend in floats or in fixed point as the colour calculator's format bit says, whatever the
  // target stores; platform 8 blends as each target stores.
  std::optional<bool> blendsFloats;
  // Whether the colour calculator holds each target's colour to its range as it takes it in, before the alpha test and
  // blending, and what blending leaves of it. Without blending the colour passes through, so either clamps it.
  bool clampsBeforeBlending = false;
  bool clampsAfterBlending = false;
};

// Read with field tables of the model's own from the packets and records of the draw.
MergerState mergerStateP3467(const ChipState& chip, const HeapReader& heaps);
MergerState mergerStateP8(const HeapReader& heaps);

// The depth and stencil buffer that the depth-buffer packet names, for the time of one draw, in linear, X-tiled or
// Y-tiled memory.
class DepthBuffer {
 public:
  DepthBuffer(const ChipState& chip, CommandParser& memory);

  bool isNull() const { return isNull_; }
  bool hasStencil() const;
  // The depth as the buffer keeps it.
  u32 quantize(double depth) const;
  // The float that the buffer keeps as the depth so many of its steps away, held within what it can keep.
  float offsetDepth(float depth, double steps) const;
  u32 depthAt(u32 x, u32 y) const;
  u32 stencilAt(u32 x, u32 y) const;
  void write(u32 x, u32 y, std::optional<u32> depth, std::optional<u32> stencil) const;
  // The smallest step of the buffer's depth near this one.
  double resolution(double depth) const;

 private:
  std::span<u8> bytesAt(u32 x, u32 y) const;
  u32 wordAt(u32 x, u32 y) const;

  bool isNull_ = true;
  u32 format_ = 0;
  std::span<u8> image_;
  ChipTiling tiling_ = ChipTiling::LINEAR;
  u32 pitch_ = 0;
  u32 width_ = 0;
  u32 height_ = 0;
};

// One pixel that has come out of the pixel kernel and through the alpha test.
struct MergedPixel {
  u32 x = 0, y = 0;
  double depth = 0;
  bool backFacing = false;
};

// The stencil test, the depth test and their writes, and blending, for the pixels of one draw.
class OutputMerger {
 public:
  OutputMerger(MergerState state, DepthBuffer depth) : state_(std::move(state)), depth_(std::move(depth)) {}

  const MergerState& state() const { return state_; }
  // Runs the tests and their writes; true when the colours are to be written.
  bool test(const MergedPixel& pixel) const;
  // The kernel's colour for a target as the colour calculator takes it in, held to the target's range where it clamps
  // before blending.
  Color takenIn(u32 target, const Color& kernelColor, bool storesFloats) const;
  // What goes into a target at a place, from the colour taken in and what the target holds, held to the target's range
  // where the colour calculator clamps after blending. A target of fixed-point channels holds the colour and the result
  // to [0, 1]; one of floats holds neither.
  Color blend(u32 target, const Color& source, const Color& destination, bool storesFloats = false) const;
  // What the colour calculator writes where it does not blend.
  Color passedThrough(u32 target, const Color& source, bool storesFloats) const;
  bool blends(u32 target) const;
  // What combines the colour with the target's in place of blending. The model does not say which of the two wins where
  // both are on.
  std::optional<LogicOp> logicOp(u32 target) const;
  double resolution(double depth) const { return depth_.isNull() ? 0 : depth_.resolution(depth); }
  float offsetDepth(float depth, double steps) const { return depth_.offsetDepth(depth, steps); }

 private:
  const BlendState& blendOf(u32 target) const;
  Color clamped(u32 target, const Color& color, bool storesFloats) const;

  MergerState state_;
  DepthBuffer depth_;
};

}  // namespace testkit
