#pragma once

#include <array>

#include "opengl/hw4/dev/abi/program_records.h"
#include "opengl/hw4/dev/programs/tex_env_key.h"

namespace dev {

// Numbers the parameters of a texture-environment program. Its instructions and its values both follow this.
class TexEnvParameters {
 public:
  // Two colours and a rectangle scale for each unit, and the two constants.
  static constexpr u32 CAPACITY = 3 * FIXED_TEXTURE_UNITS + 2;

  // The channels of the constants.
  static constexpr u32 SCALE_ONE = 0, SCALE_TWO = 1;  // the scale constant has each CombineScale in its channel
  static constexpr u32 COMPLEMENT_ONE = 3;            // of the scale constant too
  static constexpr u32 HALF = 1;

  explicit TexEnvParameters(const TexEnvKey& key);

  u32 count() const { return count_; }
  u32 color(u32 unit, bool complement = false) const { return colors_[unit][complement]; }
  u32 scaleConstant() const { return scaleConstant_; }
  u32 halfConstant() const { return halfConstant_; }

  // Writes the current values, rectangle scales included, and marks them all as changed.
  void fill(const GlContext& gl, ArbFragmentProgramRecord& record) const;

 private:
  static constexpr u8 UNUSED = 0xFF;

  void reserve(u8& index) {
    if (index == UNUSED) index = count_++;
  }
  void reserveConstants(const Combiner& combiner);

  u8 count_ = 0;
  u8 scaleConstant_ = UNUSED;
  u8 halfConstant_ = UNUSED;
  std::array<std::array<u8, 2>, FIXED_TEXTURE_UNITS> colors_;  // the environment colour, and one minus it
};

}  // namespace dev
