#pragma once

#include <array>

#include "norl3d/compiler/il/il_instruction.h"

namespace norl3d {

// The loads, reads and writes are data-port messages, whose register source 0 is the thread's header. The _I forms
// address with immediate 0 alone, the others with an index source too. SCATTERED moves a dword per channel, DUAL two
// blocks of 16 bytes, BLOCK whole registers.
enum class MoveOpcode : u8 {
  LOADSCATTEREDCONSTANT_I = 0,
  LOADSCATTEREDCONSTANT,
  LOADDUALCONSTANT_I,
  LOADDUALCONSTANT,
  LOADBLOCKCONSTANT_I,
  LOADBLOCKCONSTANT,
  READSCATTEREDSCRATCHREG_FILL_I,
  READSCATTEREDSCRATCHREG,
  READDUALSCRATCHREG_I,
  READDUALSCRATCHREG,
  READBLOCKSCRATCHREG_FILL_I,
  READBLOCKSCRATCHREG_I,
  READBLOCKSCRATCHREG,
  WRITESCATTEREDSCRATCHREG,  // header, index, data
  WRITEDUALSCRATCHREG_I,     // header, data
  WRITEDUALSCRATCHREG,       // header, index, data
  WRITEBLOCKSCRATCHREG_SPILL_I,
  WRITEBLOCKSCRATCHREG_I,
  WRITEBLOCKSCRATCHREG,  // header, data, index
  COPYREG,
  COPYFLAG,
  FLAGTOREG,
  REGTOFLAG,
  IRAMP_I,  // each channel gets its own number
  REPLICATECOMPONENT,
  REPLICATEVECTOR,
  LOADINDIRECTINPUT,  // index, lookup table, byte offset, then the inputs that the table points at
  INPUTLOOKUPTABLE,   // the inputs
};

// The parts of scratch memory whose writes are counted apart.
enum class ScratchArea : u8 { TEMPORARIES, OUTPUTS, SPILLS };
constexpr u32 SCRATCH_AREA_COUNT = 3;

// Which constants a load reads, within the line of constants that one wider load could fetch.
struct ConstantLoadInfo {
  u32 constantBuffer = 0;
  i32 offset = 0;
  i32 line = 0;
  u32 mask = 0;  // bit c: constant c of the line
  bool indexed = false;
  u32 indexRegister = 0;
  Swizzle indexSwizzle;

  bool isSameLine(const ConstantLoadInfo& other) const {
    return constantBuffer == other.constantBuffer && line == other.line && indexed == other.indexed &&
           indexRegister == other.indexRegister && indexSwizzle == other.indexSwizzle;
  }
};

// Moves data without computing on it: between registers and flags, from constant buffers, to and from scratch memory.
class IlMoveInstruction final : public IlInstruction {
 public:
  // Of LOADINDIRECTINPUT.
  static constexpr u32 LOOKUP_TABLE_SOURCE = 1;
  static constexpr u32 FIRST_INPUT_SOURCE = 3;

  // `count` is the span of the value moved. The lookup table of the indirect inputs spans count x multiplier.
  IlMoveInstruction(IlArena& arena, MoveOpcode opcode, u32 executionWidth, u32 count = 1, u32 inputCount = 0,
                    u32 multiplier = 0);

  static bool isKind(IlKind kind) { return kind == IlKind::MOVE; }
  MoveOpcode opcode() const { return static_cast<MoveOpcode>(subOpcode()); }

  u32 getConstantBuffer() const { return constantBuffer_; }
  void setConstantBuffer(u32 buffer) { constantBuffer_ = buffer; }
  // The span of the value moved, which a collapsed source no longer tells.
  u32 registerCount() const { return registerCount_; }
  // Tags a read with the number of writes that went before it; reads with different tags are never merged.
  void setGeneration(ScratchArea area, u32 generation) { generations_[static_cast<u32>(area)] = generation; }
  // The two halves of a LOADDUALCONSTANT take their offsets from immediates 0 and 1, and share one index.
  bool isTwoOffsetLoad() const { return twoOffsetLoad_; }
  void setTwoOffsetLoad(bool on) { twoOffsetLoad_ = on; }

  // For LOADBLOCKCONSTANT_I and LOADDUALCONSTANT.
  ConstantLoadInfo describeConstantLoad(u32 constantsPerLine) const;

 private:
  void appendKeyFields(ExpressionKey& key) const override;
  Status emit(KernelCodeEmitter& emitter) const override;

  u32 constantBuffer_ = 0;
  std::array<u32, SCRATCH_AREA_COUNT> generations_{};
  u16 registerCount_ = 0;
  bool twoOffsetLoad_ = false;
};

}  // namespace norl3d
