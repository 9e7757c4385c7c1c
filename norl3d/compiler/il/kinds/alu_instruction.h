#pragma once

#include "norl3d/compiler/il/il_instruction.h"

namespace norl3d {

// _I: the last operand is immediate 0. In a multiply-add a x b + c, the two letters say which of b and c are
// immediates and which registers. The immediate forms cannot be predicated; the flag source of a select chooses.
enum class AluOpcode : u8 {
  MOV_I = 0,
  FTOI,
  ITOF,
  FTOU,
  UTOF,
  INEG,  // an integer move: only the source modifier negates
  FMOV,
  FCOS,
  FEXP2,
  FFRC,
  FLOG2,
  FRCP,
  FRND_NE,
  FRND_NI,
  FRND_PI,
  FRND_Z,
  FRSQ,
  FSIN,
  FACOS,  // the result is the start of a larger destination, whose rest is scratch
  FATAN,
  FSQRT,
  GRADIENT_X,
  GRADIENT_Y,
  NOT,
  FADD_I = 28,
  FMUL_I,
  AND_I = 32,
  OR_I,
  XOR_I,
  IADD_I,
  IMUL_I,
  UMUL_I,
  AND = 53,
  OR,
  ASR,
  SHL,
  SHR,
  XOR,
  FADD,
  FMUL,
  FPOW,
  IADD,
  IMUL,  // destinations: high half, low half
  UMUL,
  IDIV_Q,  // sources: divisor, dividend
  IDIV_R,
  UDIV_Q,
  UDIV_R,
  FMAD_II = 70,
  IMAD_II,
  UMAD_II,
  FMAD_IR,
  FMAD_RI,
  IMAD_IR,
  IMAD_RI,
  UMAD_IR,
  UMAD_RI,
  FSEL_I,
  ISEL_I,
  USEL_I,
  FMAD,
  IMAD,
  UMAD,
  FSEL,
  ISEL,
  USEL,
  FMAX,  // from here on: platform 8 only
  IMAX,
  UMAX,
  FMIN,
  IMIN,
  UMIN,
};

// The arithmetic of pixel kernels: one value per channel. Its math functions are messages to the shared math unit, and
// FRND_NE, FRND_PI and FRND_Z leave in a flag destination the channels whose result is still one too low.
class IlAluInstruction : public IlInstruction {
 public:
  // `span` is the number of registers of one value.
  IlAluInstruction(IlArena& arena, AluOpcode opcode, u32 executionWidth, u32 span, bool predicated = false)
      : IlAluInstruction(arena, opcode, executionWidth, span, predicated, false) {}

  static bool isKind(IlKind kind) { return kind == IlKind::ALU || kind == IlKind::ARC_ALU; }
  AluOpcode opcode() const { return static_cast<AluOpcode>(subOpcode()); }
  bool isPlatform8Form() const { return platform8Form_; }

  Status foldConstants(const FoldContext& context, IlInstruction*& replacement) const override;

 protected:
  IlAluInstruction(IlArena& arena, AluOpcode opcode, u32 executionWidth, u32 span, bool predicated, bool platform8Form);

 private:
  void addPayloadSlots(PayloadSlotMap& map) const override;
  Status emit(KernelCodeEmitter& emitter) const override;

  bool platform8Form_;
};

// The operations that platform 8 does differently, and no others: the math functions as `math` instructions, the three
// roundings without a correction, and minimum and maximum.
class IlAluInstructionP8 final : public IlAluInstruction {
 public:
  IlAluInstructionP8(IlArena& arena, AluOpcode opcode, u32 executionWidth, u32 span, bool predicated = false)
      : IlAluInstruction(arena, opcode, executionWidth, span, predicated, true) {}

  static bool isKind(IlKind) = delete;
};

}  // namespace norl3d
