#pragma once

#include <array>
#include <span>

#include "opengl/hw4/dev/abi/fixed_function.h"
#include "opengl/hw4/dev/programs/clip_routing.h"

namespace dev {

// The channels that a texture has, which decide what the classic modes do with it.
enum class TexelClass : u8 { INTENSITY, ALPHA, COLOR, LUMINANCE, COLOR_ALPHA, LUMINANCE_ALPHA };
constexpr u32 TEXEL_CLASS_COUNT = 6;

// The layer's codes in one byte each, so that the key stays quick to hash and compare.
template <typename Code>
class NarrowCode {
 public:
  constexpr NarrowCode(Code code = {}) : code_(static_cast<u8>(code)) {}
  constexpr operator Code() const { return static_cast<Code>(code_); }

 private:
  u8 code_;
};

struct CombineArgument {
  NarrowCode<CombineSource> source;
  NarrowCode<CombineOperand> operand;

  bool isComplement() const {
    return operand == CombineOperand::ONE_MINUS_ALPHA || operand == CombineOperand::ONE_MINUS_COLOR;
  }
  bool readsAlpha() const { return operand == CombineOperand::ALPHA || operand == CombineOperand::ONE_MINUS_ALPHA; }
};

// The colour half or the alpha half of a unit in combine mode.
struct Combiner {
  NarrowCode<CombineFunction> function;
  NarrowCode<CombineScale> scale;
  u8 argumentCount;
  std::array<CombineArgument, COMBINE_ARGUMENTS> arguments;

  std::span<const CombineArgument> usedArguments() const { return {arguments.data(), argumentCount}; }
};

struct TexEnvUnit {
  u8 target;  // a TextureTarget
  bool projective;
  bool shadow;
  bool passesOn;  // its state has no meaning, so it leaves the colour as it is
  NarrowCode<TexEnvMode> mode;
  TexelClass texels;  // in the classic modes
  Combiner rgb, alpha;

  bool combines() const { return !passesOn && mode == TexEnvMode::COMBINE; }
  bool rgbSetsAlpha() const { return rgb.function == CombineFunction::DOT3_RGBA; }
  bool isScaled() const { return rgb.scale != CombineScale::ONE || alpha.scale != CombineScale::ONE; }
};

// All that a texture-environment program depends on; what does not matter to it is zero. Environment colours and
// texture sizes are parameters, so changing them finds the same program.
struct TexEnvKey {
  bool stippled;
  bool separateSpecular;
  u8 sampledUnits;
  u8 combinedUnits;
  u8 colorOutputCount;
  ClipRouting clipRouting;
  u16 enabledClipPlanes;
  std::array<TexEnvUnit, FIXED_TEXTURE_UNITS> units;
};

TexEnvKey devBuildTexEnvKey(const DevContext& context, bool noStipple);

}  // namespace dev
