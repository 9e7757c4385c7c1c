#pragma once

#include <array>
#include <optional>
#include <vector>

#include "norl3d/core/shader_enums.h"
#include "norl3d/core/swizzle.h"
#include "opengl/hw4/dev/abi/arb_stream.h"
#include "opengl/hw4/dev/abi/texture_object.h"

// The instructions of a parsed ARB program, decoded.
namespace dev {

// A source or a destination. The first uses the swizzle and the negation, the second the write mask.
struct ArbOperand {
  arb::RegisterKind kind = arb::RegisterKind::NONE;
  u32 index = 0;
  norl3d::Swizzle swizzle;
  bool negate = false;
  norl3d::ChannelMask writeMask = norl3d::MASK_XYZW;

  // A selector that names no channel makes an operand of no kind.
  static ArbOperand decodeSource(u32 word);
  static ArbOperand decodeDestination(u32 word);
  u32 encodeSource() const;
  u32 encodeDestination() const;

  constexpr bool is(arb::RegisterKind wantedKind, u32 wantedIndex) const {
    return kind == wantedKind && index == wantedIndex;
  }

  [[nodiscard]] constexpr ArbOperand swizzled(norl3d::Swizzle outer) const {
    return {kind, index, swizzle.then(outer), negate, writeMask};
  }
  [[nodiscard]] constexpr ArbOperand channel(u32 which) const { return swizzled(norl3d::Swizzle::replicate(which)); }
  [[nodiscard]] constexpr ArbOperand operator-() const { return {kind, index, swizzle, !negate, writeMask}; }
  [[nodiscard]] constexpr ArbOperand masked(norl3d::ChannelMask mask) const {
    return {kind, index, swizzle, negate, mask};
  }
};

namespace arb {
constexpr ArbOperand output(u32 index) { return {RegisterKind::OUTPUT, index}; }
constexpr ArbOperand temporary(u32 index) { return {RegisterKind::TEMPORARY, index}; }
constexpr ArbOperand parameter(u32 index) { return {RegisterKind::PARAMETER, index}; }
constexpr ArbOperand attribute(u32 index) { return {RegisterKind::ATTRIBUTE, index}; }
}  // namespace arb

// The operations of both stages, which number them differently.
// clang-format off
enum class ArbOperation : u8 {
  ABS, ADD, ARL, CMP, COS, DP3, DP4, DPH, DST, EX2, EXP, FLR, FRC, KIL, LG2, LIT, LOG, LRP,
  MAD, MAX, MIN, MOV, MUL, POW, RCP, RSQ, SCS, SGE, SIN, SLT, SUB, SWZ, TEX, TXB, TXP, XPD,
};
// clang-format on

struct ArbInstruction {
  ArbOperation operation;
  bool saturate = false;
  ArbOperand destination;
  std::array<ArbOperand, 3> sources;  // those that the operation lacks are of no kind

  std::optional<ArbOperand> address;                   // of a MOV that reads a parameter array
  std::array<i32, norl3d::CHANNEL_COUNT> selectors{};  // of SWZ
  u32 unit = 0;                                        // of a sample
  TextureTarget target{};
};

// A header with an opcode that the stage lacks is a word on its own, and is skipped.
std::vector<ArbInstruction> devDecodeArbStream(const u32* stream, norl3d::ShaderStage stage);

}  // namespace dev
